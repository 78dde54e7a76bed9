/*
 * Checks the request and certificate builders by reading their results back through OpenSSL's own
 * accessors. Tests of makeRequest inspect the unsigned structure directly; those of
 * makeCertificateFromRequest start from a signed PEM request and an issuer certificate, as the
 * function takes encoded input. The helpers reduce extensions and strings to plain vectors that
 * can be compared. The rest covers the DER helpers that supply raw extension values, and the
 * extraction of a raw public key. Keys are made afresh, so expected values that depend on them are
 * computed, not written down.
 */
#include "token/request_builder.h"

#include "token/exceptions.h"
#include "token/extension_values.h"
#include "token/openssl_io.h"
#include "token/openssl_values.h"
#include "token/tests/pki_fixtures.h"
#include "token/tests/expect_failure.h"
#include "testing/hex.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using pkitest::expectFailure;

// Key pairs of a built-in algorithm: the builders do not depend on GOST.
EvpPkeyPtr newKey()
{
    return EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
}

// Copies the content bytes without tag and length. It also serves for integers, which OpenSSL
// keeps as a magnitude with the sign held in the type.
std::vector<unsigned char> bytesOf(const ASN1_STRING *string)
{
    const unsigned char *data = ASN1_STRING_get0_data(string);
    return std::vector<unsigned char>(data, data + ASN1_STRING_length(string));
}

// Keeps the order of the encoding, which the tests compare. A null stack counts as -1 elements and
// gives an empty list; an OID without a registered NID shows as NID_undef.
std::vector<int> extensionNids(const STACK_OF(X509_EXTENSION) *extensions)
{
    std::vector<int> nids;
    for (int i = 0; i < sk_X509_EXTENSION_num(extensions); ++i)
        nids.push_back(OBJ_obj2nid(X509_EXTENSION_get_object(sk_X509_EXTENSION_value(extensions, i))));
    return nids;
}

// The SHA-1 of the subject-public-key bit string, computed on its own.
std::vector<unsigned char> keyHash(X509_PUBKEY *publicKey)
{
    // Will point into publicKey, so it is not freed and is valid only as long as that key.
    const unsigned char *key = nullptr;
    int length = 0;
    // Gives the content of the bit string alone, without the algorithm or the DER header. These
    // are the bytes OpenSSL hashes for the value "hash".
    X509_PUBKEY_get0_param(nullptr, &key, &length, nullptr, publicKey);
    std::vector<unsigned char> hash(SHA_DIGEST_LENGTH);
    SHA1(key, static_cast<size_t>(length), hash.data());
    return hash;
}

std::vector<unsigned char> subjectKeyIdentifier(X509_REQ *request)
{
    // X509_REQ_get_extensions builds a new stack that the caller must free, hence the owning
    // pointer. A missing identifier gives an empty vector, which can never equal a real hash.
    X509ExtensionStackPtr extensions(X509_REQ_get_extensions(request));
    Asn1OctetStringPtr id(static_cast<ASN1_OCTET_STRING *>(
        X509V3_get_d2i(extensions.get(), NID_subject_key_identifier, nullptr, nullptr)));
    return id ? bytesOf(id.get()) : std::vector<unsigned char>();
}

// A signed request in PEM, as a token would produce it.
QByteArray signedRequestPem(const SubjectMap &subject, EVP_PKEY *key, const ExtensionsByNid &extensions,
                            const RawExtensions &raw = {})
{
    X509ReqPtr request = makeRequest(subject, key, extensions, raw);
    EXPECT_GT(X509_REQ_sign(request.get(), key, EVP_sha256()), 0);
    return toPemRequest(request.get(), Encoding::Pem);
}

// Key usage is the second entry in NID order and the only critical one; the test of the extension
// order relies on both.
const ExtensionsByNid kUserExtensions = {
    {NID_subject_key_identifier, "hash"},
    {NID_key_usage, "critical, nonRepudiation, digitalSignature, keyAgreement"},
    {NID_basic_constraints, "CA:FALSE"},
    {NID_crl_distribution_points, "URI:http://ca.example.test/ca/0000x509.crl"},
};

// Both requests have the same subject, so only the key can make the identifiers differ. An
// identifier taken from some other key would fail against keyHash.
TEST(MakeRequest, SubjectKeyIdentifierHashesItsOwnKey)
{
    EvpPkeyPtr first = newKey();
    EvpPkeyPtr second = newKey();
    X509ReqPtr a = makeRequest({{"CN", "a"}}, first.get(), {{NID_subject_key_identifier, "hash"}}, {});
    X509ReqPtr b = makeRequest({{"CN", "a"}}, second.get(), {{NID_subject_key_identifier, "hash"}}, {});
    EXPECT_EQ(subjectKeyIdentifier(a.get()), keyHash(X509_REQ_get_X509_PUBKEY(a.get())));
    EXPECT_EQ(subjectKeyIdentifier(b.get()), keyHash(X509_REQ_get_X509_PUBKEY(b.get())));
    EXPECT_NE(subjectKeyIdentifier(a.get()), subjectKeyIdentifier(b.get()));
}

