// Result codes, check orders, state machine and buffering of cipher contexts,
// MACs and the key wrap.
#include "vlcrypt/cipher_ctx.h"
#include "vlcrypt/context.h"
#include "vlcrypt/gost_masked.h"
#include "vlcrypt/kuznyechik_masked.h"
#include "vlcrypt/tests/cipher_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace vlcrypt_test;
using vltest::fromHex;
using vltest::toHex;

namespace {

// K works on 16-byte blocks, the other three on 8-byte blocks. The IV, section and segment lengths
// in the tables below follow from that.
constexpr int K = VL_CRYPT_CIPHER_KUZNYECHIK, M = VL_CRYPT_CIPHER_MAGMA, Z = VL_CRYPT_CIPHER_GOST89_Z,
              A = VL_CRYPT_CIPHER_GOST89_CPRO_A;

const Bytes kKey = fromHex("8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef");

// The fixture owns at most one context in c. TearDown runs before the members are destroyed, so
// the context goes away while its library context still exists. A test that destroys c itself must
// set it back to null, or it would be destroyed twice.
struct CipherFixture : ::testing::Test {
    void TearDown() override { vl_crypt_cipher_destroy(c); }
    // ASSERT_EQ needs a void function and returns only from make, so a failed creation is recorded
    // while the calling test goes on.
    void make(int type) { ASSERT_EQ(vl_crypt_cipher_create(lib.get(), type, &c), VL_CRYPT_OK); }
    // Returns the code instead of asserting it, so the same helper serves tests that expect a
    // refusal.
    int init(const vl_crypt_cipher_params &p, bool decrypt = false) {
        return decrypt ? vl_crypt_cipher_decrypt_init(c, kKey.data(), 32, &p)
                       : vl_crypt_cipher_encrypt_init(c, kKey.data(), 32, &p);
    }
    // The leading 0 stands in the cipher type's place: the type was fixed when the context was
    // created, so init takes it from there.
    static vl_crypt_cipher_params params(int mode, const Bytes &iv, int meshing = 0, std::uint32_t section = 0,
                                         std::uint32_t segment = 0) {
        return cipherParams({0, mode, meshing, section, segment}, iv);
    }
    LibraryContext lib;
    vl_crypt_cipher_ctx *c = nullptr;
};

using CipherCreate = CipherFixture;

// The output pointer starts as null and is passed to the refused calls, so the single check at the
// end shows that none of them stored a context.
TEST_F(CipherCreate, RefusesMissingArgumentsUnknownTypesAndVerificationOnlyContexts) {
    vl_crypt_cipher_ctx *out = nullptr;
    EXPECT_EQ(vl_crypt_cipher_create(nullptr, K, &out), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_cipher_create(lib.get(), K, nullptr), VL_CRYPT_ERR_INVALID_ARGUMENT);
    for (int type : {0, 15, 21, 31, 33, 47, 49}) EXPECT_EQ(vl_crypt_cipher_create(lib.get(), type, &out), VL_CRYPT_ERR_BAD_ALG) << type;
    vl_crypt_ctx *verify_only = nullptr;
    // A configuration with both fields null still creates a library context, but one without a
    // random generator. Cipher contexts are refused on it with a code of their own.
    vl_crypt_config cfg{nullptr, nullptr};
    ASSERT_EQ(vl_crypt_create(&cfg, &verify_only), VL_CRYPT_OK);
    EXPECT_EQ(vl_crypt_cipher_create(verify_only, K, &out), VL_CRYPT_ERR_RNG_NOT_INITIALIZED);
    vl_crypt_destroy(verify_only);
    EXPECT_EQ(out, nullptr);
}

// One row of the init table. The IV is given only by its length, because the test cuts it from a
// common buffer; expected is the code that encrypt_init must return.
struct InitCase {
    const char *what;
    int type;
    int mode;
    int meshing;
    std::uint32_t section;
    std::uint32_t segment;
    std::size_t iv_len;
    bool aad;
    int expected;
};

// A refused row is built to break one rule while its other values stay acceptable, so the code
// points at that rule. The 80-byte IV is five whole 16-byte blocks, so only the 64-byte limit can
// refuse it. Section 40 is two and a half 16-byte blocks, while section 64 is valid and leaves
// segment 5 as the fault. CTR takes half a block of IV: 8 bytes for K, 4 for the 8-byte ciphers.
const InitCase kInitCases[] = {
    {"CBC with a 12-byte IV", M, VL_CRYPT_MODE_CBC, 0, 0, 0, 12, false, VL_CRYPT_ERR_INVALID_ARGUMENT},
    {"CBC with two blocks of IV", M, VL_CRYPT_MODE_CBC, 0, 0, 0, 16, false, VL_CRYPT_OK},
    {"CTR Kuznyechik half-block IV", K, VL_CRYPT_MODE_CTR, 0, 0, 0, 8, false, VL_CRYPT_OK},
    {"CTR Kuznyechik full-block IV", K, VL_CRYPT_MODE_CTR, 0, 0, 0, 16, false, VL_CRYPT_ERR_INVALID_ARGUMENT},
    {"unknown mode 7", K, 7, 0, 0, 0, 16, false, VL_CRYPT_ERR_UNSUPPORTED_MODE},
    {"CNT with Kuznyechik", K, VL_CRYPT_MODE_CNT, 0, 0, 0, 8, false, VL_CRYPT_ERR_UNSUPPORTED_MODE},
    {"CNT with Magma", M, VL_CRYPT_MODE_CNT, 0, 0, 0, 8, false, VL_CRYPT_OK},
    {"CNT with a 16-byte IV", A, VL_CRYPT_MODE_CNT, 0, 0, 0, 16, false, VL_CRYPT_ERR_INVALID_ARGUMENT},
    {"ACPKM with CFB", K, VL_CRYPT_MODE_CFB, 2, 0, 0, 16, false, VL_CRYPT_ERR_INVALID_ARGUMENT},
    {"ACPKM with CTR on GOST 28147-89", Z, VL_CRYPT_MODE_CTR, 2, 0, 0, 4, false, VL_CRYPT_ERR_INVALID_ARGUMENT},
    {"ACPKM section not a block multiple", K, VL_CRYPT_MODE_CTR, 2, 40, 0, 8, false, VL_CRYPT_ERR_INVALID_ARGUMENT},
    {"ACPKM segment not a divisor", K, VL_CRYPT_MODE_CTR, 2, 64, 5, 8, false, VL_CRYPT_ERR_INVALID_ARGUMENT},
    {"meshing with section 512", A, VL_CRYPT_MODE_CFB, 0, 512, 0, 8, false, VL_CRYPT_ERR_INVALID_ARGUMENT},
    {"no meshing with any section", A, VL_CRYPT_MODE_CFB, 1, 512, 0, 8, false, VL_CRYPT_OK},
    {"GOST 28147-89 segment 4", A, VL_CRYPT_MODE_CFB, 0, 0, 4, 8, false, VL_CRYPT_ERR_INVALID_ARGUMENT},
    {"segment above the block", M, VL_CRYPT_MODE_CFB, 0, 0, 9, 8, false, VL_CRYPT_ERR_INVALID_ARGUMENT},
    {"IV above 64 bytes", K, VL_CRYPT_MODE_CBC, 0, 0, 0, 80, false, VL_CRYPT_ERR_INVALID_ARGUMENT},
    {"CFB without IV", K, VL_CRYPT_MODE_CFB, 0, 0, 0, 0, false, VL_CRYPT_ERR_INVALID_ARGUMENT},
    {"ECB without IV", K, VL_CRYPT_MODE_ECB, 0, 0, 0, 0, false, VL_CRYPT_OK},
    {"AAD with CBC", K, VL_CRYPT_MODE_CBC, 0, 0, 0, 16, true, VL_CRYPT_ERR_INVALID_ARGUMENT},
    {"MGM with AAD", K, VL_CRYPT_MODE_MGM, 0, 0, 0, 16, true, VL_CRYPT_OK},
    {"MGM with a short nonce", K, VL_CRYPT_MODE_MGM, 0, 0, 0, 8, false, VL_CRYPT_ERR_INVALID_ARGUMENT},
};

using CipherInit = CipherFixture;

// Each row gets a new context, so neither a success nor a refusal in one row can influence the
// next.
TEST_F(CipherInit, ParameterRulesGiveTheirCodes) {
    // 80 bytes cover the longest iv_len in the table. The fill byte 0x11 has its top bit clear,
    // which the MGM rows need because a nonce with that bit set is refused.
    Bytes iv(80, 0x11), aad(5, 0x22);
    for (const InitCase &t : kInitCases) {
        vl_crypt_cipher_ctx *cc = nullptr;
        ASSERT_EQ(vl_crypt_cipher_create(lib.get(), t.type, &cc), VL_CRYPT_OK);
        Bytes case_iv(iv.begin(), iv.begin() + static_cast<std::ptrdiff_t>(t.iv_len));
        vl_crypt_cipher_params p = params(t.mode, case_iv, t.meshing, t.section, t.segment);
        if (t.aad) {
            p.aad = aad.data();
            p.aad_len = 5;
        }
        EXPECT_EQ(vl_crypt_cipher_encrypt_init(cc, kKey.data(), 32, &p), t.expected) << t.what;
        vl_crypt_cipher_destroy(cc);
    }
}

// Each call spoils one argument and leaves the rest valid. The 16-byte key case still passes a
// 32-byte buffer, so it is the stated length alone that is refused.
TEST_F(CipherInit, NullArgumentsAndWrongKeyLength) {
    make(K);
    vl_crypt_cipher_params p = params(VL_CRYPT_MODE_ECB, {});
    EXPECT_EQ(vl_crypt_cipher_encrypt_init(nullptr, kKey.data(), 32, &p), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_cipher_encrypt_init(c, nullptr, 32, &p), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_cipher_encrypt_init(c, kKey.data(), 16, &p), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_cipher_encrypt_init(c, kKey.data(), 32, nullptr), VL_CRYPT_ERR_INVALID_ARGUMENT);
}

// The nonce has the full 16 bytes, so the length rule is met and only the top bit of the first
// byte, 0x80, can cause the refusal.
TEST_F(CipherInit, MgmNonceWithTopBitSetIsRefused) {
    make(K);
    Bytes nonce(16, 0x01);
    nonce[0] = 0x80;
    EXPECT_EQ(init(params(VL_CRYPT_MODE_MGM, nonce)), VL_CRYPT_ERR_INVALID_ARGUMENT);
}

// A failed re-initialisation must not leave a context that encrypts under a wiped key.
TEST_F(CipherInit, FailedReinitialisationLeavesNoUsableState) {
    make(K);
    Bytes iv(8, 0x5a), data(32, 0x33), out(32);
    // A successful init and a real encryption come first, so that there are loaded key shares and
    // a live state for the failing init to remove.
    ASSERT_EQ(init(params(VL_CRYPT_MODE_CTR, iv)), VL_CRYPT_OK);
    ASSERT_EQ(vl_crypt_cipher_encrypt(c, data.data(), out.data(), 32), VL_CRYPT_OK);
    EXPECT_EQ(init(params(7, iv)), VL_CRYPT_ERR_UNSUPPORTED_MODE);
    // State 0 is the uninitialised state; the data call below reports it as NOT_INITIALIZED rather
    // than continuing the earlier CTR stream.
    EXPECT_EQ(c->state, 0u);
    EXPECT_EQ(vl_crypt_cipher_encrypt(c, data.data(), out.data(), 32), VL_CRYPT_ERR_NOT_INITIALIZED);
    // The comparison spans the whole masked state structure, not just the key words, so any byte
    // left from the first key would fail it.
    std::uint8_t zero[sizeof(vlcrypt::KuznyechikMaskedState)] = {};
    EXPECT_EQ(std::memcmp(c->bstate, zero, sizeof zero), 0) << "key shares wiped";

    vl_crypt_mac_params mp{};
    mp.key_meshing = VL_CRYPT_MESHING_ACPKM_MASTER;
    // The MAC path is held to the same rule. The material comes in units of a 32-byte key plus one
    // 16-byte block, hence 48, and a refused mac_init must leave update refusing as well.
    mp.master_section_size = 40;  // not a multiple of 48
    EXPECT_EQ(vl_crypt_mac_init(c, kKey.data(), 32, &mp), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_mac_update(c, data.data(), 16), VL_CRYPT_ERR_NOT_INITIALIZED);
}

using CipherData = CipherFixture;

// The order of the calls matters: each one passes the checks already shown and trips the next. A
// null output on an uninitialised context gives INVALID_ARGUMENT, which proves that this check
// precedes the state check.
TEST_F(CipherData, ChecksRunInOrder) {
    make(M);
    Bytes data(24, 1), out(24);
    EXPECT_EQ(vl_crypt_cipher_encrypt(nullptr, data.data(), out.data(), 8), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_cipher_encrypt(c, data.data(), nullptr, 8), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_cipher_encrypt(c, data.data(), out.data(), 8), VL_CRYPT_ERR_NOT_INITIALIZED);
    ASSERT_EQ(init(params(VL_CRYPT_MODE_ECB, {})), VL_CRYPT_OK);
    // The direction is part of the state: a context set up for encryption refuses to decrypt as if
    // it had never been initialised.
    EXPECT_EQ(vl_crypt_cipher_decrypt(c, data.data(), out.data(), 8), VL_CRYPT_ERR_NOT_INITIALIZED);
    // 15 is not a multiple of the 8-byte block. ECB does not hold back the 7 bytes of the second
    // block but refuses the whole call.
    EXPECT_EQ(vl_crypt_cipher_encrypt(c, data.data(), out.data(), 15), VL_CRYPT_ERR_NOT_PADDED);
    // A null input is accepted only together with length 0; the next call shows the same pointer
    // refused for 8 bytes.
    EXPECT_EQ(vl_crypt_cipher_encrypt(c, nullptr, out.data(), 0), VL_CRYPT_OK);
    EXPECT_EQ(vl_crypt_cipher_encrypt(c, nullptr, out.data(), 8), VL_CRYPT_ERR_INVALID_ARGUMENT);
    // Identical pointers count as overlap too, so in-place work has to go through the in_place
    // functions. The next two calls shift one buffer by 8 bytes, so 16-byte ranges share 8 bytes,
    // once in each direction.
    EXPECT_EQ(vl_crypt_cipher_encrypt(c, data.data(), data.data(), 8), VL_CRYPT_ERR_OVERLAPPED_DATA);
    EXPECT_EQ(vl_crypt_cipher_encrypt(c, data.data(), data.data() + 8, 16), VL_CRYPT_ERR_OVERLAPPED_DATA);
    EXPECT_EQ(vl_crypt_cipher_encrypt(c, data.data() + 8, data.data(), 16), VL_CRYPT_ERR_OVERLAPPED_DATA);
    ASSERT_EQ(vl_crypt_cipher_encrypt(c, data.data(), out.data(), 24), VL_CRYPT_OK);
    // ECB carries nothing from call to call, so encrypting the same 24 bytes again must give what
    // out already holds. From here on data contains ciphertext.
    ASSERT_EQ(vl_crypt_cipher_encrypt_in_place(c, data.data(), 24), VL_CRYPT_OK);
    EXPECT_EQ(data, out);
    // Clearing returns the context to the uninitialised state without destroying it; both the
    // two-buffer and the in-place call must notice.
    vl_crypt_cipher_clear(c);
    EXPECT_EQ(vl_crypt_cipher_encrypt(c, data.data(), out.data(), 8), VL_CRYPT_ERR_NOT_INITIALIZED);
    EXPECT_EQ(vl_crypt_cipher_encrypt_in_place(c, data.data(), 8), VL_CRYPT_ERR_NOT_INITIALIZED);
}

// Several blocks are processed together (CFB decryption reads ciphertext
// blocks ahead); in place, every input block must be read before its output
// overwrites it.
TEST_F(CipherData, InPlaceMatchesOutOfPlaceInEveryMode) {
    struct Case {
        int type, mode;
        std::size_t iv_len;
    };
    // Each row pairs a cipher and mode with an IV length that init accepts: none for ECB, half a
    // block for CTR and one block for the others.
    const Case cases[] = {{M, VL_CRYPT_MODE_ECB, 0},  {M, VL_CRYPT_MODE_CBC, 8}, {M, VL_CRYPT_MODE_CFB, 8},
                          {M, VL_CRYPT_MODE_OFB, 8},  {M, VL_CRYPT_MODE_CTR, 4}, {Z, VL_CRYPT_MODE_CFB, 8},
                          {Z, VL_CRYPT_MODE_CNT, 8},  {K, VL_CRYPT_MODE_ECB, 0}, {K, VL_CRYPT_MODE_CFB, 16},
                          {K, VL_CRYPT_MODE_CTR, 8}};
    for (const Case &tc : cases)
        for (bool decrypt : {false, true}) {
            // make overwrites c, so the previous context is released first. Setting c to null
            // keeps TearDown from destroying it again if the next creation fails.
            vl_crypt_cipher_destroy(c);
            c = nullptr;
            make(tc.type);
            std::size_t n = tc.type == K ? 16 : 8;
            // 13 blocks: three groups of four and one left over, across a meshing section.
            bool whole_blocks = tc.mode == VL_CRYPT_MODE_ECB || tc.mode == VL_CRYPT_MODE_CBC;
            // 1024 bytes are a whole number of blocks for either size. 1030 leaves 6 bytes of a
            // block used, so in the stream modes the second call starts inside a block and, with
            // 13 * n + 5 bytes, also ends inside one.
            std::size_t first = whole_blocks ? 1024 : 1030, len = whole_blocks ? 13 * n : 13 * n + 5;
            // Decryption runs on the same counting bytes, which are no real ciphertext. That is
            // enough here, since the two call forms are compared with each other and not with a
            // known plaintext.
            Bytes iv(tc.iv_len, 0x24), data = countingBytes(first + len), out(data.size()), buf = data;
            vl_crypt_cipher_params p = params(tc.mode, iv);
            ASSERT_EQ(init(p, decrypt), VL_CRYPT_OK);
            auto call = decrypt ? vl_crypt_cipher_decrypt : vl_crypt_cipher_encrypt;
            auto call_in_place = decrypt ? vl_crypt_cipher_decrypt_in_place : vl_crypt_cipher_encrypt_in_place;
            ASSERT_EQ(call(c, data.data(), out.data(), first), VL_CRYPT_OK);
            ASSERT_EQ(call(c, data.data() + first, out.data() + first, len), VL_CRYPT_OK);
            // Initialising again with the same parameters restarts the stream, so the in-place
            // pass begins from the same key and IV as the first pass.
            ASSERT_EQ(init(p, decrypt), VL_CRYPT_OK);
            ASSERT_EQ(call_in_place(c, buf.data(), first), VL_CRYPT_OK);
            ASSERT_EQ(call_in_place(c, buf.data() + first, len), VL_CRYPT_OK);
            EXPECT_EQ(toHex(buf), toHex(out)) << "type " << tc.type << " mode " << tc.mode << " decrypt " << decrypt;
        }
}

// The key changes exactly after byte 1024, whatever the call sizes.
TEST_F(CipherData, CfbMeshingIsIndependentOfCallSizes) {
    LibraryContext l;
    // 1025 bytes are one full section of 1024 and a single byte, the shortest input on which the
    // changed key can show.
    Bytes key = countingBytes(32), iv = fromHex("0123456789abcdef"), pt = countingBytes(1025);
    CipherSpec meshed{Z, VL_CRYPT_MODE_CFB}, plain{Z, VL_CRYPT_MODE_CFB, VL_CRYPT_MESHING_NONE};
    Bytes one = runCipher(l.get(), meshed, key, iv, pt, false);
    // Calls of 1000 and 25 bytes put the section end inside the second call, 24 bytes in, so the
    // implementation has to split that call itself.
    Bytes parts = runCipher(l.get(), meshed, key, iv, pt, false, 1000);
    Bytes unmeshed = runCipher(l.get(), plain, key, iv, pt, false);
    EXPECT_EQ(one, parts);
    EXPECT_TRUE(std::equal(one.begin(), one.begin() + 1024, unmeshed.begin()));
    // One differing byte is enough and cannot fail by chance from run to run, because key, IV and
    // plaintext are fixed.
    EXPECT_NE(one[1024], unmeshed[1024]);
}

TEST_F(CipherData, DuplicateContinuesTheSameStream) {
    make(K);
    Bytes iv(8, 7), data = countingBytes(100), a(100), b(100);
    // Sections of 32 bytes hold two blocks. Stopping after 37 bytes leaves the stream in its
    // second section, 5 bytes into a block, so the copy must take over the changed key, the
    // counter and the unused gamma.
    ASSERT_EQ(init(params(VL_CRYPT_MODE_CTR, iv, VL_CRYPT_MESHING_ACPKM, 32)), VL_CRYPT_OK);
    ASSERT_EQ(vl_crypt_cipher_encrypt(c, data.data(), a.data(), 37), VL_CRYPT_OK);
    vl_crypt_cipher_ctx *copy = nullptr;
    EXPECT_EQ(vl_crypt_cipher_dup(c, nullptr), VL_CRYPT_ERR_INVALID_ARGUMENT);
    // The target pointer must not already hold the source context. It is set back to null before
    // the call that has to succeed.
    copy = c;
    EXPECT_EQ(vl_crypt_cipher_dup(c, &copy), VL_CRYPT_ERR_INVALID_ARGUMENT);
    copy = nullptr;
    ASSERT_EQ(vl_crypt_cipher_dup(c, &copy), VL_CRYPT_OK);
    ASSERT_EQ(vl_crypt_cipher_encrypt(c, data.data() + 37, a.data() + 37, 63), VL_CRYPT_OK);
    ASSERT_EQ(vl_crypt_cipher_encrypt(copy, data.data() + 37, b.data() + 37, 63), VL_CRYPT_OK);
    // Only the bytes from 37 on are compared, because b never received the first part of the
    // stream.
    EXPECT_TRUE(std::equal(a.begin() + 37, a.end(), b.begin() + 37));
    vl_crypt_cipher_destroy(copy);
}

// Masks are refreshed at the initial load and at every eighth re-keying.
TEST_F(CipherData, MasksRefreshOnEveryEighthKeyLoad) {
    make(K);
    Bytes iv(8, 1), data(16 * 10), out(16 * 10);
    // Read after the context was created, so the differences below count only what init and
    // encryption draw from the generator.
    std::uint32_t before = lib.get()->drbg.reseed_counter;
    // A section of 16 bytes is a single block, so each of the ten blocks encrypted below brings
    // one re-keying.
    ASSERT_EQ(init(params(VL_CRYPT_MODE_CTR, iv, VL_CRYPT_MESHING_ACPKM, 16)), VL_CRYPT_OK);
    EXPECT_EQ(lib.get()->drbg.reseed_counter - before, 2u);  // 160 + 128 bytes
    ASSERT_EQ(vl_crypt_cipher_encrypt(c, data.data(), out.data(), data.size()), VL_CRYPT_OK);
    // Ten re-keyings load at counters 0..9: refreshes at 0 and 8.
    EXPECT_EQ(c->rekey_counter, 10u);
    // Two requests come from init and two from each of the two refreshes: 2 + 2 * 2 = 6. A refresh
    // at every re-keying would give a much larger number.
    EXPECT_EQ(lib.get()->drbg.reseed_counter - before, 6u);
}

// Results do not depend on the masks or on the selector bits.
TEST_F(CipherData, GostResultsIgnoreSelectorPatternsAndSurviveAWipe) {
    make(Z);
    Bytes key = fromHex("ccddeeff8899aabb4455667700112233f3f2f1f0f7f6f5f4fbfaf9f8fffefdfc");
    Bytes pt = fromHex("1032547698badcfe");
    vl_crypt_cipher_params p = params(VL_CRYPT_MODE_ECB, {});
    // The pointer is taken once and used in every round, which relies on init and clear keeping
    // the state at the same address.
    auto *s = static_cast<vlcrypt::GostMaskedState *>(c->bstate);
    for (std::uint32_t pattern : {0x00000000u, 0xffffffffu, 0xaaaaaaaau, 0x12345678u}) {
        ASSERT_EQ(vl_crypt_cipher_encrypt_init(c, key.data(), 32, &p), VL_CRYPT_OK);
        // Every selector word is all zeros or all ones, chosen by bit j of the pattern; a set bit
        // gives zero. For 0x12345678 the low digit is binary 1000, so words 0 to 2 are all ones
        // and word 3 is zero.
        for (int j = 0; j < 32; ++j) s->selector[j] = (pattern >> j & 1) ? 0u : 0xffffffffu;
        // init has already loaded the key under selectors of its own, so the key is loaded once
        // more after the pattern has been written.
        c->ops->load_key(c->bstate, c->owner, key.data(), false);
        std::uint8_t ct[8];
        ASSERT_EQ(vl_crypt_cipher_encrypt(c, pt.data(), ct, 8), VL_CRYPT_OK);
        // The expected block is a constant, so the four patterns are held to the right answer and
        // not merely to one another.
        EXPECT_EQ(toHex(ct, 8), "3dcad8c2e501e94e") << std::hex << pattern;
        vl_crypt_cipher_clear(c);  // the S-box tables stay for the next key
    }
}

TEST_F(CipherData, Gost89ZAndMagmaDifferOnlyInByteOrder) {
    LibraryContext l;
    Bytes magma_key = fromHex("ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    Bytes block = fromHex("fedcba9876543210");
    Bytes gost_key = magma_key;
    // Reverses the bytes inside each 4-byte key word but keeps the order of the words: ffeeddcc
    // becomes ccddeeff. The data block, in contrast, is reversed as a whole 8 bytes.
    for (std::size_t i = 0; i < 32; i += 4) std::reverse(gost_key.begin() + i, gost_key.begin() + i + 4);
    Bytes magma = runCipher(l.get(), {M, VL_CRYPT_MODE_ECB}, magma_key, {}, block, false);
    // Without the conversion the results must differ; otherwise the equality below would say
    // nothing about byte order.
    EXPECT_NE(magma, runCipher(l.get(), {Z, VL_CRYPT_MODE_ECB}, magma_key, {}, block, false));
    Bytes gost = runCipher(l.get(), {Z, VL_CRYPT_MODE_ECB}, gost_key, {}, vltest::reversed(block), false);
    EXPECT_EQ(vltest::reversed(gost), magma);
}

// iv tells whether a pointer is passed and iv_len is set separately, so a row can state a length
// of 8 with no IV behind it.
struct MacInitCase {
    const char *what;
    int type;
    int meshing;
    std::uint32_t section;
    std::uint32_t master_section;
    std::size_t iv_len;
    bool iv;
    int expected;
};

// Master material comes in units of a 32-byte key plus a block, 40 bytes for the 8-byte ciphers:
// 80 is two units and 64 is none. The row with section 12 uses a valid 80, so only the section can
// be at fault, and the GOST 28147-89 row uses a valid 40, which leaves the cipher as the reason.
const MacInitCase kMacInitCases[] = {
    {"ACPKM is not a MAC scheme", K, VL_CRYPT_MESHING_ACPKM, 0, 0, 0, false, VL_CRYPT_ERR_INVALID_ARGUMENT},
    {"unknown meshing 4", M, 4, 0, 0, 0, false, VL_CRYPT_ERR_INVALID_ARGUMENT},
    {"ACPKM-Master on GOST 28147-89", A, VL_CRYPT_MESHING_ACPKM_MASTER, 0, 40, 0, false, VL_CRYPT_ERR_INVALID_ARGUMENT},
    {"ACPKM-Master section not a block multiple", M, VL_CRYPT_MESHING_ACPKM_MASTER, 12, 80, 0, false,
     VL_CRYPT_ERR_INVALID_ARGUMENT},
    {"ACPKM-Master material not a multiple of 40", M, VL_CRYPT_MESHING_ACPKM_MASTER, 16, 64, 0, false,
     VL_CRYPT_ERR_INVALID_ARGUMENT},
    {"ACPKM-Master Magma", M, VL_CRYPT_MESHING_ACPKM_MASTER, 16, 80, 0, false, VL_CRYPT_OK},
    {"GOST 28147-89 meshing with section 512", A, VL_CRYPT_MESHING_DEFAULT, 512, 0, 0, false,
     VL_CRYPT_ERR_INVALID_ARGUMENT},
    {"GOST 28147-89 no meshing with section 512", A, VL_CRYPT_MESHING_NONE, 512, 0, 0, false, VL_CRYPT_OK},
    {"GOST 28147-89 IV of 4 bytes", A, VL_CRYPT_MESHING_DEFAULT, 0, 0, 4, true, VL_CRYPT_ERR_INVALID_ARGUMENT},
    {"GOST 28147-89 IV length without IV", A, VL_CRYPT_MESHING_DEFAULT, 0, 0, 8, false, VL_CRYPT_ERR_INVALID_ARGUMENT},
    {"GOST 28147-89 IV of 8 bytes", A, VL_CRYPT_MESHING_DEFAULT, 1024, 0, 8, true, VL_CRYPT_OK},
    {"OMAC ignores the IV fields", K, VL_CRYPT_MESHING_DEFAULT, 0, 0, 4, true, VL_CRYPT_OK},
};

using MacInit = CipherFixture;

// As with the cipher table, every row runs on a context of its own and goes through mac_init only.
TEST_F(MacInit, ParameterRulesGiveTheirCodes) {
    Bytes iv(8, 0x42);
    for (const MacInitCase &t : kMacInitCases) {
        vl_crypt_cipher_ctx *cc = nullptr;
        ASSERT_EQ(vl_crypt_cipher_create(lib.get(), t.type, &cc), VL_CRYPT_OK);
        vl_crypt_mac_params p{};
        p.key_meshing = static_cast<std::uint32_t>(t.meshing);
        p.section_size = t.section;
        p.master_section_size = t.master_section;
        p.iv = t.iv ? iv.data() : nullptr;
        p.iv_len = static_cast<std::uint32_t>(t.iv_len);
        EXPECT_EQ(vl_crypt_mac_init(cc, kKey.data(), 32, &p), t.expected) << t.what;
        vl_crypt_cipher_destroy(cc);
    }
}

TEST_F(MacInit, UpdateAndFinalChecksRunInOrder) {
    make(M);
    vl_crypt_mac_params p{};
    Bytes msg(8, 1);
    std::uint8_t out[8];
    size_t len = 8;
    EXPECT_EQ(vl_crypt_mac_init(nullptr, kKey.data(), 32, &p), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_mac_init(c, nullptr, 32, &p), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_mac_init(c, kKey.data(), 31, &p), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_mac_init(c, kKey.data(), 32, nullptr), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_mac_update(nullptr, msg.data(), 8), VL_CRYPT_ERR_INVALID_ARGUMENT);
    // Here the state is checked before the data pointer, so a null message on an uninitialised
    // context reports NOT_INITIALIZED. The same call after init, further down, reports the
    // argument.
    EXPECT_EQ(vl_crypt_mac_update(c, nullptr, 8), VL_CRYPT_ERR_NOT_INITIALIZED);
    // A missing length pointer is reported ahead of the missing initialisation; with a valid one
    // the next call gets as far as the state check.
    EXPECT_EQ(vl_crypt_mac_final(c, nullptr, nullptr), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_mac_final(c, out, &len), VL_CRYPT_ERR_NOT_INITIALIZED);
    ASSERT_EQ(vl_crypt_mac_init(c, kKey.data(), 32, &p), VL_CRYPT_OK);
    EXPECT_EQ(vl_crypt_mac_update(c, nullptr, 0), VL_CRYPT_OK);
    EXPECT_EQ(vl_crypt_mac_update(c, nullptr, 8), VL_CRYPT_ERR_INVALID_ARGUMENT);
    // A context set up for MAC serves no data calls, and the reverse.
    EXPECT_EQ(vl_crypt_cipher_encrypt(c, msg.data(), out, 8), VL_CRYPT_ERR_NOT_INITIALIZED);
    ASSERT_EQ(vl_crypt_mac_update(c, msg.data(), 8), VL_CRYPT_OK);
    ASSERT_EQ(vl_crypt_mac_final(c, out, &len), VL_CRYPT_OK);
    // The refused calls since init must leave no trace: the result has to equal the MAC of the 8
    // message bytes alone.
    EXPECT_EQ(toHex(out, 8), toHex(runMac(lib.get(), {M}, kKey, {}, msg, 8)));
}

// The copy of an OMAC-ACPKM context has a key stream of its own: both finish
// with the MAC of the whole message, whichever goes first.
TEST_F(MacInit, DuplicateOfOmacAcpkmFinishesOnItsOwn) {
    make(K);
    vl_crypt_mac_params p{};
    p.key_meshing = VL_CRYPT_MESHING_ACPKM_MASTER;
    // Sections of 32 bytes use 48 bytes of key material each, so a master section of 96 serves two
    // of them. The 200-byte message spans seven sections, which makes the master key change as
    // well.
    p.section_size = 32;
    p.master_section_size = 96;
    Bytes msg = countingBytes(200);
    Bytes want = runMac(lib.get(), {K, VL_CRYPT_MESHING_ACPKM_MASTER, 32, 96}, kKey, {}, msg, 16);
    ASSERT_EQ(vl_crypt_mac_init(c, kKey.data(), 32, &p), VL_CRYPT_OK);
    // 70 bytes end 6 bytes into the third section, so the copy is taken with a partly filled block
    // and a key stream already in use.
    ASSERT_EQ(vl_crypt_mac_update(c, msg.data(), 70), VL_CRYPT_OK);
    vl_crypt_cipher_ctx *copy = nullptr;
    ASSERT_EQ(vl_crypt_cipher_dup(c, &copy), VL_CRYPT_OK);
    std::uint8_t a[16], b[16];
    size_t la = 16, lb = 16;
    ASSERT_EQ(vl_crypt_mac_update(c, msg.data() + 70, 130), VL_CRYPT_OK);
    ASSERT_EQ(vl_crypt_mac_final(c, a, &la), VL_CRYPT_OK);
    // The original is destroyed before the copy continues, so a copy that still pointed into its
    // memory would be caught here.
    vl_crypt_cipher_destroy(c);
    c = nullptr;
    ASSERT_EQ(vl_crypt_mac_update(copy, msg.data() + 70, 130), VL_CRYPT_OK);
    ASSERT_EQ(vl_crypt_mac_final(copy, b, &lb), VL_CRYPT_OK);
    vl_crypt_cipher_destroy(copy);
    EXPECT_EQ(toHex(a, 16), toHex(want));
    EXPECT_EQ(toHex(b, 16), toHex(want));
}

using MacFinal = CipherFixture;

TEST_F(MacFinal, OutputLengthRulesAndStateMachine) {
    make(K);
    vl_crypt_mac_params mp{};
    Bytes msg = countingBytes(16);
    std::uint8_t out[32];
    size_t len = 0;
    EXPECT_EQ(vl_crypt_mac_final(c, out, &len), VL_CRYPT_ERR_NOT_INITIALIZED);
    ASSERT_EQ(vl_crypt_mac_init(c, kKey.data(), 32, &mp), VL_CRYPT_OK);
    ASSERT_EQ(vl_crypt_mac_update(c, msg.data(), 16), VL_CRYPT_OK);
    // A null output only asks for the length and does not finish the MAC, as the calls that follow
    // on the same context show.
    EXPECT_EQ(vl_crypt_mac_final(c, nullptr, &len), VL_CRYPT_OK);
    EXPECT_EQ(len, 16u);
    len = 0;
    // Too small a buffer is refused, but the needed size is still written to len and the context
    // stays usable, so the caller can retry without sending the message again.
    EXPECT_EQ(vl_crypt_mac_final(c, out, &len), VL_CRYPT_ERR_INVALID_LENGTH);
    EXPECT_EQ(len, 16u);
    len = 32;
    // With 32 bytes offered the call succeeds and reduces len to the 16 actually produced. It also
    // ends the computation, so a further update needs a new init.
    ASSERT_EQ(vl_crypt_mac_final(c, out, &len), VL_CRYPT_OK);
    EXPECT_EQ(len, 16u);
    EXPECT_EQ(vl_crypt_mac_update(c, msg.data(), 16), VL_CRYPT_ERR_NOT_INITIALIZED);

    // A shorter MAC is the beginning of the full one, so 4 requested bytes equal the first 4 of
    // the 16.
    Bytes four = runMac(lib.get(), {K}, kKey, {}, msg, 4);
    EXPECT_EQ(toHex(four), toHex(out, 4));
}

TEST_F(MacFinal, GostMacIvIsTheInitialState) {
    LibraryContext l;
    Bytes key = countingBytes(32), iv = fromHex("0102030405060708");
    // With an empty message no block is processed, so the IV comes out unchanged as the MAC. This
    // makes the starting state directly visible.
    EXPECT_EQ(toHex(runMac(l.get(), {A}, key, iv, {}, 8)), "0102030405060708");
    EXPECT_NE(runMac(l.get(), {A}, key, iv, countingBytes(9), 4), runMac(l.get(), {A}, key, {}, countingBytes(9), 4));
}

// The wrap functions take the library context directly, so no cipher context is needed. The UKM
// has 16 bytes; tests that want the usual 8 pass its first half.
struct KeyWrapFixture : ::testing::Test {
    LibraryContext lib;
    Bytes kek = countingBytes(32), cek = fromHex("76349ba2907d81428f8f1bc06091a2b5bb424d709bb3d1eb47daaf7f47cd3703");
    Bytes ukm = fromHex("882676dc2ccd53e3a1a2a3a4a5a6a7a8");
};

TEST_F(KeyWrapFixture, AnyFlippedBitFailsWithZeroedOutput) {
    vl_crypt_wrapped_key w{};
    ASSERT_EQ(vl_crypt_key_wrap_diversified(lib.get(), A, kek.data(), 32, cek.data(), 32, ukm.data(), 8, &w), VL_CRYPT_OK);
    std::uint8_t out[32];
    ASSERT_EQ(vl_crypt_key_unwrap_diversified(lib.get(), A, kek.data(), 32, &w, out, 32), VL_CRYPT_OK);
    EXPECT_EQ(toHex(out, 32), toHex(cek));
    // The fields are the encrypted key, the MAC and the UKM in turn. Each round starts from a
    // fresh copy of the good record, so exactly one bit is wrong at a time.
    for (std::size_t field = 0; field < 3; ++field) {
        vl_crypt_wrapped_key bad = w;
        std::uint8_t *target = field == 0 ? bad.encrypted_key + 5 : field == 1 ? bad.mac + 2 : bad.ukm + 3;
        *target ^= 0x10;
        // The buffer still holds the right key or zeros from the round before. Filling it with
        // 0xee proves that the failing call itself writes the zeros.
        std::memset(out, 0xee, sizeof out);
        EXPECT_EQ(vl_crypt_key_unwrap_diversified(lib.get(), A, kek.data(), 32, &bad, out, 32), VL_CRYPT_ERR_INVALID_KEY);
        EXPECT_EQ(toHex(out, 32), std::string(64, '0')) << "field " << field;
    }
}

TEST_F(KeyWrapFixture, LongUkmIsStoredWholeButOnlyEightBytesEnterTheMac) {
    vl_crypt_wrapped_key longer{}, shorter{};
    ASSERT_EQ(vl_crypt_key_wrap(lib.get(), A, kek.data(), 32, cek.data(), 32, ukm.data(), 16, &longer), VL_CRYPT_OK);
    ASSERT_EQ(vl_crypt_key_wrap(lib.get(), A, kek.data(), 32, cek.data(), 32, ukm.data(), 8, &shorter), VL_CRYPT_OK);
    EXPECT_EQ(longer.ukm_len, 16u);
    EXPECT_EQ(toHex(longer.ukm, 16), toHex(ukm));
    // Both UKMs share their first 8 bytes, so equal MACs show that the other 8 do not take part,
    // although the record keeps them.
    EXPECT_EQ(toHex(longer.mac, 4), toHex(shorter.mac, 4));
}

// A caller may build the record in place: the content key and the UKM already
// sit in it when it is wrapped, and the key is unwrapped over the record.
TEST_F(KeyWrapFixture, WrapsAndUnwrapsInsideTheRecord) {
    for (bool diversified : {false, true}) {
        auto wrap = diversified ? vl_crypt_key_wrap_diversified : vl_crypt_key_wrap;
        auto unwrap = diversified ? vl_crypt_key_unwrap_diversified : vl_crypt_key_unwrap;
        vl_crypt_wrapped_key apart{}, inside{};
        ASSERT_EQ(wrap(lib.get(), A, kek.data(), 32, cek.data(), 32, ukm.data(), 8, &apart), VL_CRYPT_OK);
        std::memcpy(inside.encrypted_key, cek.data(), 32);
        std::memcpy(inside.ukm, ukm.data(), 8);
        // The content key and the UKM are read from the very record being written, so wrap has to
        // finish with its inputs before it overwrites them.
        ASSERT_EQ(wrap(lib.get(), A, kek.data(), 32, inside.encrypted_key, 32, inside.ukm, 8, &inside), VL_CRYPT_OK);
        // The fields are compared one by one. All 16 UKM bytes are included although 8 were given:
        // both records start zeroed, so the unused half must match too.
        EXPECT_EQ(toHex(inside.ukm, 16) + toHex(inside.encrypted_key, 32) + toHex(inside.mac, 4),
                  toHex(apart.ukm, 16) + toHex(apart.encrypted_key, 32) + toHex(apart.mac, 4))
            << "diversified " << diversified;
        // The output is the encrypted_key field itself, so the plain key replaces the ciphertext
        // that unwrap has just read.
        ASSERT_EQ(unwrap(lib.get(), A, kek.data(), 32, &inside, inside.encrypted_key, 32), VL_CRYPT_OK);
        EXPECT_EQ(toHex(inside.encrypted_key, 32), toHex(cek)) << "diversified " << diversified;
    }
}

TEST_F(KeyWrapFixture, RefusesOtherCiphersLengthsAndVerificationOnlyContexts) {
    vl_crypt_wrapped_key w{};
    std::uint8_t out[32];
    for (int type : {M, K, 21})
        EXPECT_EQ(vl_crypt_key_wrap(lib.get(), type, kek.data(), 32, cek.data(), 32, ukm.data(), 8, &w),
                  VL_CRYPT_ERR_BAD_ALG) << type;
    EXPECT_EQ(vl_crypt_key_wrap(lib.get(), A, kek.data(), 31, cek.data(), 32, ukm.data(), 8, &w), VL_CRYPT_ERR_INVALID_LENGTH);
    EXPECT_EQ(vl_crypt_key_wrap(lib.get(), A, kek.data(), 32, cek.data(), 32, ukm.data(), 7, &w), VL_CRYPT_ERR_INVALID_LENGTH);
    EXPECT_EQ(vl_crypt_key_wrap(lib.get(), A, kek.data(), 32, cek.data(), 32, nullptr, 8, &w), VL_CRYPT_ERR_INVALID_ARGUMENT);
    // The diversified form accepts exactly 8 bytes of UKM, while the plain form accepted both 8
    // and 16 in the tests above.
    EXPECT_EQ(vl_crypt_key_wrap_diversified(lib.get(), A, kek.data(), 32, cek.data(), 32, ukm.data(), 9, &w),
              VL_CRYPT_ERR_INVALID_LENGTH);
    // A valid record is made first, so the unwrap calls below can fail only through the one
    // argument each of them changes.
    ASSERT_EQ(vl_crypt_key_wrap(lib.get(), A, kek.data(), 32, cek.data(), 32, ukm.data(), 8, &w), VL_CRYPT_OK);
    EXPECT_EQ(vl_crypt_key_unwrap(lib.get(), A, kek.data(), 32, &w, out, 31), VL_CRYPT_ERR_INVALID_LENGTH);
    EXPECT_EQ(vl_crypt_key_unwrap(lib.get(), A, kek.data(), 32, nullptr, out, 32), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_key_unwrap(lib.get(), K, kek.data(), 32, &w, out, 32), VL_CRYPT_ERR_BAD_ALG);
    EXPECT_EQ(vl_crypt_key_unwrap(lib.get(), A, kek.data(), 16, &w, out, 32), VL_CRYPT_ERR_INVALID_LENGTH);
    // Diversification changes the key in place, so it works on a copy and the untouched kek serves
    // for comparison afterwards.
    Bytes kek_copy = kek;
    EXPECT_EQ(vl_crypt_kek_diversify(lib.get(), A, kek_copy.data(), 32, nullptr, 8), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_kek_diversify(lib.get(), M, kek_copy.data(), 32, ukm.data(), 8), VL_CRYPT_ERR_BAD_ALG);
    EXPECT_EQ(vl_crypt_kek_diversify(lib.get(), A, kek_copy.data(), 32, ukm.data(), 16), VL_CRYPT_ERR_INVALID_LENGTH);
    EXPECT_EQ(kek_copy, kek) << "a refused diversification leaves the key alone";
    w.ukm_len = 16;  // the diversified variant takes 8 bytes only
    EXPECT_EQ(vl_crypt_key_unwrap_diversified(lib.get(), A, kek.data(), 32, &w, out, 32), VL_CRYPT_ERR_INVALID_LENGTH);
    // One byte more than the longest UKM that wrap accepted. The length comes from the record, so
    // unwrap has to check it before using it.
    w.ukm_len = 17;
    EXPECT_EQ(vl_crypt_key_unwrap(lib.get(), A, kek.data(), 32, &w, out, 32), VL_CRYPT_ERR_INVALID_LENGTH);

    vl_crypt_ctx *verify_only = nullptr;
    vl_crypt_config cfg{nullptr, nullptr};
    ASSERT_EQ(vl_crypt_create(&cfg, &verify_only), VL_CRYPT_OK);
    EXPECT_EQ(vl_crypt_key_wrap(verify_only, A, kek.data(), 32, cek.data(), 32, ukm.data(), 8, &w),
              VL_CRYPT_ERR_RNG_NOT_INITIALIZED);
    vl_crypt_destroy(verify_only);
}

}  // namespace
