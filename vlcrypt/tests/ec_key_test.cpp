// GOST R 34.10 key handles, signing, verification and VKO through the
// library interface: result codes, check orders and the key invariants.
#include "vlcrypt/curve_tables.h"
#include "vlcrypt/ec_group.h"
#include "vlcrypt/ec_key.h"
#include "vlcrypt/vl_crypt.h"

#include "testing/hex.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using vltest::Bytes;
using vltest::fromHex;
using vltest::reversed;
using vltest::toHex;

const int kCurves[] = {42, 43, 44, 45, 74, 75, 76};

// Seeded with a constant for repeatable runs, and shared by both random callbacks and the digests
// drawn in the tests.
std::mt19937_64 g_rng(7);
std::vector<size_t> g_requests;  // lengths asked of the callbacks
// Number of requests that succeed before the callback starts to fail. The default is out of reach
// in practice; 0 makes the very first request fail.
int g_fail_after = 1 << 30;
// When set, the callback returns this value (repeated) instead of random bytes.
Bytes g_fixed;

// Random source whose behaviour the tests steer through the globals above. A request is recorded
// before the failure check, so a refused one is counted as well.
int testRandom(unsigned char *buf, size_t len) {
    g_requests.push_back(len);
    // A nonzero return reports failure to the library; the buffer is left as it was.
    if (static_cast<int>(g_requests.size()) > g_fail_after) return 1;
    for (size_t i = 0; i < len; ++i)
        buf[i] = g_fixed.empty() ? static_cast<unsigned char>(g_rng()) : g_fixed[i % g_fixed.size()];
    return 0;
}

// Holds a context with a random callback, a second one without any, and the keys made through
// newKey. The callback's settings are globals that outlive a test, so SetUp resets them.
struct EcKeyTest : ::testing::Test {
    void SetUp() override {
        g_requests.clear();
        g_fail_after = 1 << 30;
        g_fixed.clear();
        vl_crypt_config cfg{testRandom, nullptr};
        ASSERT_EQ(vl_crypt_create(&cfg, &ctx), VL_CRYPT_OK);
        // Without callbacks the context can import keys and verify but has nothing to draw from,
        // so signing and generation must fail in it.
        vl_crypt_config none{nullptr, nullptr};
        ASSERT_EQ(vl_crypt_create(&none, &verifyOnly), VL_CRYPT_OK);
        // Cleared once more so that the tests do not count requests made while the contexts were
        // created.
        g_requests.clear();
    }
    void TearDown() override {
        // Keys go first, while the contexts they were created in still exist.
        for (auto *k : keys) vl_crypt_ec_key_destroy(k);
        vl_crypt_destroy(ctx);
        vl_crypt_destroy(verifyOnly);
    }
    // Creates a key in the given context, or in ctx if none is named. The fixture owns it, so it
    // is freed even when a failed ASSERT leaves the test early; tests must not destroy it
    // themselves unless they also take it out of keys.
    vl_crypt_ec_key *newKey(int curve, vl_crypt_ctx *c = nullptr) {
        vl_crypt_ec_key *k = nullptr;
        EXPECT_EQ(vl_crypt_ec_key_create(c ? c : ctx, VL_CRYPT_ALG_GOST3410, curve, &k), VL_CRYPT_OK);
        keys.push_back(k);
        return k;
    }
    // Asks for the length with a null buffer, then fetches the point. On a key that holds only its
    // scalar this also makes the library compute and keep the public point, which matters to tests
    // that look at the flags.
    Bytes publicOf(vl_crypt_ec_key *k) {
        size_t len = 0;
        EXPECT_EQ(vl_crypt_ec_get_public_key(k, nullptr, &len), VL_CRYPT_OK);
        Bytes out(len);
        EXPECT_EQ(vl_crypt_ec_get_public_key(k, out.data(), &len), VL_CRYPT_OK);
        return out;
    }
    // Uses the same two calls as publicOf; expects the key to hold a scalar and reports a failure
    // otherwise.
    Bytes privateOf(vl_crypt_ec_key *k) {
        size_t len = 0;
        EXPECT_EQ(vl_crypt_ec_get_private_key(k, nullptr, &len), VL_CRYPT_OK);
        Bytes out(len);
        EXPECT_EQ(vl_crypt_ec_get_private_key(k, out.data(), &len), VL_CRYPT_OK);
        return out;
    }
    // Returns q as a little-endian number of ks bytes. The parameter string is big-endian, and
    // after the reversal the resize pads at the high end, where zeros do not change the value.
    static Bytes orderOf(int curve) {
        Bytes q = reversed(fromHex(vlcrypt::curve_params(curve)->q));
        q.resize(vl_crypt_ec_key_size(curve), 0);
        return q;
    }
    // Reads the generator from the group itself, as x || y in the layout that the import call
    // expects.
    static Bytes generatorOf(int curve) {
        Bytes g(2 * vl_crypt_ec_key_size(curve));
        vlcrypt::ec_group(curve)->generator(g.data());
        return g;
    }

    vl_crypt_ctx *ctx = nullptr;
    vl_crypt_ctx *verifyOnly = nullptr;
    std::vector<vl_crypt_ec_key *> keys;
};

