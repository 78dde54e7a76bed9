// ASN.1 methods of GOST keys: algorithm parameters and their hash rules,
// public and PKCS#8 codecs (masked keys included), printing and sizes.
#include <string>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/x509.h>

#include "engine/err.h"
#include "engine/orig/gost_ameth.h"
#include "engine/orig/gost_asn1.h"
#include "engine/tests/engine_support.h"

VL_ENGINE_TEST_ENVIRONMENT();

namespace {

using vlengtest::Bn;
using vlengtest::Bytes;
using vlengtest::hadError;
using vlengtest::Pkey;

// The pointer is borrowed: the EVP_PKEY keeps the EC_KEY, so the result must not be freed or used
// after the key is gone.
const EC_KEY *ecOf(const EVP_PKEY *pkey) { return static_cast<const EC_KEY *>(EVP_PKEY_get0(pkey)); }

int curveOf(const EVP_PKEY *pkey) { return EC_GROUP_get_curve_name(EC_KEY_get0_group(ecOf(pkey))); }

// GOST_KEY_PARAMS DER with the given objects (hash may be NID_undef).
Bytes keyParamsDer(int curve, int hash) {
    GOST_KEY_PARAMS *params = GOST_KEY_PARAMS_new();
    params->key_params = OBJ_nid2obj(curve);
    if (hash != NID_undef) params->hash_alg = OBJ_nid2obj(hash);
    // Starting from null makes the i2d call allocate the buffer, hence the OPENSSL_free once the
    // bytes are copied.
    unsigned char *der = nullptr;
    int len = i2d_GOST_KEY_PARAMS(params, &der);
    GOST_KEY_PARAMS_free(params);
    Bytes out(der, der + len);
    OPENSSL_free(der);
    return out;
}

// Wraps the bytes unparsed, so broken DER can be passed as well. The string holds its own copy of
// them, and the caller hands the string on to a set0 call that takes ownership.
ASN1_STRING *sequence(const Bytes &der) {
    ASN1_STRING *s = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
    ASN1_STRING_set(s, der.data(), static_cast<int>(der.size()));
    return s;
}

// The hash_alg written into the public key of `pkey`, or NID_undef.
int writtenHashParam(const EVP_PKEY *pkey) {
    Bytes der = vlengtest::publicDer(pkey);
    const unsigned char *p = der.data();
    X509_PUBKEY *pub = d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
    X509_ALGOR *alg = nullptr;
    // `alg`, and the parameter string taken from it below, belong to `pub`, so `pub` is freed only
    // after the parameters have been decoded and the hash read.
    X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, pub);
    const void *pval = nullptr;
    int ptype = 0;
    X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
    const ASN1_STRING *seq = static_cast<const ASN1_STRING *>(pval);
    // d2i moves the pointer it is given, so it gets a variable of its own.
    const unsigned char *q = ASN1_STRING_get0_data(seq);
    GOST_KEY_PARAMS *params = d2i_GOST_KEY_PARAMS(nullptr, &q, ASN1_STRING_length(seq));
    int nid = params->hash_alg != nullptr ? OBJ_obj2nid(params->hash_alg) : NID_undef;
    EXPECT_EQ(params->cipher_params, nullptr);
    GOST_KEY_PARAMS_free(params);
    X509_PUBKEY_free(pub);
    return nid;
}

class Asn1Test : public vlengtest::EmptyErrorQueueTest {};

// Encodes a fresh key for each case and reads back the hash object in its parameters. The cases
// show that the key type alone does not decide: a 2012-256 key writes its hash with set A but none
// with B or D.
TEST_F(Asn1Test, HashParameterIsWrittenOnlyWhereItsSetWantsIt) {
    struct Case {
        int alg;
        const char *paramset;
        int hash;
    };
    const Case cases[] = {
        {NID_id_GostR3410_2001, "A", NID_id_GostR3411_94_CryptoProParamSet},
        {NID_id_GostR3410_2001, "XB", NID_id_GostR3411_94_CryptoProParamSet},
        {NID_id_GostR3410_2012_256, "A", NID_id_GostR3411_2012_256},  // tc26 256 A
        {NID_id_GostR3410_2012_256, "B", NID_undef},                  // tc26 256 B
        {NID_id_GostR3410_2012_256, "D", NID_undef},
        {NID_id_GostR3410_2012_256, "id-GostR3410-2001-CryptoPro-A-ParamSet", NID_id_GostR3411_2012_256},
        {NID_id_GostR3410_2012_512, "A", NID_id_GostR3411_2012_512},
        {NID_id_GostR3410_2012_512, "C", NID_id_GostR3411_2012_512},
    };
    for (const Case &c : cases) {
        Pkey key = vlengtest::generateKey(c.alg, c.paramset);
        ASSERT_TRUE(key) << c.paramset;
        EXPECT_EQ(writtenHashParam(key.get()), c.hash) << OBJ_nid2sn(c.alg) << " " << c.paramset;
    }
}

