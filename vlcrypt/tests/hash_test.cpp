// Hash handles: published digests, piecewise hashing, the handle's life cycle
// and its result codes.
#include "vlcrypt/gost94.h"
#include "vlcrypt/tests/hash_test_support.h"
#include "vlcrypt/vl_crypt.h"

#include "testing/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vltest::Bytes;
using vltest::fromHex;
using vltest::toHex;

// Copies the characters without a terminating zero, so the hashed length is exactly the text
// length.
Bytes ascii(const std::string &s) { return Bytes(s.begin(), s.end()); }

// digest is compared as text with the output of toHex, so it has to be written in the same
// lowercase form, first byte first.
struct Published {
    int type;
    Bytes msg;
    const char *digest;
};

std::vector<Published> publishedVectors() {
    // m1 has 63 bytes, leaving room for just the one Streebog padding byte; m2 has 72, one full
    // block and 8 bytes over.
    const Bytes m1 = ascii("012345678901234567890123456789012345678901234567890123456789012");
    const Bytes m2 = fromHex(
        "d1e520e2e5f2f0e82c20d1f2f0e8e1eee6e820e2edf3f6e82c20e2e5fef2fa20f120eceef0ff20f1f2f0e5ebe0ece820ed"
        "e020f5f0e0e1f0fbff20efebfaeafb20c8e3eef0e5e2fb");
    // Bytes 00 to 3f fill one Streebog block exactly, so the padding has to go into a further
    // block that holds no message bytes.
    Bytes seq(64);
    for (int i = 0; i < 64; ++i) seq[i] = static_cast<std::uint8_t>(i);
    return {
        {VL_CRYPT_HASH_STREEBOG512, m1,
         "1b54d01a4af5b9d5cc3d86d68d285462b19abc2475222f35c085122be4ba1ffa00ad30f8767b3a82384c6574f024c311e2a4"
         "81332b08ef7f41797891c1646f48"},
        {VL_CRYPT_HASH_STREEBOG256, m1, "9d151eefd8590b89daa6ba6cb74af9275dd051026bb149a452fd84e5e57b5500"},
        {VL_CRYPT_HASH_STREEBOG256, m2, "9dd2fe4e90409e5da87f53976d7405b0c0cac628fc669a741d50063c557e8f50"},
        {VL_CRYPT_HASH_STREEBOG512, {},
         "8e945da209aa869f0455928529bcae4679e9873ab707b55315f56ceb98bef0a7362f715528356ee83cda5f2aac4c6ad2ba3a"
         "715c1bcd81cb8e9f90bf4c1c1a8a"},
        {VL_CRYPT_HASH_STREEBOG256, {}, "3f539a213e97c802cc229d474c6aa32a825a360b2a933a949fd925208d9ce1bb"},
        {VL_CRYPT_HASH_STREEBOG512, seq,
         "2ae581f18ae85e3596c936acbef910f2ed70dcf91ed5d24b39a5af657bf8232a303d686056c8c00bf30d42e16ce255426fa8"
         "a155dcb3eb822d925808f7c7e345"},
        {VL_CRYPT_HASH_STREEBOG256, seq, "1bce2366e4aecd63c75f972bfc6a514e03e2125920bea5b59cbd8ce0be56b8f3"},
        {VL_CRYPT_HASH_STREEBOG512, Bytes(1000000, 0x61),
         "d396a40b126b1f324465bfa7aa159859ab33fac02dcdd4515ad231206396a266d0102367e4c544ef47d2294064e1a25342d0"
         "cd25ae3d904b45abb1425ae41095"},
        // The empty message: Debian's GOST engine differs here; the published
        // value and four other implementations agree on this one.
        {VL_CRYPT_HASH_GOST94, {}, "981e5f3ca30c841487830f84fb433e13ac1101569b9c13584ac483234cd656c0"},
        {VL_CRYPT_HASH_GOST94, ascii("a"), "e74c52dd282183bf37af0079c9f78055715a103f17e3133ceff1aacf2f403011"},
        {VL_CRYPT_HASH_GOST94, ascii("abc"), "b285056dbf18d7392d7677369524dd14747459ed8143997e163b2986f92fd42c"},
        {VL_CRYPT_HASH_GOST94, ascii("message digest"),
         "bc6041dd2aa401ebfa6e9886734174febdb4729aa972d60f549ac39b29721ba0"},
        {VL_CRYPT_HASH_GOST94, ascii("This is message, length=32 bytes"),
         "2cefc2f7b7bdc514e18ea57fa74ff357e7fa17d652c75f69cb1be7893ede48eb"},
        {VL_CRYPT_HASH_GOST94, Bytes(128, 'U'), "1c4ac7614691bbf427fa2316216be8f10d92edfd37cd1027514c1008f649c4e8"},
        {VL_CRYPT_HASH_GOST94, ascii("The quick brown fox jumps over the lazy dog"),
         "9004294a361a508c586fe53d1f1b02746765e71b765472786e4770d565830a76"},
    };
}

