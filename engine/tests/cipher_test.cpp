// The engine's GOST ciphers through OpenSSL's EVP interface: the table and
// names, known answers, updates in pieces, copies, controls, ASN.1 cipher
// parameters, and what a context does when it is set up again mid-stream.
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include "engine/crypter/crypter.h"
#include "engine/err.h"
#include "engine/tests/cipher_support.h"
#include "engine/vl_engine.h"

VL_ENGINE_TEST_ENVIRONMENT();

namespace {

using vlengtest::Bytes;
using vlengtest::CipherCtx;
using vlengtest::CipherJob;
using vlengtest::hadError;
using vltest::fromHex;

// What a cipher should report about itself. A block of 1 marks a stream mode, an iv of 0 a mode
// without one, and padding also picks the rows for the padding test.
struct Row {
    int nid;
    const char *name;  // OpenSSL's short name
    int block;
    int iv;
    unsigned long mode;
    bool padding;
};

// The order matters: the callback test compares the engine's NID list with these rows index by
// index. A new cipher has to be added at the same position here, and the count of 15 there changed
// with it.
const Row kRows[] = {
    {NID_id_Gost28147_89, "gost89", 1, 8, EVP_CIPH_CFB_MODE, false},
    {NID_gost89_cnt, "gost89-cnt", 1, 8, EVP_CIPH_OFB_MODE, false},
    {NID_gost89_cnt_12, "gost89-cnt-12", 1, 8, EVP_CIPH_OFB_MODE, false},
    {NID_gost89_cbc, "gost89-cbc", 8, 8, EVP_CIPH_CBC_MODE, true},
    {NID_gost89_ecb, "gost89-ecb", 8, 0, EVP_CIPH_ECB_MODE, true},
    {NID_kuznyechik_ecb, "kuznyechik-ecb", 16, 0, EVP_CIPH_ECB_MODE, true},
    {NID_kuznyechik_cbc, "kuznyechik-cbc", 16, 16, EVP_CIPH_CBC_MODE, true},
    {NID_kuznyechik_ofb, "kuznyechik-ofb", 1, 16, EVP_CIPH_OFB_MODE, false},
    {NID_kuznyechik_cfb, "kuznyechik-cfb", 1, 16, EVP_CIPH_CFB_MODE, false},
    {NID_kuznyechik_ctr, "kuznyechik-ctr", 1, 8, EVP_CIPH_CTR_MODE, false},
    {NID_magma_ecb, "magma-ecb", 8, 0, EVP_CIPH_ECB_MODE, true},
    {NID_magma_cbc, "magma-cbc", 8, 8, EVP_CIPH_CBC_MODE, true},
    {NID_magma_ofb, "magma-ofb", 1, 8, EVP_CIPH_OFB_MODE, false},
    {NID_magma_cfb, "magma-cfb", 1, 8, EVP_CIPH_CFB_MODE, false},
    {NID_magma_ctr, "magma-ctr", 1, 4, EVP_CIPH_CTR_MODE, false},
};

// 32 bytes, the key length that each row is checked for.
const Bytes kKey = fromHex("8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef");

// Asks the engine directly, not OpenSSL's name table, so tests can compare this pointer with what
// a lookup by name returns.
const EVP_CIPHER *ours(int nid) { return ENGINE_get_cipher(vl_eng_get0_engine(), nid); }

// Seed 7 gives a row the same IV in each test; another seed gives a different one, as 99 does in
// the new-IV test. For the ECB rows the result is empty, and startCipher then passes a null IV.
Bytes ivFor(const Row &row, unsigned seed = 7) { return vlengtest::patternBytes(static_cast<size_t>(row.iv), seed); }

// Padding stays off, as CipherJob sets it, so data for the block modes must be a multiple of the
// block size unless the test turns padding on.
CipherJob jobFor(const Row &row, bool encrypt = true) {
    CipherJob job;
    job.cipher = ours(row.nid);
    job.key = kKey;
    job.iv = ivFor(row);
    job.encrypt = encrypt;
    return job;
}

// A length every row takes without padding: a multiple of both block sizes.
constexpr size_t kWhole = 3008;

// A failed run is recorded with the cipher's name but doesn't stop the test. The empty result then
// usually fails the caller's comparison as well.
Bytes run(const CipherJob &job, const Bytes &in) {
    std::optional<Bytes> out = vlengtest::runCipher(job, in);
    EXPECT_TRUE(out.has_value()) << OBJ_nid2sn(EVP_CIPHER_nid(job.cipher));
    return out.value_or(Bytes{});
}

class CipherTest : public vlengtest::EmptyErrorQueueTest {};

// Checks the static description of each cipher, without creating a context.
TEST_F(CipherTest, EveryRowHasItsPropertiesAndNames) {
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        const EVP_CIPHER *c = ours(row.nid);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(EVP_CIPHER_key_length(c), 32);
        EXPECT_EQ(EVP_CIPHER_block_size(c), row.block);
        EXPECT_EQ(EVP_CIPHER_iv_length(c), row.iv);
        EXPECT_EQ(EVP_CIPHER_mode(c), static_cast<int>(row.mode));
        const unsigned long flags = EVP_CIPHER_flags(c);
        // These flags route work to the engine's own callbacks: init is called even when no key is
        // given, the engine handles the IV itself, and creating or copying a context goes through
        // the control callback. The tests on repeated set-up and on copies depend on this.
        const unsigned long always = EVP_CIPH_CUSTOM_IV | EVP_CIPH_ALWAYS_CALL_INIT | EVP_CIPH_CTRL_INIT |
                                     EVP_CIPH_CUSTOM_COPY;
        EXPECT_EQ(flags & always, always);
        // NO_PADDING must be set exactly on the stream modes, where a block of 1 leaves nothing to
        // pad.
        EXPECT_EQ((flags & EVP_CIPH_NO_PADDING) != 0, !row.padding);
        // OpenSSL's names, the NID and the engine's object agree.
        EXPECT_EQ(EVP_get_cipherbyname(row.name), c);
        EXPECT_EQ(EVP_get_cipherbynid(row.nid), c);
    }
    // Kuznyechik is registered under its own name, not under the translated one.
    EXPECT_EQ(EVP_get_cipherbyname("grasshopper-ecb"), nullptr);
}