// The reading side has three rules, shown by the 2012-256 cases: the CryptoPro A curve requires
// the hash, tc26 A takes it or its absence, and tc26 B accepts only its absence. Where a hash is
// present it must also belong to the key type, so a 2012-512 key with the 256-bit hash is refused.
TEST_F(Asn1Test, HashParameterRulesWhenReading) {
    struct Case {
        int alg;
        int curve;
        int hash;
        bool ok;
    };
    const Case cases[] = {
        {NID_id_GostR3410_2012_256, NID_id_GostR3410_2001_CryptoPro_A_ParamSet, NID_undef, false},  // required
        {NID_id_GostR3410_2012_256, NID_id_GostR3410_2001_CryptoPro_A_ParamSet, NID_id_GostR3411_2012_256, true},
        {NID_id_GostR3410_2012_256, NID_id_GostR3410_2001_CryptoPro_A_ParamSet, NID_id_GostR3411_94_CryptoProParamSet,
         false},  // another key type's hash
        {NID_id_GostR3410_2001, NID_id_GostR3410_2001_CryptoPro_A_ParamSet, NID_id_GostR3411_94_CryptoProParamSet, true},
        {NID_id_GostR3410_2012_512, NID_id_tc26_gost_3410_2012_512_paramSetA, NID_undef, true},  // optional
        {NID_id_GostR3410_2012_512, NID_id_tc26_gost_3410_2012_512_paramSetA, NID_id_GostR3411_2012_512, true},
        {NID_id_GostR3410_2012_512, NID_id_tc26_gost_3410_2012_512_paramSetA, NID_id_GostR3411_2012_256, false},
        {NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetA, NID_undef, true},
        {NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetA, NID_id_GostR3411_2012_256, true},
        {NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetB, NID_undef, true},
        {NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetB, NID_id_GostR3411_2012_256, false},  // must be absent
    };
    for (const Case &c : cases) {
        // NID_undef is 0, so the hash itself can serve as the condition.
        SCOPED_TRACE(std::string(OBJ_nid2sn(c.alg)) + " " + OBJ_nid2sn(c.curve) + " " +
                     (c.hash ? OBJ_nid2sn(c.hash) : "no hash"));
        X509_ALGOR *alg = X509_ALGOR_new();
        // The algorithm takes over the sequence string, and X509_ALGOR_free releases both.
        X509_ALGOR_set0(alg, OBJ_nid2obj(c.alg), V_ASN1_SEQUENCE, sequence(keyParamsDer(c.curve, c.hash)));
        // The key starts empty, so the type and curve checked below can only come from the
        // decoder.
        Pkey pkey(EVP_PKEY_new());
        int rc = vl_eng_decode_gost_algor_params(pkey.get(), alg);
        X509_ALGOR_free(alg);
        if (c.ok) {
            ASSERT_EQ(rc, 1);
            EXPECT_EQ(EVP_PKEY_get_base_id(pkey.get()), c.alg);
            EXPECT_EQ(curveOf(pkey.get()), c.curve);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_TRUE(hadError(vl_eng_gost_err_lib(), GOST_R_BAD_KEY_PARAMETERS_FORMAT, "DECODE_GOST_ALGOR_PARAMS"));
        }
    }
}