// Unknown types also yield 32, so call this only with types the library accepts.
size_t digestSize(int type) { return type == VL_CRYPT_HASH_STREEBOG512 ? 64 : 32; }

// Every test runs on its own context. TearDown releases only that context, so a test that creates
// hash handles has to destroy them in its body.
struct HashTest : ::testing::Test {
    void SetUp() override {
        vl_crypt_config cfg{nullptr, nullptr};
        ASSERT_EQ(vl_crypt_create(&cfg, &ctx), VL_CRYPT_OK);
    }
    void TearDown() override { vl_crypt_destroy(ctx); }

    std::string hashInPieces(int type, const Bytes &msg, const std::vector<size_t> &pieces) {
        return vlcrypt_test::hashInPieces(ctx, type, msg, pieces);
    }

    vl_crypt_ctx *ctx = nullptr;
};

TEST_F(HashTest, PublishedDigestsThroughHandleAndOneShot) {
    for (const Published &v : publishedVectors()) {
        SCOPED_TRACE(std::to_string(v.type) + " len " + std::to_string(v.msg.size()));
        EXPECT_EQ(hashInPieces(v.type, v.msg, {v.msg.size() + 1}), v.digest);
        // The one-shot call is given no output length, so the buffer must already have the full
        // digest size for the type.
        Bytes out(digestSize(v.type));
        vl_crypt_hash(v.type, v.msg.data(), v.msg.size(), out.data());
        EXPECT_EQ(toHex(out), v.digest);
    }
}

// The handle calls take a type but no S-box, so the test set is reached through the internal
// functions. The first message also appears among the published vectors with a different digest,
// so mixing up the two S-boxes would show.
TEST_F(HashTest, TestParameterSetOfGost94) {
    vlcrypt::Gost89StepTables tables;
    vlcrypt::gost89_expand_sbox(vlcrypt::kGost94TestSbox, &tables);
    struct {
        std::string msg;
        const char *digest;
    } cases[] = {
        {"This is message, length=32 bytes", "b1c466d37519b82e8319819ff32595e047a28cb6f83eff1c6916a815a637fffa"},
        {"Suppose the original message has length = 50 bytes",
         "471aba57a60a770d3a76130635c1fbea4ef14de51f78b4ae57dd893b62f55208"},
    };
    for (const auto &c : cases) {
        vlcrypt::Gost94State s;
        vlcrypt::gost94_init(&s, &tables);
        vlcrypt::gost94_update(&s, reinterpret_cast<const unsigned char *>(c.msg.data()), c.msg.size());
        unsigned char out[32];
        vlcrypt::gost94_final(&s, out);
        EXPECT_EQ(toHex(out, 32), c.digest) << c.msg;
    }
}

