// Public-key methods of the GOST signature algorithms with software keys:
// parameter sets, generation, signing, verification, derivation, controls.
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include "engine/err.h"
#include "engine/tests/engine_support.h"

VL_ENGINE_TEST_ENVIRONMENT();

namespace {

using vlengtest::Bytes;
using vlengtest::derive;
using vlengtest::hasLastError;
using vlengtest::MdCtx;
using vlengtest::Pkey;
using vlengtest::PkeyCtx;

int curveOf(const EVP_PKEY *pkey) {
    // The cast holds only for keys backed by an EC_KEY, as the GOST keys here are. All pointers
    // are borrowed from `pkey`, so nothing is freed.
    return EC_GROUP_get_curve_name(EC_KEY_get0_group(static_cast<const EC_KEY *>(EVP_PKEY_get0(pkey))));
}

class PkeyTest : public vlengtest::EmptyErrorQueueTest {};

TEST_F(PkeyTest, ParamsetNamesSelectTheCurve) {
    struct Case {
        int alg;
        const char *value;
        int rc;
        int curve;          // expected curve after keygen (rc 1)
        int key_type;       // expected key type after keygen (rc 1)
        const char *func;   // expected GOST-library entry (rc 0), nullptr: none
    };
    // Short names are looked up per algorithm and in either case: "c" and "xb" work for 2001,
    // while "XA" is unknown to 2012-256. Full names and dotted OIDs work too. An unknown string
    // such as "D" or "no such set" fails without an error entry, whereas a known object that is no
    // set for the algorithm, such as "SHA256", leaves GOST_R_INVALID_PARAMSET.
    const Case cases[] = {
        {NID_id_GostR3410_2001, "A", 1, NID_id_GostR3410_2001_CryptoPro_A_ParamSet, NID_id_GostR3410_2001, nullptr},
        {NID_id_GostR3410_2001, "c", 1, NID_id_GostR3410_2001_CryptoPro_C_ParamSet, NID_id_GostR3410_2001, nullptr},
        {NID_id_GostR3410_2001, "xb", 1, NID_id_GostR3410_2001_CryptoPro_XchB_ParamSet, NID_id_GostR3410_2001, nullptr},
        {NID_id_GostR3410_2001, "XA", 1, NID_id_GostR3410_2001_CryptoPro_XchA_ParamSet, NID_id_GostR3410_2001, nullptr},
        {NID_id_GostR3410_2001, "D", 0, 0, 0, nullptr},
        {NID_id_GostR3410_2012_256, "A", 1, NID_id_tc26_gost_3410_2012_256_paramSetA, NID_id_GostR3410_2012_256, nullptr},
        {NID_id_GostR3410_2012_256, "d", 1, NID_id_tc26_gost_3410_2012_256_paramSetD, NID_id_GostR3410_2012_256, nullptr},
        {NID_id_GostR3410_2012_256, "XA", 0, 0, 0, nullptr},
        {NID_id_GostR3410_2012_256, "id-GostR3410-2001-CryptoPro-A-ParamSet", 1,
         NID_id_GostR3410_2001_CryptoPro_A_ParamSet, NID_id_GostR3410_2012_256, nullptr},
        {NID_id_GostR3410_2012_256, "id-tc26-gost-3410-2012-512-paramSetA", 0, 0, 0, "PKEY_GOST_EC_CTRL_STR_2012_256"},
        {NID_id_GostR3410_2012_512, "A", 1, NID_id_tc26_gost_3410_2012_512_paramSetA, NID_id_GostR3410_2012_512, nullptr},
        {NID_id_GostR3410_2012_512, "C", 1, NID_id_tc26_gost_3410_2012_512_paramSetC, NID_id_GostR3410_2012_512, nullptr},
        {NID_id_GostR3410_2012_512, "1.2.643.7.1.2.1.2.2", 1, NID_id_tc26_gost_3410_2012_512_paramSetB,
         NID_id_GostR3410_2012_512, nullptr},
        {NID_id_GostR3410_2012_512, "id-GostR3410-2001-CryptoPro-A-ParamSet", 0, 0, 0, "PKEY_GOST_EC_CTRL_STR_2012_512"},
        {NID_id_GostR3410_2001, "SHA256", 0, 0, 0, "PKEY_GOST_EC_CTRL_STR_2001"},
        {NID_id_GostR3410_2001, "no such set", 0, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(OBJ_nid2sn(c.alg)) + " paramset:" + c.value);
        // A failing case may leave its entry in the queue; without this the next one could find
        // that entry in place of its own, or where none is expected.
        ERR_clear_error();
        PkeyCtx ctx(EVP_PKEY_CTX_new_id(c.alg, nullptr));
        ASSERT_TRUE(ctx);
        ASSERT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
        int rc = EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", c.value);
        EXPECT_EQ(rc, c.rc);
        if (c.rc != 1) {
            if (c.func != nullptr)
                EXPECT_TRUE(hasLastError(vl_eng_gost_err_lib(), GOST_R_INVALID_PARAMSET, c.func));
            else
                EXPECT_EQ(ERR_peek_error(), 0u);
            continue;
        }
        EVP_PKEY *key = nullptr;
        ASSERT_EQ(EVP_PKEY_keygen(ctx.get(), &key), 1);
        // `owned` frees the key at the end of the round; `key` stays a plain alias for the checks
        // below.
        Pkey owned(key);
        // A 2001 curve chosen by its full name on a 2012-256 context still gives a 2012-256 key:
        // between sets of equal size, the algorithm of the context is kept.
        EXPECT_EQ(EVP_PKEY_get_base_id(key), c.key_type);
        EXPECT_EQ(curveOf(key), c.curve);
    }
}

TEST_F(PkeyTest, UnknownStringAndNumericControls) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(NID_id_GostR3410_2012_256, nullptr));
    ASSERT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
    // By OpenSSL's convention -2 means that the control is not supported, as opposed to 0 for a
    // known control with a bad value.
    EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "curve", "A"), -2);
    // The numeric control takes the NID of the set as its integer argument. The two -1 values put
    // no limit on the key type or the operation.
    EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, 0x1001, NID_id_tc26_gost_3410_2012_512_paramSetB, nullptr), 1);
    EVP_PKEY *key = nullptr;
    ASSERT_EQ(EVP_PKEY_keygen(ctx.get(), &key), 1);
    // The set decides: a 512-bit set on a 2012-256 context gives a 512-bit key.
    EXPECT_EQ(EVP_PKEY_get_base_id(key), NID_id_GostR3410_2012_512);
    EVP_PKEY_free(key);
    // A number that names no set is refused by the control itself, not only later by key
    // generation.
    EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, 0x1001, 99999, nullptr), 0);
    EXPECT_TRUE(hasLastError(vl_eng_gost_err_lib(), GOST_R_UNSUPPORTED_PARAMETER_SET, "PKEY_GOST_CTRL"));
}