TEST_F(EcKeyTest, SizesAndCreation) {
    // The neighbours of the two valid id ranges, 42 to 45 and 74 to 76, plus 0. For an unknown id
    // the size functions return 0, not an error code.
    for (int id : {41, 46, 73, 77, 0}) {
        EXPECT_EQ(vl_crypt_ec_key_size(id), 0u) << id;
        EXPECT_EQ(vl_crypt_ec_signature_size(id), 0u) << id;
    }
    for (int id : kCurves) {
        const size_t ks = id < 70 ? 32 : 64;
        EXPECT_EQ(vl_crypt_ec_key_size(id), ks);
        EXPECT_EQ(vl_crypt_ec_signature_size(id), 2 * ks);
    }
    vl_crypt_ec_key *k = nullptr;
    EXPECT_EQ(vl_crypt_ec_key_create(nullptr, 1, 42, &k), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_ec_key_create(ctx, 1, 42, nullptr), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_ec_key_create(ctx, 2, 42, &k), VL_CRYPT_ERR_BAD_ALG);
    EXPECT_EQ(vl_crypt_ec_key_create(ctx, 1, 46, &k), VL_CRYPT_ERR_INVALID_PARAMSET);
    // ec_group knows the test curve, but no key handle may be made on it.
    EXPECT_EQ(vl_crypt_ec_key_create(ctx, 1, vlcrypt::kTestCurve256, &k), VL_CRYPT_ERR_INVALID_PARAMSET);
    k = newKey(44);
    EXPECT_EQ(vl_crypt_ec_key_curve(k), 44);
    EXPECT_EQ(vl_crypt_ec_key_curve(nullptr), 0);
    size_t len = 64;
    // Even a pure length query fails while the key holds nothing, so a caller cannot take the
    // reported length as proof that a key exists.
    EXPECT_EQ(vl_crypt_ec_get_public_key(k, nullptr, &len), VL_CRYPT_ERR_NOT_INITIALIZED);
    EXPECT_EQ(vl_crypt_ec_get_private_key(k, nullptr, &len), VL_CRYPT_ERR_NOT_INITIALIZED);
    vl_crypt_ec_key_destroy(nullptr);
}

TEST_F(EcKeyTest, GenerateSignVerifyOnEveryCurve) {
    for (int id : kCurves) {
        SCOPED_TRACE(id);
        const size_t ks = vl_crypt_ec_key_size(id);
        vl_crypt_ec_key *k = newKey(id);
        // Drops the earlier requests so that the next count belongs to key generation alone.
        g_requests.clear();
        ASSERT_EQ(vl_crypt_ec_generate_key(k), VL_CRYPT_OK);
        ASSERT_EQ(g_requests.size(), 1u);
        EXPECT_EQ(g_requests[0], ks + 8);  // 8 extra bytes before the reduction
        const Bytes pub = publicOf(k);
        EXPECT_EQ(publicOf(k), pub);

        Bytes digest(ks);
        for (auto &b : digest) b = static_cast<std::uint8_t>(g_rng());
        size_t len = 0;
        ASSERT_EQ(vl_crypt_ec_sign(k, digest.data(), ks, nullptr, &len), VL_CRYPT_OK);
        ASSERT_EQ(len, 2 * ks);
        Bytes sig(len);
        // One byte short: the call must fail yet still store the needed length.
        len = sig.size() - 1;
        EXPECT_EQ(vl_crypt_ec_sign(k, digest.data(), ks, sig.data(), &len), VL_CRYPT_ERR_INVALID_LENGTH);
        // The signing call below passes len on unchanged and depends on this corrected value.
        EXPECT_EQ(len, 2 * ks);
        g_requests.clear();
        ASSERT_EQ(vl_crypt_ec_sign(k, digest.data(), ks, sig.data(), &len), VL_CRYPT_OK);
        // Signing takes one nonce draw, with the same 8 extra bytes as key generation.
        EXPECT_EQ(g_requests, std::vector<size_t>{ks + 8});

        // A verifier holding only the public point, in a verification-only context.
        vl_crypt_ec_key *v = newKey(id, verifyOnly);
        // The last argument 1 asks for the full validation of the imported point.
        ASSERT_EQ(vl_crypt_ec_set_key_pair(v, pub.data(), pub.size(), nullptr, 0, 1), VL_CRYPT_OK);
        EXPECT_EQ(vl_crypt_ec_verify(v, digest.data(), ks, sig.data(), sig.size()), VL_CRYPT_OK);
        // The signing key verifies with its own public point and must agree with the verifier that
        // received only the exported one.
        EXPECT_EQ(vl_crypt_ec_verify(k, digest.data(), ks, sig.data(), sig.size()), VL_CRYPT_OK);
        Bytes bad = sig;
        // Byte ks + 3 lies in the second half, so this alters s and leaves r intact.
        bad[ks + 3] ^= 0x10;
        EXPECT_EQ(vl_crypt_ec_verify(v, digest.data(), ks, bad.data(), bad.size()), VL_CRYPT_ERR_INVALID_SIGNATURE);
        // Out-of-range halves: r = 0, s = q.
        bad = sig;
        // r = 0 is outside 1 to q - 1 and must be reported as a bad signature, not as a bad
        // argument.
        std::fill(bad.begin(), bad.begin() + ks, 0);
        EXPECT_EQ(vl_crypt_ec_verify(v, digest.data(), ks, bad.data(), bad.size()), VL_CRYPT_ERR_INVALID_SIGNATURE);
        bad = sig;
        const Bytes q = orderOf(id);
        // s = q is the first value above the range. It must be refused as it stands, not reduced
        // to 0 first.
        std::copy(q.begin(), q.end(), bad.begin() + ks);
        EXPECT_EQ(vl_crypt_ec_verify(v, digest.data(), ks, bad.data(), bad.size()), VL_CRYPT_ERR_INVALID_SIGNATURE);

        // Length errors.
        EXPECT_EQ(vl_crypt_ec_sign(k, digest.data(), ks - 1, sig.data(), &len), VL_CRYPT_ERR_INVALID_LENGTH);
        EXPECT_EQ(vl_crypt_ec_verify(v, digest.data(), ks, sig.data(), sig.size() - 1), VL_CRYPT_ERR_INVALID_LENGTH);
        EXPECT_EQ(vl_crypt_ec_verify(v, digest.data(), ks + 1, sig.data(), sig.size()), VL_CRYPT_ERR_INVALID_LENGTH);
        // A verification-only context cannot sign or generate.
        EXPECT_EQ(vl_crypt_ec_sign(v, digest.data(), ks, sig.data(), &len), VL_CRYPT_ERR_INVALID_KEY);
        // Here the missing callback is what counts. The signing call before it fails earlier,
        // because v has no private scalar.
        EXPECT_EQ(vl_crypt_ec_generate_key(v), VL_CRYPT_ERR_RNG_NOT_INITIALIZED);
    }
}