TEST_F(HashTest, PiecesAcrossBlockBoundariesMatchOneCall) {
    Bytes msg(1000);
    // Values repeat only every 256 bytes, so neighbouring blocks differ: the 64-byte blocks start
    // with 3, 195, 131 and 67 before 3 comes round again. Swapped or repeated blocks would
    // therefore change the digest.
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const std::vector<std::vector<size_t>> splits = {{1}, {63}, {64}, {65}, {31, 33}, {32}, {1, 63, 64, 65, 127}};
    for (int type : {0, 1, 2}) {
        for (size_t len : {0u, 31u, 32u, 33u, 63u, 64u, 65u, 128u, 1000u}) {
            Bytes m(msg.begin(), msg.begin() + len);
            // The reference comes from the same implementation, so this test shows only that
            // splitting makes no difference; the published digests establish that the values are
            // right.
            const std::string whole = hashInPieces(type, m, {len + 1});
            for (const auto &split : splits)
                EXPECT_EQ(hashInPieces(type, m, split), whole) << "type " << type << " len " << len;
        }
    }
}

TEST_F(HashTest, FinalNeedsInitAndReportsSizes) {
    for (int type : {0, 1, 2}) {
        SCOPED_TRACE(type);
        vl_crypt_hash_obj *h = nullptr;
        ASSERT_EQ(vl_crypt_hash_create(ctx, type, &h), VL_CRYPT_OK);
        const size_t want = digestSize(type);
        unsigned char out[64];
        // A null output buffer makes final a size query, which succeeds even though the incoming
        // length is 0.
        size_t len = 0;
        // Size query, then a buffer one byte short.
        EXPECT_EQ(vl_crypt_hash_final(h, nullptr, &len), VL_CRYPT_OK);
        EXPECT_EQ(len, want);
        // The handle has not been initialised yet, but the expected code is the length error.
        // Final therefore has to check the buffer size before the state, and still report the
        // needed size.
        len = want - 1;
        EXPECT_EQ(vl_crypt_hash_final(h, out, &len), VL_CRYPT_ERR_INVALID_LENGTH);
        EXPECT_EQ(len, want);
        // Never initialised: no digest, and update does nothing.
        vl_crypt_hash_update(h, out, 10);
        len = sizeof out;
        EXPECT_EQ(vl_crypt_hash_final(h, out, &len), VL_CRYPT_ERR_NOT_INITIALIZED);

        ASSERT_EQ(vl_crypt_hash_init(h), VL_CRYPT_OK);
        vl_crypt_hash_update(h, reinterpret_cast<const unsigned char *>("abc"), 3);
        len = sizeof out;
        ASSERT_EQ(vl_crypt_hash_final(h, out, &len), VL_CRYPT_OK);
        // out is reused by the later calls, so the first digest is kept aside for the comparison
        // at the end.
        const Bytes first(out, out + want);
        // Finished: again refused until the next init.
        vl_crypt_hash_update(h, reinterpret_cast<const unsigned char *>("abc"), 3);
        // len still holds enough room from the successful call, so the refusal can only come from
        // the handle's state.
        EXPECT_EQ(vl_crypt_hash_final(h, out, &len), VL_CRYPT_ERR_NOT_INITIALIZED);
        ASSERT_EQ(vl_crypt_hash_init(h), VL_CRYPT_OK);
        vl_crypt_hash_update(h, reinterpret_cast<const unsigned char *>("abc"), 3);
        ASSERT_EQ(vl_crypt_hash_final(h, out, &len), VL_CRYPT_OK);
        // Equal digests show that init starts afresh: had the refused update left its bytes
        // behind, this would be the hash of "abcabc".
        EXPECT_EQ(Bytes(out, out + want), first);
        vl_crypt_hash_destroy(h);
    }
}