// The engine's callback has two uses. With a null cipher pointer it hands out the NID list and
// returns its length; with a cipher pointer it looks up a single NID.
TEST_F(CipherTest, CallbackListsTheFifteenNidsInTableOrderAndRefusesOthers) {
    ENGINE *e = vl_eng_get0_engine();
    const int *nids = nullptr;
    ASSERT_EQ(ENGINE_get_ciphers(e)(e, nullptr, &nids, 0), 15);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(nids[i], kRows[i].nid) << i;
    // A non-null marker that is never dereferenced. Finding null afterwards proves that the
    // callback cleared the pointer itself and didn't just leave it alone.
    const EVP_CIPHER *c = reinterpret_cast<const EVP_CIPHER *>(1);
    EXPECT_EQ(ENGINE_get_ciphers(e)(e, &c, nullptr, NID_aes_128_cbc), 0);
    EXPECT_EQ(c, nullptr);
    EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), ERR_R_PASSED_INVALID_ARGUMENT, "engine_ciphers"));
}

// An alias must lead to the very same EVP_CIPHER object as the NID, so pointers are compared, not
// properties.
TEST_F(CipherTest, AliasesNameTheirCiphers) {
    const std::pair<const char *, int> aliases[] = {
        {"gost28147-cfb", NID_id_Gost28147_89},        {"gost28147-paramset_z-cbc", NID_gost89_cbc},
        {"gost28147-paramset_a-cnt", NID_gost89_cnt},  {"gost28147-paramset_z-cnt", NID_gost89_cnt_12},
        {"gost28147-paramset_z-ecb", NID_gost89_ecb},
    };
    for (const auto &[alias, nid] : aliases) EXPECT_EQ(EVP_get_cipherbyname(alias), ours(nid)) << alias;
}

