// Private keys and MAC keys that pass through OpenSSL's heap on the engine's
// paths are wiped before their memory goes back: this program routes OpenSSL's
// allocations through a checker that searches every freed block for the
// secret under test.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include "engine/tests/cipher_support.h"
#include "engine/tests/engine_support.h"
#include "engine/tests/secret_checker.h"

// Must run before OpenSSL's first allocation, which forbids a change.
const bool checkerInstalled = vlengtest::installSecretChecker();

VL_ENGINE_TEST_ENVIRONMENT();

namespace {

using vlengtest::nothingLeaked;
using vlengtest::SecretWatch;

using vlengtest::Bytes;
using vlengtest::Pkey;

// ----- inputs -----

const char *kValueHex = "1234567890abcdef1234567890abcdef1234567890abcdef1234567890abcdef";
const char *kMaskHex = "0fedcba9876543210fedcba9876543210fedcba9876543210fedcba987654321";

Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes bigEndian(const char *hex) { return vltest::fromHex(hex); }
Bytes littleEndian(const char *hex) { return vltest::reversed(vltest::fromHex(hex)); }

// value * mask mod q of tc26 256 B, little-endian.
Bytes maskedProduct() {
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *v = nullptr, *m = nullptr, *q = nullptr;
    BN_hex2bn(&v, kValueHex);
    BN_hex2bn(&m, kMaskHex);
    BN_hex2bn(&q, "ffffffffffffffffffffffffffffffff6c611070995ad10045841b09b761b893");
    BN_mod_mul(v, v, m, q, ctx);
    Bytes out(32);
    BN_bn2lebinpad(v, out.data(), 32);
    BN_clear_free(v);
    BN_clear_free(m);
    BN_free(q);
    BN_CTX_free(ctx);
    return out;
}

// A PKCS#8 structure for a 2012-256 key on tc26 256 B carrying `octets`.
PKCS8_PRIV_KEY_INFO *pkcs8(const Bytes &octets) {
    const Bytes params = vltest::fromHex("300b06092a8503070102010102");  // key_params tc26 256 B, no hash_alg
    PKCS8_PRIV_KEY_INFO *p8 = PKCS8_PRIV_KEY_INFO_new();
    ASN1_STRING *seq = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
    ASN1_STRING_set(seq, params.data(), static_cast<int>(params.size()));
    auto *copy = static_cast<unsigned char *>(OPENSSL_memdup(octets.data(), octets.size()));
    PKCS8_pkey_set0(p8, OBJ_nid2obj(NID_id_GostR3410_2012_256), 0, V_ASN1_SEQUENCE, seq, copy,
                    static_cast<int>(octets.size()));
    return p8;
}

// OpenSSL's provider decoders, tried before any engine method, leave the DER
// they read in freed memory. A library context with only the null provider
// has no decoders, so the key reaches the engine's method alone, which is
// what is checked here.
struct ProviderlessContext {
    ProviderlessContext() : lib(OSSL_LIB_CTX_new()), null(OSSL_PROVIDER_load(lib, "null")) {}
    ~ProviderlessContext() {
        OSSL_PROVIDER_unload(null);
        OSSL_LIB_CTX_free(lib);
    }
    OSSL_LIB_CTX *lib;
    OSSL_PROVIDER *null;
};

TEST(SecretWipe, CheckerIsInstalled) { ASSERT_TRUE(checkerInstalled); }

TEST(SecretWipe, PrivateKeyDecodingAndEncodingLeaveNoCopies) {
    const Bytes valueLe = littleEndian(kValueHex), valueBe = bigEndian(kValueHex);
    const Bytes maskLe = littleEndian(kMaskHex);
    const Bytes productLe = maskedProduct();
    struct Case {
        const char *form;
        Bytes octets;
        std::vector<Bytes> secrets;  // every form of the key that must not stay behind
    };
    const Case cases[] = {
        {"raw value", valueLe, {valueLe, valueBe}},
        {"raw value and mask", cat(valueLe, maskLe), {productLe, vltest::reversed(productLe)}},
        {"OCTET STRING", cat({0x04, 0x20}, valueLe), {valueLe, valueBe}},
        {"INTEGER", cat({0x02, 0x20}, valueBe), {valueLe, valueBe}},
        {"MASKED_GOST_KEY", cat(cat({0x30, 0x44, 0x04, 0x40}, cat(valueLe, maskLe)), {0x04, 0x00}),
         {productLe, vltest::reversed(productLe), valueLe, maskLe}},
    };
    ASSERT_TRUE(checkerInstalled);
    ProviderlessContext context;
    ASSERT_NE(context.null, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.form);
        PKCS8_PRIV_KEY_INFO *p8 = pkcs8(c.octets);
        {
            SecretWatch watch(c.secrets);
            Pkey key(EVP_PKCS82PKEY_ex(p8, context.lib, nullptr));
            ASSERT_TRUE(key);
            Bytes written = vlengtest::privateDer(key.get());  // our own copy, outside OpenSSL's heap
            EXPECT_FALSE(written.empty());
            key.reset();
            EXPECT_TRUE(nothingLeaked());
        }
        PKCS8_PRIV_KEY_INFO_free(p8);
    }
}