TEST(MakeRequest, ExtensionsInNidOrderThenRawOnes)
{
    EvpPkeyPtr key = newKey();
    // Both objects must outlive the makeRequest call, because the raw list holds plain pointers to
    // them.
    Asn1ObjectPtr label = objectFromText("1.2.643.3.123.3.5");
    Asn1ObjectPtr usage = objectFromNid(NID_ext_key_usage);
    const std::vector<unsigned char> labelDer = utf8StringDer("1.2.643.3.123.3.5", "label");
    const std::vector<unsigned char> usageDer = extendedKeyUsageDer({"1.2.643.3.123.5.19"});
    X509ReqPtr request = makeRequest({{"CN", "x"}}, key.get(), kUserExtensions,
                                     {{label.get(), labelDer}, {usage.get(), usageDer}});

    X509ExtensionStackPtr extensions(X509_REQ_get_extensions(request.get()));
    const std::vector<int> nids = extensionNids(extensions.get());
    // Four extensions by NID and two raw ones.
    ASSERT_EQ(nids.size(), 6u);
    EXPECT_EQ(std::vector<int>(nids.begin(), nids.begin() + 4),
              (std::vector<int>{NID_subject_key_identifier, NID_key_usage, NID_basic_constraints,
                                NID_crl_distribution_points}));
    // Index 1 is key usage; the flag comes from the word "critical" at the start of its value.
    EXPECT_TRUE(X509_EXTENSION_get_critical(sk_X509_EXTENSION_value(extensions.get(), 1)));
    // The raw ones follow in no fixed order, non-critical, values unchanged.
    for (int i = 4; i < 6; ++i) {
        X509_EXTENSION *extension = sk_X509_EXTENSION_value(extensions.get(), i);
        EXPECT_FALSE(X509_EXTENSION_get_critical(extension));
        const std::vector<unsigned char> value = bytesOf(X509_EXTENSION_get_data(extension));
        // Compared as an object, because an OID has a NID only if it is registered, and nothing
        // here registers the label's.
        if (OBJ_cmp(X509_EXTENSION_get_object(extension), label.get()) == 0)
            EXPECT_EQ(value, labelDer);
        else if (OBJ_obj2nid(X509_EXTENSION_get_object(extension)) == NID_ext_key_usage)
            EXPECT_EQ(value, usageDer);
        else
            ADD_FAILURE() << "unexpected extension " << i;
    }
}

TEST(MakeRequest, EmptySubjectAndFailures)
{
    EvpPkeyPtr key = newKey();
    // An empty map is allowed: the name has no entries, but the request still carries its key.
    X509ReqPtr request = makeRequest({}, key.get(), {}, {});
    EXPECT_EQ(X509_NAME_entry_count(X509_REQ_get_subject_name(request.get())), 0);
    EXPECT_NE(X509_REQ_get0_pubkey(request.get()), nullptr);

    expectFailure([&] { makeRequest({}, key.get(), {{NID_key_usage, "noSuchUsage"}}, {}); },
                  "X509V3_EXT_conf_nid failed: ");
    // The dotted form is well-formed, but OBJ_txt2nid returns NID_undef for an OID nobody
    // registered, so such a subject attribute is refused.
    expectFailure([&] { makeRequest({{"1.2.3.4.5.6.7.8", "x"}}, key.get(), {}, {}); }, "OBJ_txt2nid failed at ");
}

// Googletest builds a new fixture object for each test, so no test sees another's key or request.
// Members are initialised in the order they are declared: key has to stay above request, which is
// signed with it.
class CertificateFromRequest : public ::testing::Test {
protected:
    EvpPkeyPtr key = newKey();
    QByteArray request = signedRequestPem({{"CN", QStringLiteral("Пользователь")}, {"serialNumber", "TLS-7"}},
                                          key.get(), kUserExtensions);
    QByteArray issuer = pkitest::fixture("ca.pem");
    // The largest positive number that fits in sixteen bytes; one bit more would need a leading
    // zero byte.
    std::vector<unsigned char> serial = vltest::fromHex("7fffffffffffffffffffffffffffffff");
};