// Each case runs in both directions: the plaintext must give the listed ciphertext, and the
// ciphertext must give the plaintext back. Other tests compare the engine with itself; this one
// ties it to fixed values.
TEST_F(CipherTest, KnownAnswers) {
    struct Case {
        const char *what;
        int nid;
        const char *key;
        const char *iv;
        const char *pt;
        const char *ct;
        int paramset;  // S-boxes other than the cipher's own
    };
    const char *kuzKey = "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef";
    const char *kuzPt =
        "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a112233445566778899aabbcceeff0a002233445566778899"
        "aabbcceeff0a0011";
    const char *magmaKey = "ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
    const char *magmaPt = "92def06b3c130a59db54c704f8189d204a98fb2e67a8024c8912409b17b57e41";
    // Inputs for the block modes are whole blocks, as no padding is used: 64 bytes make four
    // Kuznyechik blocks and 32 bytes four Magma blocks. The CFB cases also cover odd lengths, such
    // as 4 bytes (half a block) and 9 bytes (one block and one byte).
    const Case cases[] = {
        {"34.13 A.1.1 Kuznyechik ECB", NID_kuznyechik_ecb, kuzKey, "", kuzPt,
         "7f679d90bebc24305a468d42b9d4edcdb429912c6e0032f9285452d76718d08bf0ca33549d247ceef3f5a5313bd4b157d0b09ccde830b9"
         "eb3a02c4c5aa8ada98",
         0},
        {"34.13 A.1.2 Kuznyechik CTR", NID_kuznyechik_ctr, kuzKey, "1234567890abcef0", kuzPt,
         "f195d8bec10ed1dbd57b5fa240bda1b885eee733f6a13e5df33ce4b33c45dee4a5eae88be6356ed3d5e877f13564a3a5cb91fab1f20cba"
         "b6d1c6d15820bdba73",
         0},
        {"34.13 A.2.1 Magma ECB", NID_magma_ecb, magmaKey, "", magmaPt,
         "2b073f0494f372a0de70e715d3556e4811d8d9e9eacfbc1e7c68260996c67efb", 0},
        {"34.13 A.2.2 Magma CTR", NID_magma_ctr, magmaKey, "12345678", magmaPt,
         "4e98110c97b7b93c3e250d93d6e85d69136d868807b2dbef568eb680ab52a12d", 0},
        {"28147 block, TC26 Z", NID_gost89_ecb, "ccddeeff8899aabb4455667700112233f3f2f1f0f7f6f5f4fbfaf9f8fffefdfc", "",
         "1032547698badcfe", "3dcad8c2e501e94e", 0},
        {"28147 CNT, CryptoPro A (gost89-cnt's own)", NID_gost89_cnt,
         "599f84bac3f3d2f160e1e3f26a961af99c48b24ebcbbbf7cd8f3accd968d286a", "8dafa8d158ed058d",
         "90a23966ae01b9a3524ec8ed6cdd8830", "6e7262cce3593690833afea91bc9bece", 0},
        {"28147 CFB, CryptoPro A by parameters", NID_id_Gost28147_89,
         "8d5a2c83a7c70a61d61b34b51fdf42686671a35d874cfd84993663b61ed60dad", "46606f0d8834235a",
         "d2fdf83ac1b439232eaacc980a02da33", "88b7751674a5ee2d14fe9167d05ccc40", NID_id_Gost28147_89_CryptoPro_A_ParamSet},
        {"28147 CFB, CryptoPro C by parameters", NID_id_Gost28147_89,
         "77c3458ef642e7048efc08e47096d6059359026d6f97cae9cf89444bde6c221d", "437c3e8e2f2a0098", "079c91be", "19358134",
         NID_id_Gost28147_89_CryptoPro_C_ParamSet},
        {"28147 CFB, CryptoPro D by parameters", NID_id_Gost28147_89,
         "389fe837ff9c5d29fc4855a087eae84020875bb2011555a7e32dcb3dd6590473", "c5a2d21f2fdfb8eb", "2f31d883b420e86eda",
         "6da4ed40088871ad16", NID_id_Gost28147_89_CryptoPro_D_ParamSet},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Only cipher, key and IV are given; the other fields keep their defaults, so the job
        // encrypts without padding. A paramset of 0 makes startCipher skip the ASN.1 parameters,
        // which leaves the cipher's own S-boxes in use.
        CipherJob job{ours(c.nid), fromHex(c.key), fromHex(c.iv)};
        job.paramset = c.paramset;
        EXPECT_EQ(vltest::toHex(run(job, fromHex(c.pt))), c.ct);
        job.encrypt = false;
        // The same job with only the direction turned, so key, IV and S-boxes are those of the
        // encryption.
        EXPECT_EQ(vltest::toHex(run(job, fromHex(c.ct))), c.pt);
    }
}