TEST_F(PkeyTest, GenerationNeedsAParameterSet) {
    struct Case {
        int alg;
        const char *func;
    };
    // Without a `paramset` control there is no default curve: generation fails and the caller's
    // pointer stays null. The 2001 and the 2012 algorithms report this under function names of
    // their own.
    for (const Case &c : {Case{NID_id_GostR3410_2001, "PKEY_GOST01_PARAMGEN"},
                          Case{NID_id_GostR3410_2012_512, "PKEY_GOST12_PARAMGEN"}}) {
        PkeyCtx ctx(EVP_PKEY_CTX_new_id(c.alg, nullptr));
        ASSERT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
        EVP_PKEY *key = nullptr;
        EXPECT_LE(EVP_PKEY_keygen(ctx.get(), &key), 0);
        EXPECT_EQ(key, nullptr);
        EXPECT_TRUE(vlengtest::hadError(vl_eng_gost_err_lib(), GOST_R_NO_PARAMETERS_SET, c.func));
    }
    // Parameter generation is an operation of its own: its result carries the chosen curve, which
    // `curveOf` can read, but no private key.
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(NID_id_GostR3410_2012_256, nullptr));
    ASSERT_EQ(EVP_PKEY_paramgen_init(ctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", "C"), 1);
    EVP_PKEY *params = nullptr;
    ASSERT_EQ(EVP_PKEY_paramgen(ctx.get(), &params), 1);
    EXPECT_EQ(curveOf(params), NID_id_tc26_gost_3410_2012_256_paramSetC);
    EXPECT_EQ(EC_KEY_get0_private_key(static_cast<const EC_KEY *>(EVP_PKEY_get0(params))), nullptr);
    EVP_PKEY_free(params);
}

TEST_F(PkeyTest, SignatureSizeQueryAndShortBuffer) {
    struct Case {
        int alg;
        std::size_t size;
    };
    // A signature is two numbers of the curve's size: 2 × 32 = 64 bytes for the 256-bit algorithms
    // and 2 × 64 = 128 for the 512-bit one.
    for (const Case &c : {Case{NID_id_GostR3410_2001, 64}, Case{NID_id_GostR3410_2012_256, 64},
                          Case{NID_id_GostR3410_2012_512, 128}}) {
        Pkey key = vlengtest::generateKey(c.alg, "B");
        PkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
        ASSERT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
        // The digest is as long as one half of the signature, 32 or 64 bytes.
        Bytes digest(c.size / 2, 0xab);
        std::size_t len = 0;
        // With a null buffer the call signs nothing and only reports the size it needs.
        ASSERT_EQ(EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()), 1);
        EXPECT_EQ(len, c.size);
        Bytes sig(c.size);
        // One byte short of the signature: the call has to refuse before it could write past the
        // stated length.
        len = c.size - 1;
        EXPECT_EQ(EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()), 0);
        EXPECT_TRUE(hasLastError(vl_eng_engine_err_lib(), VL_ENG_R_BUFFER_TOO_SMALL, "vl_eng_sign"));
        // `len` goes in as the room available and comes out as the length written, so it is set
        // anew before each call.
        len = sig.size();
        ASSERT_EQ(EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()), 1);
        // The same context is turned to verification; that works with the signing key because it
        // holds the public point as well.
        ASSERT_EQ(EVP_PKEY_verify_init(ctx.get()), 1);
        EXPECT_EQ(EVP_PKEY_verify(ctx.get(), sig.data(), len, digest.data(), digest.size()), 1);
        // One changed bit must give 0, the answer for a signature that does not match.
        digest[0] ^= 1;
        EXPECT_EQ(EVP_PKEY_verify(ctx.get(), sig.data(), len, digest.data(), digest.size()), 0);
    }
}