// Three faults at growing depth: parameters of the wrong ASN.1 type, a SEQUENCE that does not
// parse, and one that parses but names an unsupported curve. Each has its own reason code, which
// keeps the three checks apart. One X509_ALGOR serves them all, since each set0 call releases the
// parameters set before.
TEST_F(Asn1Test, MalformedParametersAreRefused) {
    Pkey pkey(EVP_PKEY_new());
    X509_ALGOR *alg = X509_ALGOR_new();
    X509_ALGOR_set0(alg, OBJ_nid2obj(NID_id_GostR3410_2012_256), V_ASN1_NULL, nullptr);
    EXPECT_EQ(vl_eng_decode_gost_algor_params(pkey.get(), alg), 0);
    EXPECT_TRUE(hadError(vl_eng_gost_err_lib(), GOST_R_BAD_KEY_PARAMETERS_FORMAT, "DECODE_GOST_ALGOR_PARAMS"));

    // The header 30 03 promises three bytes of content, but only two follow.
    X509_ALGOR_set0(alg, OBJ_nid2obj(NID_id_GostR3410_2012_256), V_ASN1_SEQUENCE, sequence({0x30, 0x03, 0x02, 0x01}));
    EXPECT_EQ(vl_eng_decode_gost_algor_params(pkey.get(), alg), 0);
    EXPECT_TRUE(hadError(vl_eng_gost_err_lib(), GOST_R_BAD_PKEY_PARAMETERS_FORMAT, "DECODE_GOST_ALGOR_PARAMS"));

    // Well-formed, but a curve the engine does not have (the 2001 test set).
    X509_ALGOR_set0(alg, OBJ_nid2obj(NID_id_GostR3410_2012_256), V_ASN1_SEQUENCE,
                    sequence(keyParamsDer(OBJ_txt2nid("1.2.643.2.2.35.0"), NID_undef)));
    EXPECT_EQ(vl_eng_decode_gost_algor_params(pkey.get(), alg), 0);
    EXPECT_TRUE(hadError(vl_eng_gost_err_lib(), GOST_R_UNSUPPORTED_PARAMETER_SET, "FILL_GOST_EC_PARAMS"));
    X509_ALGOR_free(alg);
}

// Sends a key of each type through both codecs and back, then looks inside the PKCS#8 structure,
// because a round trip alone would also pass if the writer and the reader shared a wrong byte
// order.
TEST_F(Asn1Test, KeysSurvivePublicAndPrivateEncoding) {
    for (int alg : {NID_id_GostR3410_2001, NID_id_GostR3410_2012_256, NID_id_GostR3410_2012_512}) {
        Pkey key = vlengtest::generateKey(alg, "B");
        ASSERT_TRUE(key);
        Pkey pub = vlengtest::fromPublicDer(vlengtest::publicDer(key.get()));
        ASSERT_TRUE(pub) << alg;
        EXPECT_EQ(EVP_PKEY_eq(pub.get(), key.get()), 1);
        // The public encoding must not bring a private value along.
        EXPECT_EQ(EC_KEY_get0_private_key(ecOf(pub.get())), nullptr);

        Bytes der = vlengtest::privateDer(key.get());
        ASSERT_FALSE(der.empty());
        Pkey priv = vlengtest::fromPrivateDer(der);
        ASSERT_TRUE(priv) << alg;
        EXPECT_EQ(EVP_PKEY_eq(priv.get(), key.get()), 1);
        // EVP_PKEY_eq compares parameters and public points only, so the private values need a
        // comparison of their own.
        EXPECT_EQ(BN_cmp(EC_KEY_get0_private_key(ecOf(priv.get())), EC_KEY_get0_private_key(ecOf(key.get()))), 0);

        // The private value is written as an OCTET STRING of the key's size, little-endian.
        const unsigned char *p = der.data();
        PKCS8_PRIV_KEY_INFO *p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
        const unsigned char *octets = nullptr;
        int len = 0;
        // `octets` points into `p8`, which therefore stays alive until the checks are done.
        PKCS8_pkey_get0(nullptr, &octets, &len, nullptr, p8);
        int size = alg == NID_id_GostR3410_2012_512 ? 64 : 32;
        // Two header bytes come before the value, the tag and the length: 34 bytes in all for a
        // 256-bit key and 66 for a 512-bit one. Both sizes are below 128, so DER writes the length
        // in a single byte.
        ASSERT_EQ(len, size + 2);
        EXPECT_EQ(octets[0], 0x04);
        EXPECT_EQ(octets[1], size);
        Bn value(BN_lebin2bn(octets + 2, size, nullptr));
        EXPECT_EQ(BN_cmp(value.get(), EC_KEY_get0_private_key(ecOf(key.get()))), 0);
        PKCS8_PRIV_KEY_INFO_free(p8);
    }
}

// Builds PKCS#8 structures by hand and decodes them, so that private key forms can be tested
// without an encoder that writes them. SetUp supplies the group order, needed for the expected
// products and the range limits, and the algorithm parameters shared by the decode calls.
class PrivateKeyFormats : public Asn1Test {
protected:
    void SetUp() override {
        Asn1Test::SetUp();
        Pkey probe = vlengtest::generateKey(NID_id_GostR3410_2012_256, "B");
        ASSERT_TRUE(probe);
        // The order belongs to the probe key's group and goes away with it at the end of SetUp, so
        // the fixture keeps a duplicate.
        q_.reset(BN_dup(EC_GROUP_get0_order(EC_KEY_get0_group(ecOf(probe.get())))));
        params_ = keyParamsDer(NID_id_tc26_gost_3410_2012_256_paramSetB, NID_undef);
    }