// Several calls are wrong in two ways at once, and the returned code shows which check comes
// first. For signing the order is null arguments, private key, random callback, digest length.
TEST_F(EcKeyTest, SignCheckOrder) {
    vl_crypt_ec_key *empty = newKey(43);
    vl_crypt_ec_key *vk = newKey(43, verifyOnly);
    const Bytes d(32, 0x11);
    // Gives vk a private scalar in a context without callbacks, so signing gets past the key check
    // and stops at the missing random source.
    ASSERT_EQ(vl_crypt_ec_set_key_pair(vk, nullptr, 0, d.data(), 32, 1), VL_CRYPT_OK);
    unsigned char digest[32] = {1}, sig[64];
    size_t len = sizeof sig;
    EXPECT_EQ(vl_crypt_ec_sign(nullptr, digest, 32, sig, &len), VL_CRYPT_ERR_INVALID_ARGUMENT);
    // The key is empty as well, so this result shows that null arguments are looked at before the
    // key.
    EXPECT_EQ(vl_crypt_ec_sign(empty, nullptr, 32, sig, &len), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_ec_sign(empty, digest, 32, sig, nullptr), VL_CRYPT_ERR_INVALID_ARGUMENT);
    // A digest of 31 bytes is also wrong, but the missing private key is reported first.
    EXPECT_EQ(vl_crypt_ec_sign(empty, digest, 31, sig, &len), VL_CRYPT_ERR_INVALID_KEY);
    // The same short digest again: the missing random source takes precedence over the length too.
    EXPECT_EQ(vl_crypt_ec_sign(vk, digest, 31, sig, &len), VL_CRYPT_ERR_RNG_NOT_INITIALIZED);
    // Verifying with an empty key gives a different code from signing with one, which reports an
    // invalid key.
    EXPECT_EQ(vl_crypt_ec_verify(empty, digest, 32, sig, 64), VL_CRYPT_ERR_NOT_INITIALIZED);
    EXPECT_EQ(vl_crypt_ec_verify(nullptr, digest, 32, sig, 64), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_ec_verify(empty, digest, 32, nullptr, 64), VL_CRYPT_ERR_INVALID_ARGUMENT);
}

TEST_F(EcKeyTest, DrawingRejectsZeroAndOneAndGivesUpAfter32) {
    vl_crypt_ec_key *k = newKey(43);
    // Every draw is q (mod q: 0) -> 32 draws, then the draw fails.
    Bytes q = orderOf(43);
    // A draw for a 32-byte curve is 40 bytes long. Padding q with zeros to that width makes the
    // callback deliver exactly the number q; 32 bytes would wrap around and repeat its low part.
    q.resize(40, 0);
    g_fixed = q;
    g_requests.clear();
    EXPECT_EQ(vl_crypt_ec_generate_key(k), VL_CRYPT_ERR_RNG);
    EXPECT_EQ(g_requests.size(), 32u);
    size_t len = 32;
    // A failed generation must leave the key empty and not keep a rejected scalar.
    EXPECT_EQ(vl_crypt_ec_get_private_key(k, nullptr, &len), VL_CRYPT_ERR_NOT_INITIALIZED);
    // A draw of q + 1 (mod q: 1) is rejected as well; a failing callback stops at once.
    q[0] += 1;
    // The increments of q[0] do not carry into the next byte, so they rely on the lowest byte of q
    // being at most 0xfd.
    g_fixed = q;
    g_requests.clear();
    EXPECT_EQ(vl_crypt_ec_generate_key(k), VL_CRYPT_ERR_RNG);
    EXPECT_EQ(g_requests.size(), 32u);
    g_fixed.clear();
    g_requests.clear();
    g_fail_after = 0;
    EXPECT_EQ(vl_crypt_ec_generate_key(k), VL_CRYPT_ERR_RNG);
    // A callback failure is final: one request and no retry, unlike a rejected value, which is
    // drawn again up to 32 times.
    EXPECT_EQ(g_requests.size(), 1u);
    // q + 2 reduces to 2, the smallest accepted scalar.
    g_fail_after = 1 << 30;
    // q[0] was already raised once above, so this second step makes the draw q + 2.
    q[0] += 1;
    g_fixed = q;
    ASSERT_EQ(vl_crypt_ec_generate_key(k), VL_CRYPT_OK);
    Bytes two(32, 0);
    two[0] = 2;
    // The exported scalar is the reduced 2, which shows that the reduction takes place before the
    // value is stored.
    EXPECT_EQ(privateOf(k), two);
}