TEST_F(CertificateFromRequest, CopiesTheRequestAndAddsTheIssuersExtensions)
{
    X509Ptr certificate = makeCertificateFromRequest(request, issuer, serial, "20240305070809Z",
                                                     "20270305070809Z", {{NID_authority_key_identifier, "keyid"}});
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    EXPECT_EQ(X509_get_version(certificate.get()), 2);
    // 7F FF..FF is positive as it stands: 16 content bytes, no sign byte.
    EXPECT_EQ(bytesOf(X509_get0_serialNumber(certificate.get())), serial);
    // A negative number would have the type V_ASN1_NEG_INTEGER with the sign kept out of the
    // bytes, so the comparison above could not show it.
    EXPECT_EQ(ASN1_STRING_type(X509_get0_serialNumber(certificate.get())), V_ASN1_INTEGER);

    X509Ptr issuerCertificate = readCertificate(issuer);
    // The issuer name is the subject of the issuer's certificate, not that certificate's own
    // issuer.
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(certificate.get()), X509_get_subject_name(issuerCertificate.get())),
              0);
    X509ReqPtr source = readRequest(request);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(certificate.get()), X509_REQ_get_subject_name(source.get())), 0);
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(certificate.get()), key.get()), 1);

    EXPECT_EQ(asn1TimeToDateTime(X509_get0_notBefore(certificate.get())),
              QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::UTC));
    EXPECT_EQ(asn1TimeToDateTime(X509_get0_notAfter(certificate.get())),
              QDateTime(QDate(2027, 3, 5), QTime(7, 8, 9), Qt::UTC));

    const std::vector<int> nids = extensionNids(X509_get0_extensions(certificate.get()));
    // The four requested extensions keep their order and the issuer's addition follows them.
    EXPECT_EQ(nids, (std::vector<int>{NID_subject_key_identifier, NID_key_usage, NID_basic_constraints,
                                      NID_crl_distribution_points, NID_authority_key_identifier}));
    using KeyIdPtr = std::unique_ptr<AUTHORITY_KEYID, OpenSslDeleter<AUTHORITY_KEYID_free>>;
    // The "keyid" setting must copy the issuer's subject key identifier, which lets a verifier
    // find the CA certificate. X509_get_ext_d2i returns a new object that has to be freed.
    KeyIdPtr authority(static_cast<AUTHORITY_KEYID *>(
        X509_get_ext_d2i(certificate.get(), NID_authority_key_identifier, nullptr, nullptr)));
    ASSERT_NE(authority, nullptr);
    // The field is optional in the structure, so it is checked before it is read.
    ASSERT_NE(authority->keyid, nullptr);
    EXPECT_EQ(bytesOf(authority->keyid), bytesOf(X509_get0_subject_key_id(issuerCertificate.get())));
}

// Additions are appended and do not replace what the request asked for. Here CA:FALSE comes once
// from the request and once from the issuer, so the count is 2; a caller wanting one instance must
// keep the two sets apart.
TEST_F(CertificateFromRequest, ExtensionRequestedAndAddedAppearsTwice)
{
    X509Ptr certificate =
        makeCertificateFromRequest(request, issuer, serial, "20240305070809Z", "20270305070809Z",
                                   {{NID_basic_constraints, "CA:FALSE"}});
    const std::vector<int> nids = extensionNids(X509_get0_extensions(certificate.get()));
    EXPECT_EQ(std::count(nids.begin(), nids.end(), NID_basic_constraints), 2);
}

TEST_F(CertificateFromRequest, TimesFollowTheX509Rules)
{
    // X.509 writes dates up to the end of 2049 as UTCTime with a two-digit year and later ones as
    // GeneralizedTime. These two moments are one second apart and lie on either side of that
    // limit.
    X509Ptr certificate =
        makeCertificateFromRequest(request, issuer, serial, "20491231235959Z", "20500101000000Z", {});
    EXPECT_EQ(ASN1_STRING_type(X509_get0_notBefore(certificate.get())), V_ASN1_UTCTIME);
    EXPECT_EQ(ASN1_STRING_type(X509_get0_notAfter(certificate.get())), V_ASN1_GENERALIZEDTIME);
    expectFailure([&] { makeCertificateFromRequest(request, issuer, serial, "yesterday", "20500101000000Z", {}); },
                  "ASN1_TIME_set_string_X509 failed: ");
}

