// GOST MAC digests driven by MAC keys of the public-key methods.
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "engine/err.h"
#include "engine/tests/engine_support.h"

VL_ENGINE_TEST_ENVIRONMENT();

namespace {

using vlengtest::Bytes;
using vlengtest::hasLastError;
using vlengtest::MdCtx;
using vlengtest::Pkey;
using vlengtest::PkeyCtx;

// Byte i has the value i modulo 256, so sequence(3) is 00 01 02 and the last byte of sequence(257)
// is 00 again.
Bytes sequence(std::size_t len) {
    Bytes out(len);
    for (std::size_t i = 0; i < len; ++i) out[i] = static_cast<unsigned char>(i);
    return out;
}

// Adds nothing to the shared fixture and only names the suite.
class MacTest : public vlengtest::EmptyErrorQueueTest {};

TEST_F(MacTest, KnownAnswers) {
    // One MAC with its key and expected result in hex, so the length of the text also fixes the
    // size: 8 digits are a 4-byte MAC and 32 digits a 16-byte one.
    struct Case {
        int nid;
        const char *key;
        Bytes msg;
        const char *mac;
    };
    const char *k34 = "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef";
    const char *kMagma = "ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
    // Shared by the cases with generated messages. Their lengths sit at the edges: 0 bytes gives
    // an all-zero MAC, 9 is one byte over an 8-byte block, 1025 is one byte past the first 1024,
    // and 2100 goes past the second such boundary at 2048.
    const char *kSeq = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
    const Case cases[] = {
        {NID_kuznyechik_mac, k34,
         vltest::fromHex("1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a112233445566778899aabbcceeff0a0022"
                         "33445566778899aabbcceeff0a0011"),
         "336f4d296059fbe34ddeb35b37749c67"},
        {NID_magma_mac, kMagma,
         vltest::fromHex("92def06b3c130a59db54c704f8189d204a98fb2e67a8024c8912409b17b57e41"), "154e72102030c5bb"},
        {NID_id_Gost28147_89_MAC, "9d05b79e90cad00a2cdad22ef4e86f5cf5dc37681985b3bfaa18c1c3050a91a2",
         vltest::fromHex("b5a1f0e3ce2f021d676194345c41e36e"), "f81f08a3"},
        {NID_id_Gost28147_89_MAC, "a9b637cc6d9b2f25b0df47045068b0274127586abd0a6e502fc6fcc03e2942a5",
         vltest::fromHex("1debe6790a5900e68e5c"), "317c16e4"},
        {NID_id_Gost28147_89_MAC, "b06c48230a6ef4ec27980123a7d8bf6089efade88f79148c185c9adaef0bdda0",
         vltest::fromHex("ef068f14c904"), "e972aebf"},
        {NID_id_Gost28147_89_MAC, kSeq, sequence(0), "00000000"},
        {NID_id_Gost28147_89_MAC, kSeq, sequence(9), "f12df43f"},
        {NID_id_Gost28147_89_MAC, kSeq, sequence(1025), "13f6eddb"},  // key meshing after 1024 bytes
        {NID_id_Gost28147_89_MAC, kSeq, sequence(2100), "f10025a6"},
        {NID_gost_mac_12, kSeq, sequence(1), "da6cbaee"},
        {NID_gost_mac_12, kSeq, sequence(16), "3adb5f5d"},
        {NID_gost_mac_12, kSeq, sequence(1025), "a0c62d4f"},
    };
    for (const Case &c : cases) {
        Pkey key = vlengtest::macKey(c.nid, vltest::fromHex(c.key));
        ASSERT_TRUE(key) << c.nid;
        EXPECT_EQ(vltest::toHex(vlengtest::mac(key.get(), c.msg)), c.mac) << OBJ_nid2sn(c.nid) << " " << c.msg.size();
    }
}

TEST_F(MacTest, MacParameterOfAGostMacKeyChoosesTheSboxes) {
    Bytes key = vltest::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    // The key type and the MAC parameter differ here: the key is a gost-mac key, but the last
    // argument asks for the parameters of gost-mac-12.
    Pkey z = vlengtest::macKey(NID_id_Gost28147_89_MAC, key, NID_gost_mac_12);
    ASSERT_TRUE(z);
    EXPECT_EQ(vltest::toHex(vlengtest::mac(z.get(), sequence(8))), "07cbec0d");  // the gost-mac-12 value
    Pkey mac12 = vlengtest::macKey(NID_gost_mac_12, key);
    // Compared with a real gost-mac-12 key as well as with the fixed value above, so a fault that
    // changed both keys alike would still be noticed.
    EXPECT_EQ(vlengtest::mac(z.get(), sequence(8)), vlengtest::mac(mac12.get(), sequence(8)));
}

TEST_F(MacTest, LongerMacParameterIsRefusedRatherThanOverrunningTheResult) {
    Bytes key(32, 0x33);
    // This MAC gives 4 bytes and the one named as its parameter 16. Making the key succeeds; the
    // mismatch is refused only when the key is set on the digest, before a result is written.
    Pkey k = vlengtest::macKey(NID_id_Gost28147_89_MAC, key, NID_kuznyechik_mac);
    ASSERT_TRUE(k);
    // An empty result is how the helper reports failure here.
    EXPECT_TRUE(vlengtest::mac(k.get(), sequence(10)).empty());
    EXPECT_TRUE(vlengtest::hadError(vl_eng_engine_err_lib(), VL_ENG_R_WRONG_CONTEXT, "mac_set_key_with_custom_paramset"));
}

TEST_F(MacTest, StringControlsSetTheKey) {
    Bytes raw = vltest::fromHex("ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    Pkey reference = vlengtest::macKey(NID_magma_mac, raw);
    Bytes expected = vlengtest::mac(reference.get(), sequence(40));

    PkeyCtx ctx(EVP_PKEY_CTX_new_id(NID_magma_mac, nullptr));
    ASSERT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "hexkey", "zz"), 0);
    // Text that is not hex is refused without an error entry, so the queue has to be checked
    // before the next call adds one.
    EXPECT_EQ(ERR_peek_error(), 0u);
    // Proper hex but only 2 bytes long, so this gets past the decoding and fails on the length.
    EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "hexkey", "ffee"), 0);
    EXPECT_TRUE(hasLastError(vl_eng_gost_err_lib(), GOST_R_INVALID_MAC_KEY_LENGTH, "PKEY_MAC_CTRL_STR"));
    // The context must still take a good key after the two refusals.
    ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "hexkey", vltest::toHex(raw).c_str()), 1);
    EVP_PKEY *key = nullptr;
    ASSERT_EQ(EVP_PKEY_keygen(ctx.get(), &key), 1);
    // From here the key is freed with owned; the plain pointer below is only borrowed.
    Pkey owned(key);
    EXPECT_EQ(vlengtest::mac(key, sequence(40)), expected);

    PkeyCtx text(EVP_PKEY_CTX_new_id(NID_magma_mac, nullptr));
    ASSERT_EQ(EVP_PKEY_keygen_init(text.get()), 1);
    // The "key" control takes the characters themselves as key bytes, so 32 characters are needed
    // where "hexkey" needs 64 digits.
    EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(text.get(), "key", std::string(31, 'k').c_str()), 0);
    EXPECT_TRUE(hasLastError(vl_eng_gost_err_lib(), GOST_R_INVALID_MAC_KEY_LENGTH, "PKEY_MAC_CTRL_STR"));
    EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(text.get(), "key", std::string(32, 'k').c_str()), 1);
    // -2 is OpenSSL's answer for a control that is not supported, as opposed to 0 for a known
    // control with a bad value.
    EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(text.get(), "colour", "red"), -2);
}