// Cutting the input differently must not change the output. The one-call result is the reference
// for the pieces, for decryption and for the in-place runs.
TEST_F(CipherTest, PiecesGiveTheSameAsOneCallBothWays) {
    const Bytes data = vlengtest::patternBytes(kWhole);
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        CipherJob job = jobFor(row);
        const Bytes whole = run(job, data);
        ASSERT_EQ(whole.size(), data.size());
        // The sizes hit different edges: 1 and 7 leave incomplete blocks between calls, 1024 ends
        // on a GOST 28147-89 key section, 1000 makes the second call cross that border, and 1025
        // ends one byte behind it.
        for (size_t chunk : {1u, 7u, 1000u, 1024u, 1025u}) {
            job.chunk = chunk;
            EXPECT_EQ(run(job, data), whole) << "chunk " << chunk;
        }
        CipherJob back = jobFor(row, false);
        // 7 divides neither block size, so decryption too has to carry partial blocks from call to
        // call.
        back.chunk = 7;
        EXPECT_EQ(run(back, whole), data);
        // In place (the same buffer in and out), both ways, in two updates.
        for (bool encrypt : {true, false}) {
            CipherCtx ctx = vlengtest::startCipher(jobFor(row, encrypt));
            ASSERT_TRUE(ctx);
            Bytes buf = encrypt ? data : whole;
            int n = 0;
            // 1024 is a multiple of 8 and 16, so nothing is held back and the output of the second
            // call starts exactly at its input. After a split inside a block, a block mode's
            // output would lag behind the input and the two would no longer line up.
            ASSERT_EQ(EVP_CipherUpdate(ctx.get(), buf.data(), &n, buf.data(), 1024), 1);
            ASSERT_EQ(EVP_CipherUpdate(ctx.get(), buf.data() + 1024, &n, buf.data() + 1024,
                                       static_cast<int>(buf.size() - 1024)),
                      1);
            EXPECT_EQ(buf, encrypt ? whole : data) << "in place, encrypt " << encrypt;
        }
    }
}

// Encrypts and decrypts with padding at lengths just below, on and just above the block borders
// and the 1024-byte section border.
TEST_F(CipherTest, PaddingRoundTripsEveryLengthOfTheBlockCiphers) {
    for (const Row &row : kRows) {
        if (!row.padding) continue;
        SCOPED_TRACE(row.name);
        for (size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 1023u, 1024u, 1025u}) {
            const Bytes data = vlengtest::patternBytes(len, static_cast<unsigned>(len));
            CipherJob job = jobFor(row);
            job.padding = true;
            const Bytes ct = run(job, data);
            // Padding always adds at least one byte, so a full last block gets a whole extra one.
            // With a block of 16, length 0 gives 16, 15 gives 16, 16 gives 32 and 17 gives 32.
            EXPECT_EQ(ct.size(), (len / row.block + 1) * row.block) << len;
            job.encrypt = false;
            EXPECT_EQ(run(job, ct), data) << len;
        }
        // Without padding a partial block is refused.
        CipherJob job = jobFor(row);
        // One byte more than a block: the update takes it, and the final call fails on the single
        // byte left over.
        EXPECT_FALSE(vlengtest::runCipher(job, Bytes(static_cast<size_t>(row.block) + 1, 1)).has_value());
        // The refusal above is expected, so its errors are dropped before the next row.
        ERR_clear_error();
    }
}

// Compares the default with an explicit 1024, then with meshing off. The default must equal 1024,
// whether the data comes in one call or in two.
TEST_F(CipherTest, Gost89MeshesItsKeyEvery1024BytesUnlessTurnedOff) {
    const Bytes data = vlengtest::patternBytes(2048);
    for (int nid : {NID_id_Gost28147_89, NID_gost89_cnt, NID_gost89_cnt_12, NID_gost89_cbc, NID_gost89_ecb}) {
        SCOPED_TRACE(OBJ_nid2sn(nid));
        // For ECB the IV length is 0, which makes this IV empty. keyMeshing stays at -2, so the
        // control isn't sent and the engine's default applies.
        CipherJob job{ours(nid), kKey, Bytes(EVP_CIPHER_iv_length(ours(nid)), 0x5a)};
        const Bytes meshed = run(job, data);
        job.chunk = 1024;  // the sections carry across calls
        EXPECT_EQ(run(job, data), meshed);
        job.chunk = 0;
        job.keyMeshing = 1024;
        EXPECT_EQ(run(job, data), meshed);
        // 0 turns meshing off. The first 1024 bytes must stay the same, since the key changes only
        // after them, and the second 1024 must differ.
        job.keyMeshing = 0;
        const Bytes plain = run(job, data);
        EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 1024, meshed.begin()));
        EXPECT_FALSE(std::equal(plain.begin() + 1024, plain.end(), meshed.begin() + 1024));
        // Other section sizes and negative values are refused at the first update.
        for (int bad : {512, -5}) {
            // Neither value is -2, the one that means "leave the control out", so startCipher does
            // send both to the engine.
            job.keyMeshing = bad;
            EXPECT_FALSE(vlengtest::runCipher(job, data).has_value()) << bad;
            EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), ERR_R_PASSED_INVALID_ARGUMENT, "vl_eng_crypter_prepare_cipher"));
        }
    }
}