// The key is generated while the callback still works, so the failure can come only from drawing
// the nonce.
TEST_F(EcKeyTest, SigningFailsWithTheRandomCallback) {
    vl_crypt_ec_key *k = newKey(74);
    ASSERT_EQ(vl_crypt_ec_generate_key(k), VL_CRYPT_OK);
    g_requests.clear();
    g_fail_after = 0;
    unsigned char digest[64] = {5}, sig[128];
    size_t len = sizeof sig;
    EXPECT_EQ(vl_crypt_ec_sign(k, digest, 64, sig, &len), VL_CRYPT_ERR_RNG);
    EXPECT_EQ(g_requests.size(), 1u);
}

std::vector<size_t> g_keygenRequests;
// Records into its own list, so a test can tell which callback was asked. It ignores g_fail_after
// and g_fixed, which steer only testRandom.
int keygenRandom(unsigned char *buf, size_t len) {
    g_keygenRequests.push_back(len);
    for (size_t i = 0; i < len; ++i) buf[i] = static_cast<unsigned char>(g_rng());
    return 0;
}

// Private scalars come from the key-generation callback, signing nonces from
// the random one; the public point is computed once, on first need, and kept.
TEST_F(EcKeyTest, GenerationAndSigningDrawFromTheirOwnCallbacks) {
    vl_crypt_config cfg{testRandom, keygenRandom};
    vl_crypt_ctx *both = nullptr;
    ASSERT_EQ(vl_crypt_create(&cfg, &both), VL_CRYPT_OK);
    for (int id : {43, 75}) {
        SCOPED_TRACE(id);
        const size_t ks = vl_crypt_ec_key_size(id);
        vl_crypt_ec_key *k = newKey(id, both);
        g_requests.clear();
        g_keygenRequests.clear();
        ASSERT_EQ(vl_crypt_ec_generate_key(k), VL_CRYPT_OK);
        EXPECT_EQ(g_keygenRequests, std::vector<size_t>{ks + 8});
        EXPECT_TRUE(g_requests.empty());
        // Generation stores just the scalar; the public flag is still clear because the point has
        // not been needed yet.
        EXPECT_EQ(k->flags.load(), kEcKeyHasPrivate);
        const Bytes pub = publicOf(k);
        // The export in publicOf computed the point and set the flag as a side effect.
        EXPECT_EQ(k->flags.load(), kEcKeyHasPrivate | kEcKeyHasPublic);

        const Bytes digest(ks, 0x5a);
        Bytes sig(2 * ks);
        size_t len = sig.size();
        g_keygenRequests.clear();
        ASSERT_EQ(vl_crypt_ec_sign(k, digest.data(), ks, sig.data(), &len), VL_CRYPT_OK);
        // g_requests was last cleared before the key was generated, so this single entry also
        // proves that computing the public point drew nothing.
        EXPECT_EQ(g_requests, std::vector<size_t>{ks + 8});
        EXPECT_TRUE(g_keygenRequests.empty());
        EXPECT_EQ(vl_crypt_ec_verify(k, digest.data(), ks, sig.data(), len), VL_CRYPT_OK);
        EXPECT_EQ(publicOf(k), pub);
    }
    // These keys belong to the local context and must be destroyed before it, not later in
    // TearDown.
    for (auto *k : keys) vl_crypt_ec_key_destroy(k);
    // Emptying the list keeps TearDown from destroying the same keys again.
    keys.clear();
    vl_crypt_destroy(both);
}

// Both exports follow the output-length pattern: a size query stores the
// length and returns 0; a buffer one byte short stores it and returns 7.
TEST_F(EcKeyTest, KeyExportsReportTheirLengths) {
    for (int id : {43, 75}) {
        SCOPED_TRACE(id);
        const size_t ks = vl_crypt_ec_key_size(id);
        vl_crypt_ec_key *k = newKey(id);
        ASSERT_EQ(vl_crypt_ec_generate_key(k), VL_CRYPT_OK);
        // The two exports have the same signature, so a table of function pointer and expected
        // length runs both through identical checks.
        struct {
            int (*get)(vl_crypt_ec_key *, unsigned char *, size_t *);
            size_t want;
        } exports[] = {{vl_crypt_ec_get_public_key, 2 * ks}, {vl_crypt_ec_get_private_key, ks}};
        for (const auto &e : exports) {
            // One byte longer than needed and filled with 0xee, so that any write outside the
            // promised length can be seen.
            Bytes out(e.want + 1, 0xee);
            size_t len = 0;
            EXPECT_EQ(e.get(k, nullptr, &len), VL_CRYPT_OK);
            EXPECT_EQ(len, e.want);
            len = e.want - 1;
            EXPECT_EQ(e.get(k, out.data(), &len), VL_CRYPT_ERR_INVALID_LENGTH);
            EXPECT_EQ(len, e.want);
            // The refused call must not have written part of the key.
            EXPECT_EQ(out, Bytes(e.want + 1, 0xee));
            // A buffer that is too large is fine; the call lowers len to the number of bytes
            // really written.
            len = out.size();
            EXPECT_EQ(e.get(k, out.data(), &len), VL_CRYPT_OK);
            EXPECT_EQ(len, e.want);
            // The extra byte still has its fill value, so the export stopped at the stated length.
            EXPECT_EQ(out[e.want], 0xee);
            EXPECT_EQ(e.get(k, out.data(), nullptr), VL_CRYPT_ERR_INVALID_ARGUMENT);
            EXPECT_EQ(e.get(nullptr, out.data(), &len), VL_CRYPT_ERR_INVALID_ARGUMENT);
        }
    }
}