    // Decodes a PKCS#8 structure for a 2012-256 key on tc26 256 B with `octets` as its key.
    Pkey decode(const Bytes &octets) {
        PKCS8_PRIV_KEY_INFO *p8 = PKCS8_PRIV_KEY_INFO_new();
        // PKCS8_pkey_set0 takes ownership of the key bytes and later frees them with OpenSSL's
        // allocator, so it needs a copy from that allocator, not the vector's own storage.
        unsigned char *copy = static_cast<unsigned char *>(OPENSSL_memdup(octets.data(), octets.size()));
        PKCS8_pkey_set0(p8, OBJ_nid2obj(NID_id_GostR3410_2012_256), 0, V_ASN1_SEQUENCE, sequence(params_), copy,
                        static_cast<int>(octets.size()));
        // Null when the engine refuses the octets, which is what the range test looks for.
        Pkey key(EVP_PKCS82PKEY(p8));
        PKCS8_PRIV_KEY_INFO_free(p8);
        return key;
    }

    // Pads with zero bytes at the high end, which comes last in little-endian order: the value 5
    // becomes 05 followed by 31 zeros.
    Bytes le(const BIGNUM *v, int size = 32) {
        Bytes out(static_cast<std::size_t>(size));
        BN_bn2lebinpad(v, out.data(), size);
        return out;
    }

    Bn fromHex(const char *hex) {
        // Starting from null makes BN_hex2bn allocate the number, which the returned Bn then owns.
        BIGNUM *b = nullptr;
        BN_hex2bn(&b, hex);
        return Bn(b);
    }

    // The expected result of unmasking: the stored value times each of its masks, modulo the group
    // order. The product starts at 1, so a list of one value gives that value reduced.
    Bn mulModQ(std::initializer_list<const BIGNUM *> values) {
        Bn r(BN_new());
        BN_one(r.get());
        BN_CTX *ctx = BN_CTX_new();
        for (const BIGNUM *v : values) BN_mod_mul(r.get(), r.get(), v, q_.get(), ctx);
        BN_CTX_free(ctx);
        return r;
    }

    void expectPrivate(const Pkey &key, const BIGNUM *expected) {
        // A failed ASSERT returns from this helper only, but that is enough to keep the lines
        // below away from a null key.
        ASSERT_TRUE(key);
        EXPECT_EQ(BN_cmp(EC_KEY_get0_private_key(ecOf(key.get())), expected), 0);
        EXPECT_EQ(EC_KEY_check_key(ecOf(key.get())), 1);  // the public point matches the value
    }

    // The group order; a private value must lie from 1 to q_ - 1.
    Bn q_;
    // Names tc26 256 B without a hash, the form that the reading rules accept for that set.
    Bytes params_;
};

// Untagged octets are split into blocks of 32 bytes, the value first and its masks after it, and
// the key is the product of the blocks modulo q. One block therefore means no mask, and the three
// blocks built here make 96 bytes with two masks.
TEST_F(PrivateKeyFormats, RawOctetsAreAMaskedValueWithItsMasks) {
    Bn v = fromHex("1234567890abcdef1234567890abcdef1234567890abcdef1234567890abcdef");
    Bn m1 = fromHex("0fedcba9876543210fedcba9876543210fedcba9876543210fedcba987654321");
    Bn m2 = fromHex("55555555555555555555555555555555aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");

    expectPrivate(decode(le(v.get())), v.get());  // 32 octets: the value, no mask

    Bytes three = le(v.get());
    for (const BIGNUM *m : {m1.get(), m2.get()}) {
        Bytes part = le(m);
        three.insert(three.end(), part.begin(), part.end());
    }
    expectPrivate(decode(three), mulModQ({v.get(), m1.get(), m2.get()}).get());

    // The length decides first: 32 octets that happen to look like a DER
    // INTEGER (02 1e ...) are still a raw little-endian value.
    Bytes integerLike = {0x02, 0x1e};
    // Fills up to 32 bytes. As a DER header, 02 1e announces 0x1e = 30 bytes of content, exactly
    // what remains after it, so both readings fit and only the rule about the length can decide.
    integerLike.resize(32, 0x11);
    Bn asRaw(BN_lebin2bn(integerLike.data(), 32, nullptr));
    expectPrivate(decode(integerLike), asRaw.get());
}