// Uses contexts that have a key and IV but no data yet. That matters for the meshing control,
// which refuses a changed value once data has gone through.
TEST_F(CipherTest, ControlsOfTheCiphers) {
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        CipherCtx ctx = vlengtest::startCipher(jobFor(row));
        ASSERT_TRUE(ctx);
        int prf = 0;
        // OpenSSL's password-based encryption asks a cipher with this control which PRF to use
        // with it.
        EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_PBE_PRF_NID, 0, &prf), 1);
        EXPECT_EQ(prf, NID_id_tc26_hmac_gost_3411_2012_512);
        // Key meshing exists for GOST 28147-89 only; nothing else is known.
        const bool gost89 = row.nid == NID_id_Gost28147_89 || row.nid == NID_gost89_cnt ||
                            row.nid == NID_gost89_cnt_12 || row.nid == NID_gost89_cbc || row.nid == NID_gost89_ecb;
        // Control 0x20 must return 0 for Magma and Kuznyechik, so callers can't believe that
        // meshing was set there.
        EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), 0x20, 0, nullptr), gost89 ? 1 : 0);
        // The key is fixed at 32 bytes; a request for 16 must fail.
        EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_SET_KEY_LENGTH, 16, nullptr), 0);
        ERR_clear_error();
    }
}

// Splits a stream, copies the context at the split and feeds the same remainder to both. Each must
// produce the rest of the one-call output.
TEST_F(CipherTest, ACopyContinuesTheSameStreamAndTheOriginalGoesOnAlone) {
    const Bytes data = vlengtest::patternBytes(kWhole);
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        const Bytes whole = run(jobFor(row), data);
        // Mid-stream, after the first update, past the first key section: at
        // a multiple of both block sizes, and inside a block, where a stream
        // mode's copy must take the unused rest of its key-stream block along
        // (a block mode's partial block waits in OpenSSL's own buffer).
        for (size_t half : {1504u, 1501u}) {
            // 1504 is 94 blocks of 16 or 188 of 8. 1501 ends 13 bytes into a 16-byte block and 5
            // bytes into an 8-byte one.
            const Bytes first(data.begin(), data.begin() + half), second(data.begin() + half, data.end());
            CipherCtx a = vlengtest::startCipher(jobFor(row));
            ASSERT_TRUE(a);
            const std::optional<Bytes> head = vlengtest::updateCipher(a.get(), first);
            ASSERT_TRUE(head.has_value());
            // The rest is counted from the output so far, not from half. After 1501 bytes
            // Kuznyechik ECB has given out 1488, so the tail is 1520 bytes although only 1507 are
            // still to be fed in.
            const Bytes tail(whole.begin() + static_cast<std::ptrdiff_t>(head->size()), whole.end());
            CipherCtx b(EVP_CIPHER_CTX_new());
            ASSERT_EQ(EVP_CIPHER_CTX_copy(b.get(), a.get()), 1);
            EXPECT_EQ(vlengtest::updateCipher(b.get(), second), tail) << half;
            // The original runs after its copy has finished. If the two shared any state, the copy
            // would have moved it on and this output would be wrong.
            EXPECT_EQ(vlengtest::updateCipher(a.get(), second), tail) << half;
        }
        // Before any data: the key is copied.
        CipherCtx c = vlengtest::startCipher(jobFor(row));
        CipherCtx d(EVP_CIPHER_CTX_new());
        ASSERT_EQ(EVP_CIPHER_CTX_copy(d.get(), c.get()), 1);
        // Freeing the original first shows that the copy holds its own key and doesn't point into
        // the other context.
        c.reset();
        EXPECT_EQ(vlengtest::updateCipher(d.get(), data), whole);
    }
}