TEST_F(HashTest, CreateAndDupErrors) {
    vl_crypt_hash_obj *h = nullptr;
    // The accepted types are 0 to 2, so 3 and -1 lie just outside each end.
    EXPECT_EQ(vl_crypt_hash_create(ctx, 3, &h), VL_CRYPT_ERR_BAD_ALG);
    EXPECT_EQ(vl_crypt_hash_create(ctx, -1, &h), VL_CRYPT_ERR_BAD_ALG);
    EXPECT_EQ(vl_crypt_hash_create(nullptr, 1, &h), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_hash_create(ctx, 1, nullptr), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_hash_init(nullptr), VL_CRYPT_ERR_INVALID_ARGUMENT);
    size_t len = 0;
    EXPECT_EQ(vl_crypt_hash_final(nullptr, nullptr, &len), VL_CRYPT_ERR_INVALID_ARGUMENT);
    ASSERT_EQ(vl_crypt_hash_create(ctx, 1, &h), VL_CRYPT_OK);
    // Without a length pointer, even a size query has nowhere to put its answer.
    EXPECT_EQ(vl_crypt_hash_final(h, nullptr, nullptr), VL_CRYPT_ERR_INVALID_ARGUMENT);
    // The output pointer already holds the source handle. Refusing this means dup looks at the
    // incoming value before writing, so callers must set the pointer first, as the other tests do
    // with nullptr.
    vl_crypt_hash_obj *same = h;
    EXPECT_EQ(vl_crypt_hash_dup(h, &same), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_hash_dup(nullptr, &same), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_hash_dup(h, nullptr), VL_CRYPT_ERR_INVALID_ARGUMENT);
    vl_crypt_hash_destroy(h);
    // Nothing is returned to compare here; the test passes if both calls simply come back, even
    // with a length of 5 and no data.
    vl_crypt_hash_destroy(nullptr);
    vl_crypt_hash_update(nullptr, nullptr, 5);
}

TEST_F(HashTest, DupCarriesTheRunningStateAndBothContinue) {
    const Bytes msg = ascii("012345678901234567890123456789012345678901234567890123456789012");
    for (int type : {0, 1, 2}) {
        vl_crypt_hash_obj *h = nullptr, *copy = nullptr;
        ASSERT_EQ(vl_crypt_hash_create(ctx, type, &h), VL_CRYPT_OK);
        ASSERT_EQ(vl_crypt_hash_init(h), VL_CRYPT_OK);
        // After 40 bytes GOST 34.11-94 has processed one block and holds 8 bytes, while Streebog
        // holds all 40 in its buffer. The copy has to carry both the chaining state and the
        // pending bytes.
        vl_crypt_hash_update(h, msg.data(), 40);
        ASSERT_EQ(vl_crypt_hash_dup(h, &copy), VL_CRYPT_OK);
        // The original moves on before the copy is touched, so a shared buffer would spoil the
        // copy's digest. They end at different lengths, 63 and 45 bytes.
        vl_crypt_hash_update(h, msg.data() + 40, msg.size() - 40);
        vl_crypt_hash_update(copy, msg.data() + 40, 5);
        unsigned char a[64], b[64];
        size_t la = sizeof a, lb = sizeof b;
        ASSERT_EQ(vl_crypt_hash_final(h, a, &la), VL_CRYPT_OK);
        ASSERT_EQ(vl_crypt_hash_final(copy, b, &lb), VL_CRYPT_OK);
        EXPECT_EQ(toHex(a, la), hashInPieces(type, msg, {msg.size()}));
        EXPECT_EQ(toHex(b, lb), hashInPieces(type, Bytes(msg.begin(), msg.begin() + 45), {45}));
        vl_crypt_hash_destroy(h);
        vl_crypt_hash_destroy(copy);
    }
}

TEST_F(HashTest, OneShotWithUnknownTypeWritesNothing) {
    unsigned char out[64];
    // All 64 bytes are filled, enough for the longest digest, so a write of either digest size
    // would disturb the pattern.
    std::fill(out, out + 64, 0xee);
    vl_crypt_hash(7, reinterpret_cast<const unsigned char *>("x"), 1, out);
    EXPECT_EQ(Bytes(out, out + 64), Bytes(64, 0xee));
}

}  // namespace