// All calls pass 0 as the last argument, so these argument and length checks must hold even when
// validation is not requested.
TEST_F(EcKeyTest, ImportArgumentChecks) {
    vl_crypt_ec_key *k = newKey(42);
    const Bytes pub = generatorOf(42), d(32, 3);
    EXPECT_EQ(vl_crypt_ec_set_key_pair(nullptr, pub.data(), 64, nullptr, 0, 0), VL_CRYPT_ERR_INVALID_ARGUMENT);
    // Neither a point nor a scalar is given, so there is nothing to import.
    EXPECT_EQ(vl_crypt_ec_set_key_pair(k, nullptr, 0, nullptr, 0, 0), VL_CRYPT_ERR_INVALID_ARGUMENT);
    // A null pointer with a nonzero length is refused even though the other part is usable.
    EXPECT_EQ(vl_crypt_ec_set_key_pair(k, nullptr, 64, d.data(), 32, 0), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_ec_set_key_pair(k, pub.data(), 64, nullptr, 32, 0), VL_CRYPT_ERR_INVALID_ARGUMENT);
    // Lengths must match exactly: 64 bytes for a point and 32 for a scalar on this curve, and here
    // each is one short.
    EXPECT_EQ(vl_crypt_ec_set_key_pair(k, pub.data(), 63, nullptr, 0, 0), VL_CRYPT_ERR_INVALID_LENGTH);
    EXPECT_EQ(vl_crypt_ec_set_key_pair(k, nullptr, 0, d.data(), 31, 0), VL_CRYPT_ERR_INVALID_LENGTH);
}

TEST_F(EcKeyTest, ImportValidatesPointsAndScalars) {
    for (int id : kCurves) {
        SCOPED_TRACE(id);
        const size_t ks = vl_crypt_ec_key_size(id);
        vl_crypt_ec_key *k = newKey(id);
        // G and -G are refused with the check and taken without it.
        Bytes g = generatorOf(id), negG = g;
        {
            // Builds -G, which has the same x and the y value p - y. The subtraction runs from the
            // lowest byte upwards and carries a borrow: 0x10 - 0x20 gives -16, stored as 0xf0 with
            // a borrow of 1 for the next byte.
            Bytes p = reversed(fromHex(vlcrypt::curve_params(id)->p));
            unsigned borrow = 0;
            for (size_t i = 0; i < ks; ++i) {
                int v = p[i] - negG[ks + i] - static_cast<int>(borrow);
                borrow = v < 0;
                negG[ks + i] = static_cast<std::uint8_t>(v);
            }
        }
        EXPECT_EQ(vl_crypt_ec_set_key_pair(k, g.data(), g.size(), nullptr, 0, 1), VL_CRYPT_ERR_INVALID_KEY);
        EXPECT_EQ(vl_crypt_ec_set_key_pair(k, negG.data(), negG.size(), nullptr, 0, 1), VL_CRYPT_ERR_INVALID_KEY);
        EXPECT_EQ(vl_crypt_ec_set_key_pair(k, g.data(), g.size(), nullptr, 0, 0), VL_CRYPT_OK);
        // A point off the curve, and one with x = p.
        Bytes off = g;
        // Changes y by 1. For a given x the curve has only y and p - y, so the altered point is
        // not on it.
        off[ks] ^= 1;
        EXPECT_EQ(vl_crypt_ec_set_key_pair(k, off.data(), off.size(), nullptr, 0, 1), VL_CRYPT_ERR_INVALID_KEY);
        Bytes bigX = g;
        Bytes p = reversed(fromHex(vlcrypt::curve_params(id)->p));
        // x = p stands for 0 modulo p but is not a reduced coordinate. It must be refused, or one
        // point could have several encodings.
        std::copy(p.begin(), p.end(), bigX.begin());
        EXPECT_EQ(vl_crypt_ec_set_key_pair(k, bigX.data(), bigX.size(), nullptr, 0, 1), VL_CRYPT_ERR_INVALID_KEY);

        // Scalars: q refused, q - 1 taken (its public point is -G).
        Bytes q = orderOf(id), qm1 = q;
        // q is odd, so its lowest byte can be lowered without a borrow.
        qm1[0] -= 1;
        EXPECT_EQ(vl_crypt_ec_set_key_pair(k, nullptr, 0, q.data(), ks, 1), VL_CRYPT_ERR_INVALID_KEY);
        ASSERT_EQ(vl_crypt_ec_set_key_pair(k, nullptr, 0, qm1.data(), ks, 1), VL_CRYPT_OK);
        // (q - 1) G = -G. The key held G from the unchecked import above, so this also shows that
        // importing a scalar replaces the old public point.
        EXPECT_EQ(publicOf(k), negG);
        Bytes zero(ks, 0);
        EXPECT_EQ(vl_crypt_ec_set_key_pair(k, nullptr, 0, zero.data(), ks, 1), VL_CRYPT_ERR_INVALID_KEY);

        // Without the check the scalar is still reduced mod q and 0 refused,
        // so the public point is always d G.
        EXPECT_EQ(vl_crypt_ec_set_key_pair(k, nullptr, 0, q.data(), ks, 0), VL_CRYPT_ERR_INVALID_KEY);
        EXPECT_EQ(vl_crypt_ec_set_key_pair(k, nullptr, 0, zero.data(), ks, 0), VL_CRYPT_ERR_INVALID_KEY);
        // The largest number that fits in ks bytes. It is above q on all these curves, so the
        // unchecked import has to reduce it.
        Bytes allOnes(ks, 0xff);
        ASSERT_EQ(vl_crypt_ec_set_key_pair(k, nullptr, 0, allOnes.data(), ks, 0), VL_CRYPT_OK);
        const Bytes reduced = privateOf(k);
        vl_crypt_ec_key *ref = newKey(id);
        // The reduced value goes into a second key with the check on, which confirms that it is in
        // range and gives an independent public point to compare with.
        ASSERT_EQ(vl_crypt_ec_set_key_pair(ref, nullptr, 0, reduced.data(), ks, 1), VL_CRYPT_OK);
        EXPECT_EQ(publicOf(k), publicOf(ref));
        // Guards against the scalar having been stored as given.
        EXPECT_NE(reduced, allOnes);

        // Both parts with the check: they must match.
        const Bytes pub = publicOf(ref);
        EXPECT_EQ(vl_crypt_ec_set_key_pair(k, pub.data(), pub.size(), reduced.data(), ks, 1), VL_CRYPT_OK);
        EXPECT_EQ(vl_crypt_ec_set_key_pair(k, negG.data(), negG.size(), reduced.data(), ks, 1),
                  VL_CRYPT_ERR_INVALID_KEY);
        // A failed import leaves the earlier material.
        EXPECT_EQ(privateOf(k), reduced);
        // Giving only a public point drops the scalar.
        ASSERT_EQ(vl_crypt_ec_set_key_pair(k, pub.data(), pub.size(), nullptr, 0, 1), VL_CRYPT_OK);
        size_t len = ks;
        // The scalar from the previous import must be gone, or the key could pair it with a point
        // that came from elsewhere.
        EXPECT_EQ(vl_crypt_ec_get_private_key(k, nullptr, &len), VL_CRYPT_ERR_NOT_INITIALIZED);
    }
}