// Setting a context up again after its first update: nothing given is ever
// dropped while the call reports success. The raw key is gone by then (the
// key schedule holds it), so a new chain needs the key again.
TEST_F(CipherTest, ANewIvAfterDataNeedsTheKeyAgain) {
    const Bytes data = vlengtest::patternBytes(kWhole);
    for (const Row &row : kRows) {
        // ECB has no IV to replace.
        if (row.iv == 0) continue;
        SCOPED_TRACE(row.name);
        for (bool encrypt : {true, false}) {
            CipherJob fresh = jobFor(row, encrypt);
            fresh.iv = ivFor(row, 99);
            // The reference comes from a new context with the second IV. For decryption the
            // pattern bytes simply serve as ciphertext, which works because no padding is checked.
            const Bytes expected = run(fresh, data);
            CipherCtx ctx = vlengtest::startCipher(jobFor(row, encrypt));
            ASSERT_TRUE(vlengtest::updateCipher(ctx.get(), data).has_value());
            // An IV alone, with -1 to keep the direction. The call must fail and not keep the old
            // chain running while the caller believes the new IV is in use.
            EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, nullptr, fresh.iv.data(), -1), 0);
            EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_WRONG_CONTEXT, "cipher_init"));
            // Key and IV together start a new chain, even right after the refused call.
            ASSERT_EQ(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, fresh.key.data(), fresh.iv.data(), -1), 1);
            EXPECT_EQ(vlengtest::updateCipher(ctx.get(), data), expected) << encrypt;
        }
    }
}

// Changing only the key is allowed. The stream must then start again from the IV set at the
// beginning, not from the chaining state that the first data left behind.
TEST_F(CipherTest, ANewKeyAfterDataStartsAgainWithTheWorkingIv) {
    const Bytes data = vlengtest::patternBytes(kWhole);
    const Bytes otherKey = vlengtest::patternBytes(32, 5);
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        CipherJob fresh = jobFor(row);
        fresh.key = otherKey;
        // The reference has the new key but the row's usual IV, the same one that the reused
        // context was started with.
        const Bytes expected = run(fresh, data);
        CipherCtx ctx = vlengtest::startCipher(jobFor(row));
        ASSERT_TRUE(vlengtest::updateCipher(ctx.get(), data).has_value());
        // The null IV means "keep the one you have"; for the ECB rows there is none anyway.
        ASSERT_EQ(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, otherKey.data(), nullptr, -1), 1);
        EXPECT_EQ(vlengtest::updateCipher(ctx.get(), data), expected);
    }
}

// Goes from encrypting to decrypting in three steps: the change without a key is refused, the
// context then refuses data, and giving the key again brings it back into use.
TEST_F(CipherTest, ADirectionChangeAfterDataWithoutAKeyIsRefused) {
    // 64 bytes are whole blocks in each row, so nothing waits in OpenSSL's buffer when the
    // direction changes.
    const Bytes data = vlengtest::patternBytes(64);
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        CipherCtx ctx = vlengtest::startCipher(jobFor(row));
        ASSERT_TRUE(vlengtest::updateCipher(ctx.get(), data).has_value());
        // OpenSSL notes the new direction in the context before it calls the engine's init, so
        // after this refusal the context and the engine's key schedule may disagree. That is why
        // the update below has to fail too.
        EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, 0), 0);
        EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_WRONG_CONTEXT, "cipher_init"));
        // Nor does the context go on in the old direction behind the caller's back.
        EXPECT_FALSE(vlengtest::updateCipher(ctx.get(), data).has_value());
        EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_WRONG_CONTEXT, "vl_eng_crypter_cipher_update"));
        // With the key given again the new direction works.
        CipherJob back = jobFor(row, false);
        const Bytes ct = run(jobFor(row), data);
        // Key, IV and direction are all given, which is a full restart; the ciphertext from a
        // separate context must then decrypt to the data.
        ASSERT_EQ(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, kKey.data(), back.iv.data(), 0), 1);
        EXPECT_EQ(vlengtest::updateCipher(ctx.get(), ct), data);
    }
}

// Once data has gone through, the section size is part of the stream. Setting the same value again
// is harmless and succeeds, but a different one must fail.
TEST_F(CipherTest, KeyMeshingAfterDataIsRefusedUnlessUnchanged) {
    for (int nid : {NID_id_Gost28147_89, NID_gost89_cbc}) {
        SCOPED_TRACE(OBJ_nid2sn(nid));
        CipherCtx ctx = vlengtest::startCipher(CipherJob{ours(nid), kKey, Bytes(8, 1)});
        ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), 0x20, 1024, nullptr), 1);
        // Two blocks of 8 bytes, well inside the first 1024-byte section: any data at all is
        // enough to lock the setting.
        ASSERT_TRUE(vlengtest::updateCipher(ctx.get(), Bytes(16, 2)).has_value());
        EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), 0x20, 0, nullptr), 0);
        EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_WRONG_CONTEXT, "cipher_ctrl"));
        EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), 0x20, 1024, nullptr), 1);
    }
}