TEST_F(CertificateFromRequest, IssuerWithEmptySubjectGivesEmptyIssuerName)
{
    EvpPkeyPtr issuerKey = newKey();
    // No name is set, so the subject stays empty. The serial number, dates, key and signature are
    // filled in so that the certificate can be encoded and read back as an issuer.
    X509Ptr bare(X509_new());
    ASN1_INTEGER_set(X509_get_serialNumber(bare.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(bare.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(bare.get()), 3600);
    X509_set_pubkey(bare.get(), issuerKey.get());
    X509_sign(bare.get(), issuerKey.get(), EVP_sha256());
    const QByteArray bareIssuer = toPemCertificate(bare.get(), Encoding::Pem);
    X509Ptr certificate =
        makeCertificateFromRequest(request, bareIssuer, serial, "20240305070809Z", "20270305070809Z", {});
    EXPECT_EQ(X509_NAME_entry_count(X509_get_issuer_name(certificate.get())), 0);
}

TEST_F(CertificateFromRequest, Failures)
{
    expectFailure([&] { makeCertificateFromRequest(request, QByteArray(), serial, "20240305070809Z",
                                                   "20270305070809Z", {}); },
                  "getEncoding failed: no data");
    // The issuer's file is valid PEM but labelled as a certificate, so the reader finds no request
    // in it.
    expectFailure([&] { makeCertificateFromRequest(issuer, issuer, serial, "20240305070809Z",
                                                   "20270305070809Z", {}); },
                  "PEM_read_bio_X509_REQ failed: ");
    expectFailure([&] { makeCertificateFromRequest(request, issuer, serial, "20240305070809Z",
                                                   "20270305070809Z", {{NID_key_usage, "bogus"}}); },
                  "X509V3_EXT_conf_nid failed: ");
}

TEST(ExtensionValues, DerEncodings)
{
    // No usages still give a complete value: an empty SEQUENCE, tag 0x30 and length 0.
    EXPECT_EQ(extendedKeyUsageDer({}), (std::vector<unsigned char>{0x30, 0x00}));
    // The OID takes seven bytes, plus two for its tag and length, which makes the 9 in the outer
    // header. Its first byte 2a is 1*40+2, and 643 needs two bytes, 85 03, as 5*128+3.
    EXPECT_EQ(extendedKeyUsageDer({"1.2.643.3.123.5.19"}), vltest::fromHex("3009 0607 2a8503037b0513"));
    // The order of the list is kept. The lengths add up as (2+8)+(2+7)=19, which is 0x13.
    EXPECT_EQ(extendedKeyUsageDer({"1.3.6.1.5.5.7.3.2", "1.2.643.3.123.5.19"}),
              vltest::fromHex("3013 0608 2b06010505070302 0607 2a8503037b0513"));
    // OpenSSL knows clientAuth as a short name, so the failure shows that only dotted numbers are
    // accepted.
    expectFailure([] { extendedKeyUsageDer({"clientAuth"}); }, "OBJ_txt2obj failed: ");

    // Five Cyrillic letters take ten bytes in UTF-8, so the length byte is 0x0a: it counts bytes,
    // not characters. A single length byte is enough below 128.
    const std::string label = "Метка";
    std::vector<unsigned char> expected = {0x0c, static_cast<unsigned char>(label.size())};
    expected.insert(expected.end(), label.begin(), label.end());
    EXPECT_EQ(utf8StringDer("1.2.643.3.123.3.5", label), expected);

    // Each field is padded with zeros to its full width, and the trailing Z marks UTC.
    EXPECT_EQ(generalizedTimeString(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::UTC)), "20240305070809Z");

    EXPECT_EQ(OBJ_obj2nid(objectFromText("2.5.29.37").get()), NID_ext_key_usage);
    expectFailure([] { objectFromText("extendedKeyUsage"); }, "OBJ_txt2obj failed: ");
    EXPECT_EQ(OBJ_obj2nid(objectFromNid(NID_subject_key_identifier).get()), NID_subject_key_identifier);
    // No object has a negative NID, so the lookup must throw and not hand back a null pointer.
    expectFailure([] { objectFromNid(-5); }, "OBJ_nid2obj failed: ");
}

// Compares the extracted key with a file the peer made: two coordinates of 32 bytes, without the
// DER around them.
TEST(RequestPublicKey, RawGostKeyOfAPeerRequest)
{
    // The last 64 bytes of the peer's SubjectPublicKeyInfo DER are the point.
    EXPECT_EQ(requestPublicKey(pkitest::fixture("ee_good.req.pem")), pkitest::fixture("ee_good.pub.der").right(64));
    // The request is well-formed and signed, but its P-256 key is not a GOST one and is refused,
    // not returned in another layout.
    EvpPkeyPtr key = newKey();
    expectFailure([&] { requestPublicKey(signedRequestPem({{"CN", "ec"}}, key.get(), {})); },
                  "X509_get0_pubkey_bitstr failed: ");
}

}  // namespace