TEST_F(PkeyTest, DigestSignAndVerifyWithEachDefaultDigest) {
    const Bytes message(1000, 0x42);
    for (int alg : {NID_id_GostR3410_2001, NID_id_GostR3410_2012_256, NID_id_GostR3410_2012_512}) {
        Pkey key = vlengtest::generateKey(alg, "A");
        MdCtx sign(EVP_MD_CTX_new());
        // No digest is named, so the key's method has to supply its default one; the same holds
        // for the verifying side below.
        ASSERT_EQ(EVP_DigestSignInit(sign.get(), nullptr, nullptr, nullptr, key.get()), 1) << alg;
        ASSERT_EQ(EVP_DigestSignUpdate(sign.get(), message.data(), message.size()), 1);
        std::size_t len = 0;
        // The first final call only asks for the length and leaves the context usable, so the
        // second can still sign the same message.
        ASSERT_EQ(EVP_DigestSignFinal(sign.get(), nullptr, &len), 1);
        Bytes sig(len);
        ASSERT_EQ(EVP_DigestSignFinal(sign.get(), sig.data(), &len), 1);

        // The verifying key is rebuilt from the encoded public key, so the check cannot lean on
        // the private half or on state cached in `key`.
        Pkey pub = vlengtest::fromPublicDer(vlengtest::publicDer(key.get()));
        MdCtx verify(EVP_MD_CTX_new());
        ASSERT_EQ(EVP_DigestVerifyInit(verify.get(), nullptr, nullptr, nullptr, pub.get()), 1);
        ASSERT_EQ(EVP_DigestVerifyUpdate(verify.get(), message.data(), message.size()), 1);
        EXPECT_EQ(EVP_DigestVerifyFinal(verify.get(), sig.data(), len), 1);
    }
}