// Covers both directions of the parameter exchange: what a context writes, which malformed input
// it refuses to read, and that a context already in use takes no parameters.
TEST_F(CipherTest, Gost89CipherParametersInAsn1) {
    // Written: the working IV and the cipher's own S-boxes.
    for (auto [nid, paramset] : {std::pair{NID_id_Gost28147_89, NID_id_tc26_gost_28147_param_Z},
                                 std::pair{NID_gost89_cnt, NID_id_Gost28147_89_CryptoPro_A_ParamSet},
                                 std::pair{NID_gost89_cbc, NID_id_tc26_gost_28147_param_Z}}) {
        SCOPED_TRACE(OBJ_nid2sn(nid));
        const Bytes iv = fromHex("0102030405060708");
        CipherCtx ctx = vlengtest::startCipher(CipherJob{ours(nid), kKey, iv});
        ASN1_TYPE *written = ASN1_TYPE_new();
        ASSERT_EQ(EVP_CIPHER_param_to_asn1(ctx.get(), written), 1);
        ASN1_TYPE *expected = vlengtest::gost89CipherParams(iv, paramset);
        // Compares the whole encoded SEQUENCE, so IV and S-box identifier are checked together.
        EXPECT_EQ(ASN1_TYPE_cmp(written, expected), 0);
        ASN1_TYPE_free(expected);
        ASN1_TYPE_free(written);
    }

    // Read: refusals.
    const EVP_CIPHER *gost89 = ours(NID_id_Gost28147_89);
    // A case owns its params until the loop below frees them.
    struct Refusal {
        const char *what;
        ASN1_TYPE *params;
        int reason;
    };
    ASN1_TYPE *notSequence = ASN1_TYPE_new();
    ASN1_TYPE_set(notSequence, V_ASN1_NULL, nullptr);
    // Wraps the given bytes as they are, without checking that they form a SEQUENCE; this is how
    // the test gets malformed input past the ASN.1 types.
    auto sequenceOf = [](const char *hex) {
        const Bytes der = fromHex(hex);
        ASN1_STRING *seq = ASN1_STRING_new();
        ASN1_STRING_set(seq, der.data(), static_cast<int>(der.size()));
        ASN1_TYPE *type = ASN1_TYPE_new();
        ASN1_TYPE_set(type, V_ASN1_SEQUENCE, seq);
        return type;
    };
    // The cases fail at successively later stages: the outer type, the parse (020105 is just the
    // INTEGER 5), the IV length, and the S-box lookup. The last one is well formed, 0x12 = 18
    // bytes of content made of 2 + 8 for the IV and 2 + 6 for the identifier, so only the unknown
    // object can stop it.
    const Refusal refusals[] = {
        {"not a SEQUENCE", notSequence, ERR_R_PASSED_INVALID_ARGUMENT},
        {"not cipher parameters", sequenceOf("020105"), ERR_R_PASSED_INVALID_ARGUMENT},
        {"IV of 4 bytes", vlengtest::gost89CipherParams(Bytes(4, 1), NID_id_tc26_gost_28147_param_Z),
         VL_ENG_R_INVALID_IV_LENGTH},
        {"S-boxes of an object OpenSSL does not know", sequenceOf("3012040801010101010101010606" "2a0304050607"),
         VL_ENG_R_INVALID_CIPHER_PARAM_OID},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        CipherCtx ctx(EVP_CIPHER_CTX_new());
        // No key yet, the same state in which startCipher reads parameters. A refusal therefore
        // comes from the parameters and not from a context in use.
        ASSERT_EQ(EVP_CipherInit_ex(ctx.get(), gost89, nullptr, nullptr, nullptr, 1), 1);
        // Both 0 and negative results count as failure here, as in startCipher.
        EXPECT_LE(EVP_CIPHER_asn1_to_param(ctx.get(), r.params), 0);
        EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), r.reason, "vl_eng_gost89_crypter_asn1_to_param"));
        ASN1_TYPE_free(r.params);
    }

    // A running context keeps its S-boxes and IV.
    ASN1_TYPE *params = vlengtest::gost89CipherParams(Bytes(8, 3), NID_id_Gost28147_89_CryptoPro_B_ParamSet);
    CipherCtx ctx = vlengtest::startCipher(CipherJob{gost89, kKey, Bytes(8, 1)});
    // One block of data puts the context in use.
    ASSERT_TRUE(vlengtest::updateCipher(ctx.get(), Bytes(8, 0)).has_value());
    // These parameters are valid, with an 8-byte IV and known S-boxes, so the refusal can only
    // come from the state of the context.
    EXPECT_LE(EVP_CIPHER_asn1_to_param(ctx.get(), params), 0);
    EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_WRONG_CONTEXT, "vl_eng_gost89_crypter_asn1_to_param"));
    ASN1_TYPE_free(params);
}

