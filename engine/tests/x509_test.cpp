// Certificates and requests signed with software GOST keys, read back and
// verified in the same process (the engine being OpenSSL's default).
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "engine/tests/engine_support.h"

VL_ENGINE_TEST_ENVIRONMENT();

namespace {

using vlengtest::Bytes;
using vlengtest::Pkey;
using vlengtest::X509Ptr;

// `alg` and `paramset` go to the key generator; `sig_nid` is the signature algorithm the signed
// certificate must name.
struct Case {
    int alg;
    const char *paramset;
    int sig_nid;
};

// The two 256-bit rows differ in parameter set yet expect the same signature NID, since that
// depends on the key algorithm and digest only.
const Case kCases[] = {
    {NID_id_GostR3410_2001, "A", NID_id_GostR3411_94_with_GostR3410_2001},
    {NID_id_GostR3410_2012_256, "A", NID_id_tc26_signwithdigest_gost3410_2012_256},
    {NID_id_GostR3410_2012_256, "B", NID_id_tc26_signwithdigest_gost3410_2012_256},
    {NID_id_GostR3410_2012_512, "C", NID_id_tc26_signwithdigest_gost3410_2012_512},
};

// Asks the key which digest it signs with, so callers need no table of their own. The lookup goes
// through OpenSSL's digest names, so the digest must be registered there; otherwise the result is
// null.
const EVP_MD *defaultDigest(EVP_PKEY *key) {
    int nid = 0;
    EVP_PKEY_get_default_digest_nid(key, &nid);
    return EVP_get_digestbynid(nid);
}

// Builds a CA certificate valid for one hour from now, with the same name as subject and issuer.
// Returns null when signing fails.
X509Ptr selfSigned(EVP_PKEY *key) {
    X509Ptr cert(X509_new());
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>("Test CA"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    // Without CA:TRUE the chain test could not use this certificate as an issuer.
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:TRUE");
    X509_add_ext(cert.get(), ext, -1);
    // X509_add_ext stores a copy, so the original is still ours to free.
    X509_EXTENSION_free(ext);
    // Signing comes last because the signature covers all the fields set above.
    if (X509_sign(cert.get(), key, defaultDigest(key)) <= 0) return nullptr;
    return cert;
}

// Passes a certificate through DER, so that checks run on decoded data and not on objects left
// from building it.
X509Ptr reread(X509 *cert) {
    unsigned char *der = nullptr;
    int len = i2d_X509(cert, &der);
    // d2i_X509 advances the pointer it is given, so a second one is used and `der` keeps the
    // address to free.
    const unsigned char *p = der;
    X509Ptr out(d2i_X509(nullptr, &p, len));
    OPENSSL_free(der);
    return out;
}

TEST(X509Test, SelfSignedCertificatesVerifyAfterRereading) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::string(OBJ_nid2sn(c.alg)) + " " + c.paramset);
        Pkey key = vlengtest::generateKey(c.alg, c.paramset);
        ASSERT_TRUE(key);
        X509Ptr made = selfSigned(key.get());
        ASSERT_TRUE(made);
        EXPECT_EQ(X509_get_signature_nid(made.get()), c.sig_nid);

        X509Ptr cert = reread(made.get());
        ASSERT_TRUE(cert);
        EVP_PKEY *pub = X509_get0_pubkey(cert.get());
        ASSERT_NE(pub, nullptr);
        EXPECT_EQ(EVP_PKEY_get_base_id(pub), c.alg);
        EXPECT_EQ(EVP_PKEY_eq(pub, key.get()), 1);
        EXPECT_EQ(X509_verify(cert.get(), pub), 1);
        // The 1 asks for the signature to be verified as well as the names compared.
        EXPECT_EQ(X509_self_signed(cert.get(), 1), 1);

        // A changed signature no longer verifies.
        const ASN1_BIT_STRING *sig = nullptr;
        X509_get0_signature(&sig, nullptr, cert.get());
        // The pointer leads into the certificate itself, so flipping one bit here changes `cert`
        // in place.
        const_cast<unsigned char *>(ASN1_STRING_get0_data(sig))[5] ^= 0x40;
        EXPECT_NE(X509_verify(cert.get(), pub), 1);
        // The failed verification leaves error entries that would otherwise carry over into the
        // next case.
        ERR_clear_error();
    }
}

// Mixes key sizes: a 512-bit CA signs the certificate of a 256-bit key.
TEST(X509Test, ChainOfTwoVerifiesInAStore) {
    Pkey caKey = vlengtest::generateKey(NID_id_GostR3410_2012_512, "A");
    Pkey eeKey = vlengtest::generateKey(NID_id_GostR3410_2012_256, "A");
    X509Ptr ca = selfSigned(caKey.get());
    X509Ptr ee(X509_new());
    X509_set_version(ee.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(ee.get()), 8);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(ee.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>("User"), -1, -1, 0);
    X509_set_issuer_name(ee.get(), X509_get_subject_name(ca.get()));
    X509_gmtime_adj(X509_getm_notBefore(ee.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(ee.get()), 3600);
    X509_set_pubkey(ee.get(), eeKey.get());
    // The digest must suit the signing key, so it comes from the CA key and not from the key being
    // certified.
    ASSERT_GT(X509_sign(ee.get(), caKey.get(), defaultDigest(caKey.get())), 0);

    X509_STORE *store = X509_STORE_new();
    X509_STORE_add_cert(store, ca.get());
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    X509Ptr leaf = reread(ee.get());
    // No untrusted certificates are passed, so the issuer can only be found in the store.
    ASSERT_EQ(X509_STORE_CTX_init(ctx, store, leaf.get(), nullptr), 1);
    EXPECT_EQ(X509_verify_cert(ctx), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    // The context refers to the store, so it is freed first.
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
}

TEST(X509Test, RequestsVerify) {
    for (const Case &c : kCases) {
        Pkey key = vlengtest::generateKey(c.alg, c.paramset);
        X509_REQ *req = X509_REQ_new();
        // Version 0 is v1 of the request format.
        X509_REQ_set_version(req, 0);
        X509_NAME_add_entry_by_txt(X509_REQ_get_subject_name(req), "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>("Request"), -1, -1, 0);
        X509_REQ_set_pubkey(req, key.get());
        ASSERT_GT(X509_REQ_sign(req, key.get(), defaultDigest(key.get())), 0);
        unsigned char *der = nullptr;
        int len = i2d_X509_REQ(req, &der);
        // Freed before decoding, so the copy read back rests on the DER bytes alone.
        X509_REQ_free(req);
        const unsigned char *p = der;
        X509_REQ *back = d2i_X509_REQ(nullptr, &p, len);
        OPENSSL_free(der);
        ASSERT_NE(back, nullptr);
        // Borrowed from `back`, so it must not be freed or used after the request is.
        EVP_PKEY *pub = X509_REQ_get0_pubkey(back);
        ASSERT_NE(pub, nullptr);
        EXPECT_EQ(X509_REQ_verify(back, pub), 1) << c.paramset;
        X509_REQ_free(back);
    }
}

}  // namespace