TEST_F(PkeyTest, DigestMustSuitTheKey) {
    Pkey key = vlengtest::generateKey(NID_id_GostR3410_2012_256, "A");
    PkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
    // A 512-bit digest does not fit a 256-bit key. The refusal leaves the context usable: the
    // right digest is accepted next and can be read back.
    EXPECT_LE(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_get_digestbynid(NID_id_GostR3411_2012_512)), 0);
    EXPECT_TRUE(vlengtest::hadError(vl_eng_gost_err_lib(), GOST_R_INVALID_DIGEST_TYPE, "PKEY_GOST_CTRL"));
    EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_get_digestbynid(NID_id_GostR3411_2012_256)), 1);
    const EVP_MD *md = nullptr;
    EXPECT_EQ(EVP_PKEY_CTX_get_signature_md(ctx.get(), &md), 1);
    EXPECT_EQ(EVP_MD_get_type(md), NID_id_GostR3411_2012_256);
    EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, EVP_PKEY_CTRL_MD, 0, nullptr), 0);  // null digest: refused
}

// VKO_GOSTR3410_2012_256 example of RFC 7836 on tc26 512 A (values little-endian).
struct VkoVector {
    const char *privA = "c990ecd972fce84ec4db022778f50fcac726f46708384b8d458304962d7147f8c2db41cef22c90b102f2968404f9b9"
                        "be6d47c79692d81826b32b8daca43cb667";
    const char *privB = "48c859f7b6f11585887cc05ec6ef1390cfea739b1a18c0d4662293ef63b79e3b8014070b44918590b4b996acfea4ed"
                        "fbbbcccc8c06edd8bf5bda92a51392d0db";
    // Eight bytes, the length that the SET_IV control accepts in
    // DeriveWithoutUkmFailsEvenWithAPeer.
    const char *ukm = "1d80603c8544c727";
    const char *kek = "c9a9a77320e2cc559ed72dce6f47e2192ccea95fa648670582c054c0ef36c221";
};

// Wraps a given private value in a PKCS#8 structure built by hand and lets the key decoder make
// the key from it, as there is no generation step that would take a fixed value. The result is
// empty if the decoder refuses it, which the caller has to check.
Pkey keyFromLittleEndian(const char *hex) {
    // PKCS#8 for a 2012-512 key on tc26 512 A with the raw value as its key.
    Bytes params = vltest::fromHex("300b06092a8503070102010201");  // key_params only: hash_alg is optional here
    Bytes value = vltest::fromHex(hex);
    PKCS8_PRIV_KEY_INFO *p8 = PKCS8_PRIV_KEY_INFO_new();
    ASN1_STRING *seq = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
    ASN1_STRING_set(seq, params.data(), static_cast<int>(params.size()));
    // PKCS8_pkey_set0 takes over both `seq` and this buffer and frees them with `p8`. The vector's
    // own memory cannot be given away like that, hence a duplicate from OpenSSL's allocator.
    unsigned char *copy = static_cast<unsigned char *>(OPENSSL_memdup(value.data(), value.size()));
    PKCS8_pkey_set0(p8, OBJ_nid2obj(NID_id_GostR3410_2012_512), 0, V_ASN1_SEQUENCE, seq, copy,
                    static_cast<int>(value.size()));
    // The conversion only reads `p8`, so the structure still has to be freed here.
    Pkey key(EVP_PKCS82PKEY(p8));
    PKCS8_PRIV_KEY_INFO_free(p8);
    return key;
}