// Both calls must fail with an error of their own and not report success without doing anything.
// One cipher of each family is tried.
TEST_F(CipherTest, MagmaAndKuznyechikHaveNoAsn1Parameters) {
    for (int nid : {NID_kuznyechik_cbc, NID_magma_ctr}) {
        CipherCtx ctx = vlengtest::startCipher(CipherJob{ours(nid), kKey, Bytes(EVP_CIPHER_iv_length(ours(nid)), 1)});
        ASN1_TYPE *params = ASN1_TYPE_new();
        EXPECT_LE(EVP_CIPHER_param_to_asn1(ctx.get(), params), 0);
        EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_FUNCTION_NOT_PERMITTED,
                             "vl_eng_gost3412_crypter_param_to_asn1"));
        EXPECT_LE(EVP_CIPHER_asn1_to_param(ctx.get(), params), 0);
        EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_FUNCTION_NOT_PERMITTED,
                             "vl_eng_gost3412_crypter_asn1_to_param"));
        ASN1_TYPE_free(params);
    }
}

// Takes the engine's object out of a working context and calls the entry points one by one. Each
// must report the missing object and not follow the null pointer.
TEST_F(CipherTest, EverySlotRefusesAContextWithoutItsCrypter) {
    CipherCtx ctx = vlengtest::startCipher(CipherJob{ours(NID_id_Gost28147_89), kKey, Bytes(8, 1)});
    // The cipher data begins with a pointer to the crypter. The test overwrites that pointer in
    // place, so EVP itself still sees a normal context.
    auto **slot = static_cast<void **>(EVP_CIPHER_CTX_get_cipher_data(ctx.get()));
    // Kept because the context can no longer free the crypter once its pointer is gone; the test
    // deletes it further down.
    void *kept = *slot;
    *slot = nullptr;
    unsigned char buf[8] = {};
    int len = 0;
    EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, kKey.data(), nullptr, -1), 0);
    EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_WRONG_CONTEXT, "cipher_init"));
    EXPECT_EQ(EVP_CipherUpdate(ctx.get(), buf, &len, buf, 8), 0);
    EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_WRONG_CONTEXT, "cipher_operation"));
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), 0x20, 0, nullptr), 0);
    EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_WRONG_CONTEXT, "cipher_ctrl"));
    ASN1_TYPE *params = ASN1_TYPE_new();
    EXPECT_LE(EVP_CIPHER_param_to_asn1(ctx.get(), params), 0);
    EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_WRONG_CONTEXT, "cipher_param_to_asn1"));
    EXPECT_LE(EVP_CIPHER_asn1_to_param(ctx.get(), params), 0);
    EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_WRONG_CONTEXT, "cipher_asn1_to_param"));
    ASN1_TYPE_free(params);
    CipherCtx copy(EVP_CIPHER_CTX_new());
    // OpenSSL copies the cipher data and then leaves the deep copy to the engine's control
    // callback, so the error names cipher_ctrl.
    EXPECT_EQ(EVP_CIPHER_CTX_copy(copy.get(), ctx.get()), 0);
    EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_WRONG_CONTEXT, "cipher_ctrl"));
    // The crypter must be deleted through its real type, as the slot holds only a void pointer.
    delete static_cast<vl_eng_crypter *>(kept);
    // Nothing to free, and the reset must not stop: it gives back the
    // engine reference (the environment's unload checks that none is left).
    EXPECT_EQ(EVP_CIPHER_CTX_reset(ctx.get()), 1);
    // The queue must be empty here, so the reset may not succeed and still leave an error behind.
    EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