// GOST R 34.10 replaces a digest number that is 0 modulo q by 1. A digest equal to q is reduced to
// 0 and then signed as 1, so the signature must also verify for the digests 1 and 0.
TEST_F(EcKeyTest, DigestMultipleOfQSignsAsOne) {
    for (int id : {42, 45, 76}) {
        SCOPED_TRACE(id);
        const size_t ks = vl_crypt_ec_key_size(id);
        vl_crypt_ec_key *k = newKey(id);
        ASSERT_EQ(vl_crypt_ec_generate_key(k), VL_CRYPT_OK);
        Bytes zeroDigest(ks, 0), one(ks, 0), q = orderOf(id);
        // The numbers are little-endian, so setting the first byte makes the value 1.
        one[0] = 1;
        Bytes sig(2 * ks);
        size_t len = sig.size();
        ASSERT_EQ(vl_crypt_ec_sign(k, q.data(), ks, sig.data(), &len), VL_CRYPT_OK);
        EXPECT_EQ(vl_crypt_ec_verify(k, one.data(), ks, sig.data(), len), VL_CRYPT_OK);
        EXPECT_EQ(vl_crypt_ec_verify(k, zeroDigest.data(), ks, sig.data(), len), VL_CRYPT_OK);
    }
}

// RFC 7836 VKO_GOSTR3410_2012_256 and _512 on id-tc26-gost-3410-2012-512-paramSetA.
TEST_F(EcKeyTest, VkoPublishedExampleBothWays) {
    // These byte strings are already in the library's little-endian layout, so unlike curve
    // parameters they are not reversed.
    const Bytes ukm = fromHex("1d80603c8544c727");
    const Bytes xA = fromHex(
        "c990ecd972fce84ec4db022778f50fcac726f46708384b8d458304962d7147f8c2db41cef22c90b102f2968404f9b9be6d47c79692d81826b3"
        "2b8daca43cb667");
    const Bytes qA = fromHex(
        "aab0eda4abff21208d18799fb9a8556654ba783070eba10cb9abb253ec56dcf5d3ccba6192e464e6e5bcb6dea137792f2431f6c897eb1b3c"
        "0cc14327b1adc0a7914613a3074e363aedb204d38d3563971bd8758e878c9db11403721b48002d38461f92472d40ea92f9958c0ffa4c9375"
        "6401b97f89fdbe0b5e46e4a4631cdb5a");
    const Bytes yB = fromHex(
        "48c859f7b6f11585887cc05ec6ef1390cfea739b1a18c0d4662293ef63b79e3b8014070b44918590b4b996acfea4edfbbbcccc8c06edd8bf5b"
        "da92a51392d0db");
    const Bytes qB = fromHex(
        "192fe183b9713a077253c72c8735de2ea42a3dbc66ea317838b65fa32523cd5efca974eda7c863f4954d1147f1f2b25c395fce1c129175e8"
        "76d132e94ed5a65104883b414c9b592ec4dc84826f07d0b6d9006dda176ce48c391e3f97d102e03bb598bf132a228a45f7201aba08fc524a"
        "2d77e43a362ab022ad4028f75bde3b79");
    const char *kek = "c9a9a77320e2cc559ed72dce6f47e2192ccea95fa648670582c054c0ef36c221";

    vl_crypt_ec_key *a = newKey(74), *b = newKey(74);
    // Importing both parts with the check also confirms that each private scalar belongs to its
    // published point.
    ASSERT_EQ(vl_crypt_ec_set_key_pair(a, qA.data(), qA.size(), xA.data(), xA.size(), 1), VL_CRYPT_OK);
    ASSERT_EQ(vl_crypt_ec_set_key_pair(b, qB.data(), qB.size(), yB.data(), yB.size(), 1), VL_CRYPT_OK);
    unsigned char out[64];
    size_t len = 0;
    // With a null output the call stores just the length, 32 for the 256-bit hash even though the
    // curve has 64-byte coordinates.
    ASSERT_EQ(vl_crypt_ec_vko(VL_CRYPT_HASH_STREEBOG256, a, qB.data(), qB.size(), ukm.data(), ukm.size(), nullptr, &len),
              VL_CRYPT_OK);
    EXPECT_EQ(len, 32u);
    ASSERT_EQ(vl_crypt_ec_vko(VL_CRYPT_HASH_STREEBOG256, a, qB.data(), qB.size(), ukm.data(), ukm.size(), out, &len),
              VL_CRYPT_OK);
    EXPECT_EQ(toHex(out, len), kek);
    // The other side of the agreement, with b's scalar and a's point, must arrive at the same key.
    ASSERT_EQ(vl_crypt_ec_vko(VL_CRYPT_HASH_STREEBOG256, b, qA.data(), qA.size(), ukm.data(), ukm.size(), out, &len),
              VL_CRYPT_OK);
    EXPECT_EQ(toHex(out, len), kek);
    // VKO_GOSTR3410_2012_512 of the same example, from both sides.
    const char *kek512 =
        "79f002a96940ce7bde3259a52e015297adaad84597a0d205b50e3e1719f97bfa7ee1d2661fa9979a5aa235b558a7e6d9f88f982dd63f"
        "c35a8ec0dd5e242d3bdf";
    unsigned char ab[64], ba[64];
    // len still holds 32 from the shorter hash, so it is raised to the 64 bytes that the longer
    // one needs.
    len = 64;
    ASSERT_EQ(vl_crypt_ec_vko(VL_CRYPT_HASH_STREEBOG512, a, qB.data(), qB.size(), ukm.data(), ukm.size(), ab, &len),
              VL_CRYPT_OK);
    ASSERT_EQ(vl_crypt_ec_vko(VL_CRYPT_HASH_STREEBOG512, b, qA.data(), qA.size(), ukm.data(), ukm.size(), ba, &len),
              VL_CRYPT_OK);
    EXPECT_EQ(toHex(ab, 64), kek512);
    EXPECT_EQ(toHex(ba, 64), kek512);
}