TEST_F(MacTest, GostMacParamsetControl) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(NID_id_Gost28147_89_MAC, nullptr));
    ASSERT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", "no-such-object"), 0);
    EXPECT_TRUE(hasLastError(vl_eng_gost_err_lib(), GOST_R_INVALID_MAC_PARAMS, "PKEY_GOST89_MAC_CTRL_STR"));
    // The parameter set and the key are collected in the context by separate calls, and both take
    // effect in the keygen below. The expected MAC holds only if the set chosen here reaches the
    // key.
    ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", "gost-mac-12"), 1);
    ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "hexkey",
                                    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
              1);
    EVP_PKEY *key = nullptr;
    ASSERT_EQ(EVP_PKEY_keygen(ctx.get(), &key), 1);
    Pkey owned(key);
    EXPECT_EQ(vltest::toHex(vlengtest::mac(key, sequence(4))), "2c3117ff");

    PkeyCtx omac(EVP_PKEY_CTX_new_id(NID_kuznyechik_mac, nullptr));
    ASSERT_EQ(EVP_PKEY_keygen_init(omac.get()), 1);
    // Only the GOST 28147-89 MAC has this control; for the others the name is unknown, hence -2
    // and not 0.
    EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(omac.get(), "paramset", "gost-mac-12"), -2);
}

TEST_F(MacTest, KeygenBeforeAnyKeyFails) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(NID_kuznyechik_mac, nullptr));
    ASSERT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
    EVP_PKEY *key = nullptr;
    EXPECT_LE(EVP_PKEY_keygen(ctx.get(), &key), 0);
    EXPECT_TRUE(vlengtest::hadError(vl_eng_gost_err_lib(), GOST_R_MAC_KEY_NOT_SET, "PKEY_MAC_KEYGEN"));
    // The numeric control bypasses the string parsing, so the length check is tried on this route
    // too: 16 bytes are refused where 32 are needed.
    EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_SET_MAC_KEY, 16,
                                const_cast<char *>("0123456789abcdef")),
              0);
    EXPECT_TRUE(vlengtest::hadError(vl_eng_gost_err_lib(), GOST_R_INVALID_MAC_KEY_LENGTH, "PKEY_MAC_CTRL"));
}