// Covers the three forms recognised by their leading tag: an INTEGER, an OCTET STRING with the
// little-endian value, and a SEQUENCE with a masked key.
TEST_F(PrivateKeyFormats, TaggedForms) {
    Bn five = fromHex("05");
    expectPrivate(decode({0x02, 0x01, 0x05}), five.get());

    Bn v = fromHex("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
    Bytes octet = {0x04, 0x20};
    Bytes value = le(v.get());
    octet.insert(octet.end(), value.begin(), value.end());
    expectPrivate(decode(octet), v.get());

    Bn m = fromHex("0fedcba9876543210fedcba9876543210fedcba9876543210fedcba987654321");
    MASKED_GOST_KEY *masked = MASKED_GOST_KEY_new();
    // Inside the SEQUENCE the masked value and its mask share one string in the same order as in
    // the raw form.
    Bytes both = le(v.get()), mask = le(m.get());
    both.insert(both.end(), mask.begin(), mask.end());
    ASN1_OCTET_STRING_set(masked->masked_priv_key, both.data(), static_cast<int>(both.size()));
    // These are the bytes of `v`, not a public point. expectPrivate still demands a point that
    // matches the unmasked value, so the decoder has to derive it from the private value and not
    // take it from this field.
    ASN1_OCTET_STRING_set(masked->public_key, value.data(), static_cast<int>(value.size()));
    unsigned char *der = nullptr;
    int len = i2d_MASKED_GOST_KEY(masked, &der);
    MASKED_GOST_KEY_free(masked);
    Bytes seq(der, der + len);
    OPENSSL_free(der);
    expectPrivate(decode(seq), mulModQ({v.get(), m.get()}).get());
}

// Each case breaks one rule on the range, the length or the form, and all of them must end with
// the same reason code.
TEST_F(PrivateKeyFormats, ValuesOutsideTheKeyRangeAreRefused) {
    Bytes qLe = le(q_.get());
    // 04 40 announces 64 bytes and the total is 2 + 64 = 66, so the DER is well formed and only
    // the size of the value is wrong.
    Bytes tooLongOctets = {0x04, 0x40};
    tooLongOctets.resize(66, 0x01);
    // The length 0x21 is 33: a zero byte and the 32 bytes of q in big-endian order, as DER wants.
    // The zero keeps a q with its top bit set from being read as negative.
    Bytes qInteger = {0x02, 0x21, 0x00};
    Bytes qBe(32);
    BN_bn2binpad(q_.get(), qBe.data(), 32);
    qInteger.insert(qInteger.end(), qBe.begin(), qBe.end());
    // 0x28 is 40 bytes, one block of 32 and 8 left over. The outer 0x2c is 44: 2 + 40 for this
    // string and 2 for the empty one that ends the structure.
    Bytes badMasked = {0x30, 0x2c, 0x04, 0x28};
    badMasked.resize(4 + 40, 0x07);  // 40 bytes: not whole masks
    badMasked.push_back(0x04);
    badMasked.push_back(0x00);

    // The truncated string announces 0x1f = 31 bytes and carries one. The 33 bytes are neither
    // whole blocks of 32 nor start with one of the three tags accepted above.
    const Bytes cases[] = {
        qLe,                 // d = q
        Bytes(32, 0x00),     // d = 0
        {0x02, 0x01, 0x00},  // INTEGER 0
        qInteger,            // INTEGER q
        tooLongOctets,       // a 64-byte value for a 256-bit key
        {0x04, 0x1f, 0x01},  // truncated OCTET STRING
        Bytes(33, 0x05),     // unknown leading byte
        badMasked,
        Bytes(64, 0x00),     // value 0 times a zero mask
    };
    for (const Bytes &octets : cases) {
        // Shows at most six bytes; the cap at the real size matters for the cases that have only
        // three.
        SCOPED_TRACE(vltest::toHex(Bytes(octets.begin(), octets.begin() + std::min<std::size_t>(octets.size(), 6))));
        EXPECT_FALSE(decode(octets));
        EXPECT_TRUE(hadError(vl_eng_gost_err_lib(), GOST_R_INVALID_PARAMSET, "PRIV_DECODE_GOST"));
    }
}

// Asks for the private form of a key that was decoded from its public encoding. Printing must
// succeed and show a placeholder where the private value would stand.
TEST_F(Asn1Test, PrintingAKeyWithoutPrivateValue) {
    Pkey key = vlengtest::generateKey(NID_id_GostR3410_2012_256, "A");
    Pkey pub = vlengtest::fromPublicDer(vlengtest::publicDer(key.get()));
    ASSERT_TRUE(pub);
    BIO *bio = BIO_new(BIO_s_mem());
    ASSERT_EQ(EVP_PKEY_print_private(bio, pub.get(), 2, nullptr), 1);
    char *data = nullptr;
    // `data` points into the BIO's own buffer, so the text is copied out before BIO_free.
    long len = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    // rfind with position 0 can match only at the start, which makes this a test of the prefix.
    // Its two leading blanks agree with the indent of 2 passed above.
    EXPECT_EQ(text.rfind("  Private key: <undefined>\n  Public key:\n     X:", 0), 0u) << text;
    EXPECT_NE(text.find("\n     Y:"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  Parameter set: GOST R 34.10-2012 (256 bit) ParamSet A\n"), std::string::npos) << text;

    // The counterpart: a key that has its private value must not print the placeholder.
    bio = BIO_new(BIO_s_mem());
    ASSERT_EQ(EVP_PKEY_print_private(bio, key.get(), 0, nullptr), 1);
    len = BIO_get_mem_data(bio, &data);
    text.assign(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    EXPECT_EQ(text.find("<undefined>"), std::string::npos) << text;
}

// The size is that of a signature, which consists of two numbers as long as the key: 2 * 32 = 64
// bytes for 256 bits and 2 * 64 = 128 for 512.
TEST_F(Asn1Test, SizesBitsAndDefaultDigests) {
    struct Case {
        int alg;
        int size;
        int bits;
        int md;
    };
    const Case cases[] = {
        {NID_id_GostR3410_2001, 64, 256, NID_id_GostR3411_94},
        {NID_id_GostR3410_2012_256, 64, 256, NID_id_GostR3411_2012_256},
        {NID_id_GostR3410_2012_512, 128, 512, NID_id_GostR3411_2012_512},
    };
    for (const Case &c : cases) {
        Pkey key = vlengtest::generateKey(c.alg, "A");
        ASSERT_TRUE(key);
        EXPECT_EQ(EVP_PKEY_get_size(key.get()), c.size);
        EXPECT_EQ(EVP_PKEY_get_bits(key.get()), c.bits);
        EXPECT_EQ(EVP_PKEY_get_security_bits(key.get()), c.bits);
        int md = 0;
        // A result of 2 tells OpenSSL that the digest is mandatory, where 1 would make it only the
        // default.
        EXPECT_EQ(EVP_PKEY_get_default_digest_nid(key.get(), &md), 2);
        EXPECT_EQ(md, c.md);
    }
}

// `other` has the same key type on another curve, so its comparison can fail only because of the
// parameters.
TEST_F(Asn1Test, ParametersCopyCompareAndTheirOwnEncoding) {
    Pkey key = vlengtest::generateKey(NID_id_GostR3410_2001, "C");
    Pkey other = vlengtest::generateKey(NID_id_GostR3410_2001, "B");
    Pkey empty(EVP_PKEY_new());
    ASSERT_EQ(EVP_PKEY_copy_parameters(empty.get(), key.get()), 1);
    EXPECT_EQ(curveOf(empty.get()), NID_id_GostR3410_2001_CryptoPro_C_ParamSet);
    EXPECT_EQ(EVP_PKEY_parameters_eq(empty.get(), key.get()), 1);
    // Compared with 1 and not with 0, since OpenSSL reports a mismatch by 0 and other failures by
    // negative values.
    EXPECT_NE(EVP_PKEY_parameters_eq(other.get(), key.get()), 1);
    EXPECT_EQ(EVP_PKEY_missing_parameters(empty.get()), 0);

    unsigned char *der = nullptr;
    int len = i2d_KeyParams(key.get(), &der);
    ASSERT_GT(len, 0);
    const unsigned char *p = der;
    // The encoding holds the parameters without the key type, so the caller has to name it. The
    // call moves `p`, while `der` keeps the start of the buffer for OPENSSL_free.
    EVP_PKEY *decoded = d2i_KeyParams(NID_id_GostR3410_2001, nullptr, &p, len);
    OPENSSL_free(der);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(curveOf(decoded), NID_id_GostR3410_2001_CryptoPro_C_ParamSet);
    EVP_PKEY_free(decoded);
}

}  // namespace