// Goes through the refusals one by one, mostly with a single fault per call, and ends with the
// meaning of an empty UKM.
TEST_F(EcKeyTest, VkoChecksInOrder) {
    vl_crypt_ec_key *k = newKey(43), *k512 = newKey(75), *empty = newKey(43);
    ASSERT_EQ(vl_crypt_ec_generate_key(k), VL_CRYPT_OK);
    ASSERT_EQ(vl_crypt_ec_generate_key(k512), VL_CRYPT_OK);
    vl_crypt_ec_key *peer = newKey(43);
    ASSERT_EQ(vl_crypt_ec_generate_key(peer), VL_CRYPT_OK);
    const Bytes pp = publicOf(peer);
    const Bytes ukm8 = fromHex("0102030405060708"), zero8(8, 0);
    unsigned char out[64];
    size_t len = sizeof out;
    EXPECT_EQ(vl_crypt_ec_vko(1, k, nullptr, 64, ukm8.data(), 8, out, &len), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_ec_vko(1, nullptr, pp.data(), 64, ukm8.data(), 8, out, &len), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_ec_vko(1, k, pp.data(), 64, ukm8.data(), 8, out, nullptr), VL_CRYPT_ERR_INVALID_ARGUMENT);
    // An empty private key is reported as not initialized, while signing with one gives an invalid
    // key.
    EXPECT_EQ(vl_crypt_ec_vko(1, empty, pp.data(), 64, ukm8.data(), 8, out, &len), VL_CRYPT_ERR_NOT_INITIALIZED);
    // A null UKM is allowed only together with length 0; here the length is 8.
    EXPECT_EQ(vl_crypt_ec_vko(1, k, pp.data(), 64, nullptr, 8, out, &len), VL_CRYPT_ERR_INVALID_ARGUMENT);
    Bytes ukm33(33, 1);
    EXPECT_EQ(vl_crypt_ec_vko(1, k, pp.data(), 64, ukm33.data(), 33, out, &len), VL_CRYPT_ERR_INVALID_LENGTH);
    EXPECT_EQ(vl_crypt_ec_vko(1, k, pp.data(), 63, ukm8.data(), 8, out, &len), VL_CRYPT_ERR_INVALID_LENGTH);
    // Hash 2 does not go with a 32-byte curve, and hash 0 below does not go with a 64-byte one.
    // Both are known numbers, so the error differs from the one for the unknown hash 3.
    EXPECT_EQ(vl_crypt_ec_vko(2, k, pp.data(), 64, ukm8.data(), 8, out, &len), VL_CRYPT_ERR_INVALID_ARGUMENT);
    // Filler bytes of the right length, not a prepared point: the hash has to be refused before
    // the point matters.
    Bytes pp512(128, 1);
    EXPECT_EQ(vl_crypt_ec_vko(0, k512, pp512.data(), 128, ukm8.data(), 8, out, &len), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_ec_vko(3, k, pp.data(), 64, ukm8.data(), 8, out, &len), VL_CRYPT_ERR_BAD_ALG);
    // One byte too small. The call stores 32 in len, and the calls after it go on using that
    // value.
    len = 31;
    EXPECT_EQ(vl_crypt_ec_vko(1, k, pp.data(), 64, ukm8.data(), 8, out, &len), VL_CRYPT_ERR_INVALID_LENGTH);
    EXPECT_EQ(len, 32u);
    // A UKM made of zero bytes is refused, since multiplying by 0 would remove the private scalar
    // from the result.
    EXPECT_EQ(vl_crypt_ec_vko(1, k, pp.data(), 64, zero8.data(), 8, out, &len), VL_CRYPT_ERR_INVALID_ARGUMENT);
    const Bytes g = generatorOf(43);
    // The generator is refused as a peer point, just as the checked key import refuses it.
    EXPECT_EQ(vl_crypt_ec_vko(1, k, g.data(), 64, ukm8.data(), 8, out, &len), VL_CRYPT_ERR_INVALID_KEY);
    // UKM length 0 means UKM = 1.
    unsigned char a[32], b[32];
    const Bytes one{1};
    len = 32;
    ASSERT_EQ(vl_crypt_ec_vko(0, k, pp.data(), 64, nullptr, 0, a, &len), VL_CRYPT_OK);
    ASSERT_EQ(vl_crypt_ec_vko(0, k, pp.data(), 64, one.data(), 1, b, &len), VL_CRYPT_OK);
    EXPECT_EQ(toHex(a, 32), toHex(b, 32));
}

