// GOST digests through OpenSSL's EVP interface.
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "engine/err.h"
#include "engine/tests/engine_support.h"

// Digests are checked through EVP against fixed answers, then for what streaming callers rely on:
// any split of the data, copied contexts, a fresh init after the end, and refusal of data once
// finalised. The one-shot vlengtest::digest gives the value that streamed results must equal. The
// fixture empties the error queue before each test, so an entry found by hasLastError was left by
// that test's own calls.
VL_ENGINE_TEST_ENVIRONMENT();

namespace {

using vlengtest::Bytes;
using vlengtest::MdCtx;

Bytes ascii(const std::string &s) { return Bytes(s.begin(), s.end()); }

class DigestTest : public vlengtest::EmptyErrorQueueTest {};

TEST_F(DigestTest, KnownAnswers) {
    // 63 bytes, one short of the 64-byte block of the 2012 digests, so the message ends inside its
    // first block.
    const std::string m1 = "012345678901234567890123456789012345678901234567890123456789012";
    // 72 bytes: one full 64-byte block and 8 bytes of a second, so both the block step and the
    // final partial block are exercised.
    const Bytes m2 = vltest::fromHex(
        "d1e520e2e5f2f0e82c20d1f2f0e8e1eee6e820e2edf3f6e82c20e2e5fef2fa20f120eceef0ff20f1f2f0e5ebe0ece820ede020f5f0e0e1f0"
        "fbff20efebfaeafb20c8e3eef0e5e2fb");
    struct Case {
        const char *md;
        Bytes msg;
        const char *digest;
    };
    const Case cases[] = {
        {"md_gost12_512", ascii(m1),
         "1b54d01a4af5b9d5cc3d86d68d285462b19abc2475222f35c085122be4ba1ffa00ad30f8767b3a82384c6574f024c311e2a481332b08ef7f"
         "41797891c1646f48"},
        {"md_gost12_256", ascii(m1), "9d151eefd8590b89daa6ba6cb74af9275dd051026bb149a452fd84e5e57b5500"},
        {"md_gost12_256", m2, "9dd2fe4e90409e5da87f53976d7405b0c0cac628fc669a741d50063c557e8f50"},
        {"md_gost12_512", {},
         "8e945da209aa869f0455928529bcae4679e9873ab707b55315f56ceb98bef0a7362f715528356ee83cda5f2aac4c6ad2ba3a715c1bcd81cb"
         "8e9f90bf4c1c1a8a"},
        {"md_gost12_256", {}, "3f539a213e97c802cc229d474c6aa32a825a360b2a933a949fd925208d9ce1bb"},
        {"md_gost94", {}, "981e5f3ca30c841487830f84fb433e13ac1101569b9c13584ac483234cd656c0"},
        {"md_gost94", ascii("abc"), "b285056dbf18d7392d7677369524dd14747459ed8143997e163b2986f92fd42c"},
        {"md_gost94", ascii("This is message, length=32 bytes"),
         "2cefc2f7b7bdc514e18ea57fa74ff357e7fa17d652c75f69cb1be7893ede48eb"},
        {"md_gost94", Bytes(128, 'U'), "1c4ac7614691bbf427fa2316216be8f10d92edfd37cd1027514c1008f649c4e8"},
    };
    // The expected text is in the byte order that the digest writes, so a result with its bytes
    // reversed fails here.
    for (const Case &c : cases) EXPECT_EQ(vltest::toHex(vlengtest::digest(c.md, c.msg)), c.digest) << c.md;
}

TEST_F(DigestTest, SizesAndNames) {
    struct Case {
        int nid;
        int size;
        int block;
    };
    // The block size is not tied to the digest size: the 2012 digest with 32 bytes of output still
    // works on 64-byte blocks, while the 94 one uses 32.
    for (const Case &c : {Case{NID_id_GostR3411_94, 32, 32}, Case{NID_id_GostR3411_2012_256, 32, 64},
                          Case{NID_id_GostR3411_2012_512, 64, 64}}) {
        const EVP_MD *md = EVP_get_digestbynid(c.nid);
        ASSERT_NE(md, nullptr) << c.nid;
        EXPECT_EQ(EVP_MD_get_size(md), c.size);
        EXPECT_EQ(EVP_MD_get_block_size(md), c.block);
        // Compares pointers, so lookup by name and lookup by NID must reach the same method object
        // and not just two alike.
        EXPECT_EQ(EVP_get_digestbyname(OBJ_nid2ln(c.nid)), md);
    }
}

TEST_F(DigestTest, PiecesAndCopiesGiveTheSameDigest) {
    Bytes data(300);
    // Only the low byte of the product is kept, so byte 37 is 259 - 256 = 3. As 7 is odd, values
    // repeat only after 256 bytes, and a lost or misplaced piece changes the message.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
    for (const char *name : {"md_gost94", "md_gost12_256", "md_gost12_512"}) {
        Bytes whole = vlengtest::digest(name, data);
        const EVP_MD *md = EVP_get_digestbyname(name);
        // Pieces smaller than, equal to and larger than a 64-byte block. With 65, the 300 bytes go
        // in as four pieces of 65 and a last one of 40, so the buffered remainder is different at
        // each update.
        for (std::size_t piece : {1u, 31u, 63u, 64u, 65u}) {
            MdCtx ctx(EVP_MD_CTX_new());
            ASSERT_EQ(EVP_DigestInit_ex(ctx.get(), md, nullptr), 1);
            for (std::size_t off = 0; off < data.size(); off += piece)
                ASSERT_EQ(EVP_DigestUpdate(ctx.get(), data.data() + off, std::min(piece, data.size() - off)), 1);
            Bytes out(EVP_MD_get_size(md));
            ASSERT_EQ(EVP_DigestFinal_ex(ctx.get(), out.data(), nullptr), 1);
            EXPECT_EQ(out, whole) << name << " in pieces of " << piece;
        }
        // A copy taken in the middle finishes like the original.
        MdCtx a(EVP_MD_CTX_new()), b(EVP_MD_CTX_new());
        ASSERT_EQ(EVP_DigestInit_ex(a.get(), md, nullptr), 1);
        // 100 is no multiple of either block size: it leaves 36 bytes over after a 64-byte block,
        // or 4 after three 32-byte blocks. The copy must therefore carry the unfinished block as
        // well as the running state.
        ASSERT_EQ(EVP_DigestUpdate(a.get(), data.data(), 100), 1);
        ASSERT_EQ(EVP_MD_CTX_copy_ex(b.get(), a.get()), 1);
        // The original is finished before the copy is touched, so any state shared between them
        // would spoil the second digest.
        for (EVP_MD_CTX *ctx : {a.get(), b.get()}) {
            ASSERT_EQ(EVP_DigestUpdate(ctx, data.data() + 100, data.size() - 100), 1);
            Bytes out(EVP_MD_get_size(md));
            ASSERT_EQ(EVP_DigestFinal_ex(ctx, out.data(), nullptr), 1);
            EXPECT_EQ(out, whole) << name << " after a copy";
        }
    }
}

TEST_F(DigestTest, ContextIsReusableAfterFinal) {
    const EVP_MD *md = EVP_get_digestbyname("md_gost12_256");
    MdCtx ctx(EVP_MD_CTX_new());
    // The second round starts from a finalised context with nothing but a new init; anything left
    // from the first round would change its digest.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(EVP_DigestInit_ex(ctx.get(), md, nullptr), 1);
        ASSERT_EQ(EVP_DigestUpdate(ctx.get(), "abc", 3), 1);
        Bytes out(32);
        ASSERT_EQ(EVP_DigestFinal_ex(ctx.get(), out.data(), nullptr), 1);
        EXPECT_EQ(out, vlengtest::digest("md_gost12_256", ascii("abc")));
    }
}