TEST(SecretWipe, MacKeysLeaveNoCopies) {
    const Bytes key = vltest::fromHex(kMaskHex);
    const Bytes message(100, 0x61);
    ASSERT_TRUE(checkerInstalled);
    for (int nid : {NID_id_Gost28147_89_MAC, NID_gost_mac_12, NID_magma_mac, NID_kuznyechik_mac}) {
        SCOPED_TRACE(OBJ_nid2sn(nid));
        SecretWatch watch({key});
        // From a hexadecimal string control, as `openssl dgst -macopt hexkey:` gives it.
        vlengtest::PkeyCtx ctx(EVP_PKEY_CTX_new_id(nid, nullptr));
        ASSERT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
        ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "hexkey", vltest::toHex(key).c_str()), 1);
        EVP_PKEY *made = nullptr;
        ASSERT_EQ(EVP_PKEY_keygen(ctx.get(), &made), 1);
        Pkey hexKey(made);
        ctx.reset();
        EXPECT_FALSE(vlengtest::mac(hexKey.get(), message).empty());
        hexKey.reset();
        // From the numeric control.
        Pkey bytesKey = vlengtest::macKey(nid, key);
        ASSERT_TRUE(bytesKey);
        EXPECT_FALSE(vlengtest::mac(bytesKey.get(), message).empty());
        bytesKey.reset();
        EXPECT_TRUE(nothingLeaked());
    }
}

TEST(SecretWipe, CipherKeysLeaveNoCopies) {
    const Bytes key = vltest::fromHex(kValueHex), nextKey = vltest::fromHex(kMaskHex);
    const Bytes data(100, 0x61);
    ASSERT_TRUE(checkerInstalled);
    for (int nid : {NID_id_Gost28147_89, NID_gost89_cnt, NID_gost89_cnt_12, NID_gost89_cbc, NID_gost89_ecb,
                    NID_kuznyechik_ecb, NID_kuznyechik_cbc, NID_kuznyechik_ofb, NID_kuznyechik_cfb, NID_kuznyechik_ctr,
                    NID_magma_ecb, NID_magma_cbc, NID_magma_ofb, NID_magma_cfb, NID_magma_ctr}) {
        const EVP_CIPHER *cipher = EVP_get_cipherbynid(nid);
        ASSERT_NE(cipher, nullptr);
        SCOPED_TRACE(EVP_CIPHER_name(cipher));
        SecretWatch watch({key, nextKey});
        {
            vlengtest::CipherJob job{cipher, key, Bytes(static_cast<size_t>(EVP_CIPHER_iv_length(cipher)), 1)};
            vlengtest::CipherCtx ctx = vlengtest::startCipher(job);
            ASSERT_TRUE(ctx);
            vlengtest::CipherCtx unused = vlengtest::startCipher(job);  // freed before any data
            ASSERT_TRUE(vlengtest::updateCipher(ctx.get(), Bytes(96, 0x61)).has_value());
            vlengtest::CipherCtx copy(EVP_CIPHER_CTX_new());
            ASSERT_EQ(EVP_CIPHER_CTX_copy(copy.get(), ctx.get()), 1);
            ASSERT_EQ(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, nextKey.data(), nullptr, -1), 1);
            ASSERT_TRUE(vlengtest::updateCipher(ctx.get(), Bytes(96, 0x61)).has_value());
        }
        EXPECT_TRUE(nothingLeaked());
    }
}

// The raw key stays only until the cipher's key schedule is made from it at
// the first update; a copy of a running context gets the schedule, not the
// key.
TEST(SecretWipe, ACipherContextKeepsNoRawKeyOnceItsScheduleIsMade) {
    const Bytes key = vltest::fromHex(kValueHex);
    ASSERT_TRUE(checkerInstalled);
    for (int nid : {NID_id_Gost28147_89, NID_gost89_cnt, NID_kuznyechik_cbc, NID_magma_ctr}) {
        const EVP_CIPHER *cipher = EVP_get_cipherbynid(nid);
        ASSERT_NE(cipher, nullptr);
        SCOPED_TRACE(EVP_CIPHER_name(cipher));
        vlengtest::CipherJob job{cipher, key, Bytes(static_cast<size_t>(EVP_CIPHER_iv_length(cipher)), 1)};
        vlengtest::CipherCtx ctx = vlengtest::startCipher(job);
        ASSERT_TRUE(ctx);
        EXPECT_EQ(vlengtest::liveBlocksHolding(key), 1) << "kept until the first update";
        vlengtest::CipherCtx unprepared(EVP_CIPHER_CTX_new());
        ASSERT_EQ(EVP_CIPHER_CTX_copy(unprepared.get(), ctx.get()), 1);
        EXPECT_EQ(vlengtest::liveBlocksHolding(key), 2) << "an unprepared copy needs the key";

        ASSERT_TRUE(vlengtest::updateCipher(ctx.get(), Bytes(64, 0x61)).has_value());
        EXPECT_EQ(vlengtest::liveBlocksHolding(key), 1);
        vlengtest::CipherCtx prepared(EVP_CIPHER_CTX_new());
        ASSERT_EQ(EVP_CIPHER_CTX_copy(prepared.get(), ctx.get()), 1);
        ASSERT_TRUE(vlengtest::updateCipher(unprepared.get(), Bytes(64, 0x61)).has_value());
        EXPECT_EQ(vlengtest::liveBlocksHolding(key), 0);
    }
}

}  // namespace