TEST_F(MacTest, SizesOfEachMac) {
    struct Case {
        int nid;
        std::size_t size;
    };
    for (const Case &c : {Case{NID_id_Gost28147_89_MAC, 4}, Case{NID_gost_mac_12, 4}, Case{NID_magma_mac, 8},
                          Case{NID_kuznyechik_mac, 16}}) {
        Pkey key = vlengtest::macKey(c.nid, Bytes(32, 0x5c));
        EXPECT_EQ(vlengtest::mac(key.get(), sequence(100)).size(), c.size) << c.nid;
        // The size the digest declares must match what a computation returns, since callers
        // allocate their buffers by it.
        EXPECT_EQ(EVP_MD_get_size(EVP_get_digestbynid(c.nid)), static_cast<int>(c.size));
    }
}

TEST_F(MacTest, CopyInTheMiddleFinishesLikeTheOriginal) {
    Pkey key = vlengtest::macKey(NID_kuznyechik_mac, Bytes(32, 0x21));
    Bytes data = sequence(100);
    Bytes whole = vlengtest::mac(key.get(), data);
    MdCtx a(EVP_MD_CTX_new()), b(EVP_MD_CTX_new());
    ASSERT_EQ(EVP_DigestSignInit(a.get(), nullptr, nullptr, nullptr, key.get()), 1);
    // 37 bytes are two 16-byte blocks and 5 bytes over, so the copy has to carry a partly filled
    // block as well as the chaining state.
    ASSERT_EQ(EVP_DigestSignUpdate(a.get(), data.data(), 37), 1);
    ASSERT_EQ(EVP_MD_CTX_copy_ex(b.get(), a.get()), 1);
    // The original is finished before the copy is continued. If the two shared any state, the copy
    // would start from a finished MAC and give another result.
    for (EVP_MD_CTX *ctx : {a.get(), b.get()}) {
        ASSERT_EQ(EVP_DigestSignUpdate(ctx, data.data() + 37, data.size() - 37), 1);
        Bytes out(16, 0xEE);
        // Three bytes of room for a 16-byte MAC. The refusal must leave the context usable too,
        // because the same one is finished properly a few lines below.
        std::size_t len = 3;
        EXPECT_EQ(EVP_DigestSignFinal(ctx, out.data(), &len), 0);
        EXPECT_EQ(out, Bytes(16, 0xEE));  // too small: nothing written
        out.assign(16, 0);
        len = out.size();
        ASSERT_EQ(EVP_DigestSignFinal(ctx, out.data(), &len), 1);
        EXPECT_EQ(out, whole);
    }
}

TEST_F(MacTest, MacDigestWithoutKeyFailsAtUpdate) {
    MdCtx ctx(EVP_MD_CTX_new());
    // Starting without a key is allowed, since the key arrives by a later control. The lack of it
    // is reported by the first call that needs it.
    ASSERT_EQ(EVP_DigestInit_ex(ctx.get(), EVP_get_digestbynid(NID_magma_mac), nullptr), 1);
    EXPECT_EQ(EVP_DigestUpdate(ctx.get(), "abc", 3), 0);
    EXPECT_TRUE(hasLastError(vl_eng_engine_err_lib(), VL_ENG_R_MAC_KEY_NOT_SET, "mac_update"));
    unsigned char out[8];
    // The final step checks for the key itself and does not rely on the failed update before it.
    EXPECT_EQ(EVP_DigestFinal_ex(ctx.get(), out, nullptr), 0);
    EXPECT_TRUE(hasLastError(vl_eng_engine_err_lib(), VL_ENG_R_MAC_KEY_NOT_SET, "mac_final"));
}

TEST_F(MacTest, DigestControlOtherThanTheKeyIsRefused) {
    MdCtx ctx(EVP_MD_CTX_new());
    ASSERT_EQ(EVP_DigestInit_ex(ctx.get(), EVP_get_digestbynid(NID_gost_mac_12), nullptr), 1);
    // The callback is called directly because EVP_MD_CTX_ctrl turns negative results into 0, which
    // would hide the -1 expected here.
    auto ctrl = EVP_MD_meth_get_ctrl(EVP_MD_CTX_get0_md(ctx.get()));
    ASSERT_NE(ctrl, nullptr);
    EXPECT_EQ(ctrl(ctx.get(), EVP_MD_CTRL_MICALG, 0, nullptr), -1);
    EXPECT_TRUE(hasLastError(vl_eng_engine_err_lib(), VL_ENG_R_NOT_IN_STANDALONE_MODE, "mac_ctrl"));
    unsigned char key[16] = {};
    // The error about the key size shows that this control did reach the key handling, and that 16
    // bytes are not accepted as a key.
    EXPECT_EQ(EVP_MD_CTX_ctrl(ctx.get(), 0x1000, 16, key), 0);
    EXPECT_TRUE(hasLastError(vl_eng_engine_err_lib(), VL_ENG_R_INVALID_MAC_KEY_SIZE, "mac_ctrl"));
}

}  // namespace
