// Checks that need no signature verification, so they hold whatever
// implements the GOST algorithms in this process.
#include "token/certificate_chain.h"
#include "token/certificate_checks.h"
#include "token/certificate_fields.h"

#include "token/exceptions.h"
#include "token/tests/pki_fixtures.h"

#include <gtest/gtest.h>

namespace {

// Apart from the accepted certificates, the rows fail for different reasons: no right to sign
// certificates, no CA flag, or being self-issued. A missing cRLSign bit, as in ca_nocrlsign.pem,
// does not matter.
TEST(IsCaCertificate, NeedsCaFlagCertificateSigningAndAnotherIssuer)
{
    struct Case {
        const char *fixture;
        bool ca;
    };
    const Case cases[] = {
        {"ca.pem", true},
        {"ca.der", true},
        {"ca_nocrlsign.pem", true},
        {"ca_sigonly.pem", false},   // CA:TRUE, keyUsage digitalSignature only
        {"ee_good.pem", false},      // CA:FALSE
        {"root.pem", false},         // self-issued
        {"root_noku.pem", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isCaCertificate(pkitest::fixture(c.fixture)), c.ca) << c.fixture;
}

TEST(IsCertificateTimeValid, ComparesWithNow)
{
    EXPECT_TRUE(isCertificateTimeValid(pkitest::fixture("ee_good.pem")));
    EXPECT_FALSE(isCertificateTimeValid(pkitest::fixture("expired.pem")));
    EXPECT_FALSE(isCertificateTimeValid(pkitest::fixture("notyet.pem")));
    EXPECT_TRUE(isCertificateTimeValid(pkitest::fixture("forever.pem")));
}

// Only names are compared, not keys or signatures. Callers that need proof of the signature must
// check it separately.
TEST(FindIssuerCertificate, FirstCertificateNamedLikeTheCrlIssuer)
{
    const QByteArray root = pkitest::fixture("root.pem");
    const QByteArray sameName = pkitest::fixture("root_a_other.pem");
    const QByteArray ca = pkitest::fixture("ca.pem");

    X509Ptr found = findIssuerCertificate(pkitest::fixture("ca_crl.der"), {root, ca});
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(subjectCommonName(found.get()), QStringLiteral("Test CA 1"));

    // Two candidates carry the issuer's name and the one listed first wins, although its key is
    // not the signer's. The thumbprint is compared because the common name cannot tell them apart.
    found = findIssuerCertificate(pkitest::fixture("root_crl.pem"), {ca, sameName, root});
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(certificateThumbprint(found.get()), certificateThumbprint(sameName));

    EXPECT_EQ(findIssuerCertificate(pkitest::fixture("root_b_crl.pem"), {root, ca}), nullptr);
    EXPECT_EQ(findIssuerCertificate(pkitest::fixture("root_b_crl.pem"), {}), nullptr);
}

// A missing issuer throws, unlike an issuer whose chain cannot be built, which gives null.
TEST(BuildCrlIssuerChain, IssuerInNeitherList)
{
    try {
        buildCrlIssuerChain(pkitest::fixture("root_b_crl.pem"), {pkitest::fixture("root.pem")},
                            {pkitest::fixture("ca.pem")});
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Can't find CRL issuer cert");
    }
}

TEST(StoresAndStacks, HoldEveryCertificateInOrder)
{
    const QByteArray root = pkitest::fixture("root.pem");
    const QByteArray ca = pkitest::fixture("ca.der");
    X509StackPtr stack = makeX509Stack({root, ca});
    ASSERT_EQ(sk_X509_num(stack.get()), 2);
    EXPECT_EQ(certificateThumbprint(sk_X509_value(stack.get(), 0)), certificateThumbprint(root));
    EXPECT_EQ(certificateThumbprint(sk_X509_value(stack.get(), 1)), certificateThumbprint(ca));
    // An empty list gives an empty stack, not a null one, for which the count would be -1.
    EXPECT_EQ(sk_X509_num(makeX509Stack({}).get()), 0);

    X509StorePtr store = makeX509Store({root, ca});
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get())), 2);
    // One unreadable certificate fails the whole call, even after a good one; no partial store is
    // returned.
    EXPECT_THROW(makeX509Store({root, QByteArray("junk")}), OpenSslException);
    EXPECT_THROW(makeX509Stack({QByteArray()}), std::runtime_error);
}

}  // namespace