// A point of order 2q or 4q on a cofactor-4 curve passes the curve equation
// but must not be used for key agreement: (cofactor mod q) times it keeps a
// small-order part. Such points are found by trying x values.
TEST_F(EcKeyTest, VkoRefusesPeerPointsOutsideTheOrderQSubgroup) {
    BN_CTX *bctx = BN_CTX_new();
    for (int id : {42, 76}) {
        SCOPED_TRACE(id);
        // The group object is used directly because its separate point checks tell a point that is
        // merely on the curve from one of order q.
        const vlcrypt::EcGroup *grp = vlcrypt::ec_group(id);
        const vlcrypt::CurveParams *c = vlcrypt::curve_params(id);
        const size_t ks = grp->keySize();
        BIGNUM *p = nullptr, *a = nullptr, *b = nullptr;
        BN_hex2bn(&p, c->p);
        BN_hex2bn(&a, c->a);
        BN_hex2bn(&b, c->b);
        BIGNUM *x = BN_new(), *rhs = BN_new(), *t = BN_new();
        Bytes found;
        // With cofactor 4 about three quarters of the curve points lie outside the subgroup of
        // order q, so a few small x values are normally enough.
        for (unsigned long xv = 1; xv < 200 && found.empty(); ++xv) {
            BN_set_word(x, xv);
            // Evaluates the right-hand side as (x^2 + a) x + b, with each step reduced modulo p.
            BN_mod_sqr(rhs, x, p, bctx);
            BN_mod_add(rhs, rhs, a, p, bctx);
            BN_mod_mul(rhs, rhs, x, p, bctx);
            BN_mod_add(rhs, rhs, b, p, bctx);  // x^3 + a x + b
            // Returns null when the value is not a square, which means that no point has this x;
            // about half of the candidates end that way.
            BIGNUM *y = BN_mod_sqrt(nullptr, rhs, p, bctx);
            // The failed square root leaves an entry in OpenSSL's error queue, which is removed so
            // that later calls do not find it.
            ERR_clear_error();
            if (!y) continue;
            Bytes pt(2 * ks);
            BN_bn2lebinpad(x, pt.data(), static_cast<int>(ks));
            BN_bn2lebinpad(y, pt.data() + ks, static_cast<int>(ks));
            BN_free(y);
            // Keeps a point that satisfies the equation but is not taken to the neutral element by
            // q, which also ends the loop.
            if (grp->isOnCurve(pt.data()) && !grp->hasOrderQ(pt.data())) found = pt;
        }
        BN_free(x);
        BN_free(rhs);
        BN_free(t);
        BN_free(p);
        BN_free(a);
        BN_free(b);
        // Checked after the numbers are freed. An empty result would mean the search found no test
        // point and the refusal below could not be tried.
        ASSERT_FALSE(found.empty());
        EXPECT_TRUE(grp->isValidPoint(found.data()));  // the plain validation lets it through

        vl_crypt_ec_key *k = newKey(id);
        ASSERT_EQ(vl_crypt_ec_generate_key(k), VL_CRYPT_OK);
        unsigned char out[32];
        size_t len = sizeof out;
        // The UKM is empty and therefore counts as 1, so the refusal is due to the peer point
        // alone.
        EXPECT_EQ(vl_crypt_ec_vko(1, k, found.data(), found.size(), nullptr, 0, out, &len), VL_CRYPT_ERR_INVALID_KEY);
        // A peer of order q is taken.
        vl_crypt_ec_key *peer = newKey(id);
        ASSERT_EQ(vl_crypt_ec_generate_key(peer), VL_CRYPT_OK);
        const Bytes pp = publicOf(peer);
        // A generated public point is a multiple of G and so has order q. The same call accepting
        // it shows that the refusal above is not a general failure on these curves.
        EXPECT_EQ(vl_crypt_ec_vko(1, k, pp.data(), pp.size(), nullptr, 0, out, &len), VL_CRYPT_OK);
    }
    BN_CTX_free(bctx);
}

}  // namespace