TEST_F(DigestTest, UpdateAfterFinalFailsInsteadOfHashingNothing) {
    MdCtx ctx(EVP_MD_CTX_new());
    ASSERT_EQ(EVP_DigestInit_ex(ctx.get(), EVP_get_digestbyname("md_gost12_512"), nullptr), 1);
    Bytes out(64);
    ASSERT_EQ(EVP_DigestFinal_ex(ctx.get(), out.data(), nullptr), 1);
    // The expected function text shows that the engine's own update refuses the data. Without that
    // refusal the caller would believe the bytes had been hashed.
    EXPECT_EQ(EVP_DigestUpdate(ctx.get(), "more", 4), 0);
    EXPECT_TRUE(vlengtest::hasLastError(vl_eng_engine_err_lib(), VL_ENG_R_WRONG_CONTEXT, "digest_update"));
    // A second final must fail as well, so no digest is handed out for a message that was never
    // started.
    EXPECT_EQ(EVP_DigestFinal_ex(ctx.get(), out.data(), nullptr), 0);
}

TEST_F(DigestTest, SmimeAlgorithmNameControl) {
    MdCtx ctx(EVP_MD_CTX_new());
    ASSERT_EQ(EVP_DigestInit_ex(ctx.get(), EVP_get_digestbyname("md_gost12_512"), nullptr), 1);
    char *name = nullptr;
    // The control allocates the string and hands it over through the pointer, so the caller has to
    // free it after each successful call.
    ASSERT_EQ(EVP_MD_CTX_ctrl(ctx.get(), EVP_MD_CTRL_MICALG, 0, &name), 1);
    EXPECT_STREQ(name, "gostr3411-2012-512");
    OPENSSL_free(name);
    // OpenSSL turns the slot's -1 into 0; the slot itself answers -1.
    auto ctrl = EVP_MD_meth_get_ctrl(EVP_MD_CTX_get0_md(ctx.get()));
    ASSERT_NE(ctrl, nullptr);
    // Command numbers from EVP_MD_CTRL_ALG_CTRL upwards are left to each algorithm; this one
    // stands for a command the digest does not know.
    EXPECT_EQ(ctrl(ctx.get(), EVP_MD_CTRL_ALG_CTRL + 5, 0, nullptr), -1);
    EXPECT_TRUE(vlengtest::hasLastError(vl_eng_engine_err_lib(), VL_ENG_R_NOT_IN_STANDALONE_MODE, "digest_ctrl"));

    // A new init switches the same context to another digest, and the name must follow the digest
    // now in use.
    ASSERT_EQ(EVP_DigestInit_ex(ctx.get(), EVP_get_digestbyname("md_gost12_256"), nullptr), 1);
    ASSERT_EQ(EVP_MD_CTX_ctrl(ctx.get(), EVP_MD_CTRL_MICALG, 0, &name), 1);
    EXPECT_STREQ(name, "gostr3411-2012-256");
    OPENSSL_free(name);
}

}  // namespace