TEST_F(PkeyTest, DeriveGivesThePublishedSharedKeyBothWays) {
    VkoVector v;
    Pkey a = keyFromLittleEndian(v.privA), b = keyFromLittleEndian(v.privB);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    // Each side gets the other's key only as decoded public DER, as it would from a real peer.
    Pkey pubA = vlengtest::fromPublicDer(vlengtest::publicDer(a.get()));
    Pkey pubB = vlengtest::fromPublicDer(vlengtest::publicDer(b.get()));
    Bytes ukm = vltest::fromHex(v.ukm);
    // Either private key with the other's public key must give the same 32 bytes, and these must
    // equal the published value; agreement alone would not reveal an error made on both sides.
    EXPECT_EQ(vltest::toHex(derive(a.get(), pubB.get(), ukm)), v.kek);
    EXPECT_EQ(vltest::toHex(derive(b.get(), pubA.get(), ukm)), v.kek);
}

TEST_F(PkeyTest, DeriveWithoutUkmFailsEvenWithAPeer) {
    Pkey a = vlengtest::generateKey(NID_id_GostR3410_2012_256, "A");
    Pkey b = vlengtest::generateKey(NID_id_GostR3410_2012_256, "A");
    // The peer is given but the UKM is empty; an empty result is how the helper shows the failure.
    EXPECT_TRUE(derive(a.get(), b.get(), {}).empty());
    EXPECT_TRUE(vlengtest::hadError(vl_eng_engine_err_lib(), VL_ENG_R_UKM_NOT_SET, "vl_eng_derive"));

    PkeyCtx ctx(EVP_PKEY_CTX_new(a.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
    unsigned char ukm[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // A length other than eight and a null pointer are both refused; only the third call sets the
    // UKM.
    EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, EVP_PKEY_CTRL_SET_IV, 7, ukm), 0);
    EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, EVP_PKEY_CTRL_SET_IV, 8, nullptr), 0);
    ASSERT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, EVP_PKEY_CTRL_SET_IV, 8, ukm), 1);
    unsigned char out[32];
    std::size_t len = sizeof(out);
    EXPECT_EQ(EVP_PKEY_derive(ctx.get(), out, &len), 0);  // UKM but no peer
    EXPECT_TRUE(hasLastError(vl_eng_engine_err_lib(), VL_ENG_R_NO_PEER_KEY, "vl_eng_derive"));

    // A copy of the context does not carry the UKM over.
    ASSERT_EQ(EVP_PKEY_derive_set_peer(ctx.get(), b.get()), 1);
    len = sizeof(out);
    // The original has to succeed first: that proves UKM and peer are both in place, so the
    // failure of the copy can only come from the copying.
    ASSERT_EQ(EVP_PKEY_derive(ctx.get(), out, &len), 1);
    PkeyCtx copy(EVP_PKEY_CTX_dup(ctx.get()));
    ASSERT_TRUE(copy);
    // The size is restored so that the missing UKM is the one thing left to fail on.
    len = sizeof(out);
    EXPECT_EQ(EVP_PKEY_derive(copy.get(), out, &len), 0);
    EXPECT_TRUE(hasLastError(vl_eng_engine_err_lib(), VL_ENG_R_UKM_NOT_SET, "vl_eng_derive"));
}

TEST_F(PkeyTest, PeerKeyControl) {
    Pkey key = vlengtest::generateKey(NID_id_GostR3410_2012_256, "B");
    PkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
    // The first argument selects the action: 2 asks whether the peer key was marked as used and 3
    // marks it. So 2 answers 0 before the mark and 1 after it, and another value such as 4 is
    // reported as unsupported.
    EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, EVP_PKEY_CTRL_PEER_KEY, 2, nullptr), 0);
    EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, EVP_PKEY_CTRL_PEER_KEY, 3, nullptr), 1);
    EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, EVP_PKEY_CTRL_PEER_KEY, 2, nullptr), 1);
    EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, EVP_PKEY_CTRL_PEER_KEY, 4, nullptr), -2);
    EXPECT_TRUE(vlengtest::hadError(vl_eng_gost_err_lib(), GOST_R_CTRL_CALL_FAILED, "PKEY_GOST_CTRL"));
}

}  // namespace
