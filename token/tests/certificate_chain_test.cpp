// Chains, revocation and CRL signatures of GOST certificates made by the
// openssl command; our engine verifies the signatures.
#include "token/certificate_chain.h"
#include "token/certificate_checks.h"
#include "token/certificate_fields.h"
#include "token/crl_token_chain.h"
#include "token/openssl_io.h"

#include "token/tests/engine_environment.h"
#include "token/tests/expect_failure.h"
#include "token/tests/pki_fixtures.h"

#include <gtest/gtest.h>

namespace {

using pkitest::thrownText;

::testing::Environment *const kEngine = ::testing::AddGlobalTestEnvironment(new pkitest::EngineEnvironment);

QByteArray f(const char *name)
{
    return pkitest::fixture(name);
}

// Keeps the stack's order, so the expected lists below also check the order of the chain. A null
// chain gives an empty list, because sk_X509_num returns -1 for it.
std::vector<QString> commonNames(STACK_OF(X509) *chain)
{
    std::vector<QString> names;
    for (int i = 0; i < sk_X509_num(chain); ++i)
        names.push_back(subjectCommonName(sk_X509_value(chain, i)));
    return names;
}

// Both predicates run on each fixture: a root does not count as a CA certificate here, and an
// end-entity certificate is neither. No trusted list is passed, so root_a_other.pem is a root in
// its own right although its key is not that of root.pem.
TEST(IsRootCertificate, SelfSignedCaThatMaySignCertificates)
{
    struct Case {
        const char *fixture;
        bool root;
        bool ca;
    };
    const Case cases[] = {
        {"root.pem", true, false},
        {"root.der", true, false},
        {"root_noku.pem", true, false},  // no keyUsage: all usages
        {"root_a_other.pem", true, false},
        {"ca.pem", false, true},
        {"ca2.pem", false, true},
        {"ee_good.pem", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isRootCertificate(f(c.fixture)), c.root) << c.fixture;
        EXPECT_EQ(isCaCertificate(f(c.fixture)), c.ca) << c.fixture;
    }
}

// Each certificate is verified twice with the same CRLs, first accepting certificateHold and then
// not. The two expected columns differ only for ee_hold.pem; the other revoked certificates fail
// either way.
TEST(VerifyCertificateChain, RevocationReasonsAndAcceptHold)
{
    struct Case {
        const char *certificate;
        std::vector<const char *> crls;
        bool withHold;
        bool withoutHold;
    };
    const Case cases[] = {
        {"ee_good.pem", {"ca_crl.pem"}, true, true},
        {"ee_hold.pem", {"ca_crl.pem"}, true, false},
        {"ee_remove.pem", {"ca_crl.pem"}, true, true},
        {"ee_keycomp.pem", {"ca_crl.pem"}, false, false},
        {"ee_noreason.pem", {"ca_crl.der"}, false, false},
        // No CRL: the plain chain verdict.
        {"ee_keycomp.pem", {}, true, true},
        // Another issuer's CRL revoking the same serial number (1004) does
        // not revoke this certificate.
        {"ee_keycomp.pem", {"root_b_crl.pem"}, true, true},
        // Every CRL is read, whatever its place.
        {"ee_keycomp.pem", {"root_b_crl.pem", "ca_crl.pem"}, false, false},
        {"ee_keycomp.pem", {"ca_crl.pem", "root_b_crl.pem"}, false, false},
        {"expired.pem", {}, false, false},
        {"notyet.pem", {}, false, false},
    };
    // The anchor and the intermediate are the same for all rows, so a different verdict comes from
    // the certificate itself or from the row's CRLs.
    const CertificateList trusted = {f("root.pem")};
    const CertificateList untrusted = {f("ca.pem")};
    {
        // Guards the rows that use root_b_crl.pem. If that CRL did not list the serial, they would
        // pass even when the CRL's issuer was ignored. A result of 1 means found and revoked,
        // while 2 would mean an entry with reason removeFromCRL. The entry belongs to the CRL and
        // is not freed here.
        X509CrlPtr otherIssuers = readCrl(f("root_b_crl.pem"));
        X509Ptr keyCompromised = readCertificate(f("ee_keycomp.pem"));
        X509_REVOKED *entry = nullptr;
        ASSERT_EQ(X509_CRL_get0_by_serial(otherIssuers.get(), &entry, X509_get0_serialNumber(keyCompromised.get())), 1)
            << "the fixture no longer lists ee_keycomp's serial under root B";
    }
    for (const Case &c : cases) {
        std::vector<QByteArray> crls;
        for (const char *crl : c.crls)
            crls.push_back(f(crl));
        EXPECT_EQ(verifyCertificateChain(f(c.certificate), trusted, untrusted, crls, true), c.withHold)
            << c.certificate << " with " << c.crls.size() << " CRLs, accepting hold";
        EXPECT_EQ(verifyCertificateChain(f(c.certificate), trusted, untrusted, crls, false), c.withoutHold)
            << c.certificate << " with " << c.crls.size() << " CRLs";
    }
}

// Starts with a certificate issued directly by the root, which needs no intermediate, then takes
// one below ca.pem and removes or replaces a link at a time.
TEST(VerifyCertificateChain, NeedsTheWholeChain)
{
    EXPECT_TRUE(verifyCertificateChain(f("ee_root.pem"), {f("root.pem")}, {}, {}, false));
    // The intermediate is given as DER while the others are PEM, so the encodings may be mixed in
    // one call.
    EXPECT_TRUE(verifyCertificateChain(f("ee_good.pem"), {f("root.pem")}, {f("ca.der")}, {}, false));
    // The trusted root alone is not enough: without ca.pem nothing links the certificate to it,
    // and the verdict is false rather than an exception.
    EXPECT_FALSE(verifyCertificateChain(f("ee_good.pem"), {f("root.pem")}, {}, {}, false));
    EXPECT_FALSE(verifyCertificateChain(f("ee_good.pem"), {f("root_b.pem")}, {f("ca.pem")}, {}, false));
    // Same name as the real root, other key.
    EXPECT_FALSE(verifyCertificateChain(f("ee_good.pem"), {f("root_a_other.pem")}, {f("ca.pem")}, {}, false));
    // An unreadable CRL throws instead of being skipped. Otherwise a damaged CRL would look like
    // no CRL at all, and the certificate would pass.
    EXPECT_THROW(verifyCertificateChain(f("ee_good.pem"), {f("root.pem")}, {f("ca.pem")}, {QByteArray("x")}, false),
                 std::exception);
}

// The last argument decides whether the anchor is part of the result: three names with true, two
// with false. The chain starts at the certificate itself.
TEST(BuildCertificateChain, FromTheCertificateUpToTheAnchor)
{
    // ca2.pem is offered but lies on no path from ee_good.pem to the root, so it must not appear
    // in the result.
    X509StackPtr chain = buildCertificateChain({f("root.pem")}, {f("ca.pem"), f("ca2.pem")}, f("ee_good.pem"), true);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(commonNames(chain.get()),
              (std::vector<QString>{"Test User good", "Test CA 1", "Test Root A"}));
    chain = buildCertificateChain({f("root.pem")}, {f("ca.pem")}, f("ee_good.pem"), false);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(commonNames(chain.get()), (std::vector<QString>{"Test User good", "Test CA 1"}));
    // A chain that cannot reach an anchor is reported as a null pointer, not as an exception, so
    // callers have to test the result.
    EXPECT_EQ(buildCertificateChain({f("root_b.pem")}, {f("ca.pem")}, f("ee_good.pem"), true), nullptr);
}

// Both certificates are checked directly under the same root with no intermediates, which leaves
// their own extensions to decide between a chain and null.
TEST(BuildCertificateChain, PurposeFailureForgivenOnlyWithoutExtendedKeyUsage)
{
    // keyUsage without cRLSign and no extended key usage: forgiven.
    X509StackPtr chain = buildCertificateChain({f("root.pem")}, {}, f("ca_nocrlsign.pem"), true);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(commonNames(chain.get()), (std::vector<QString>{"Test CA Without CRL Sign", "Test Root A"}));
    // The same with extended key usage clientAuth: not forgiven.
    EXPECT_EQ(buildCertificateChain({f("root.pem")}, {}, f("ca_eku.pem"), true), nullptr);
}

TEST(BuildCrlIssuerChain, IssuerFoundAmongRootsOrCas)
{
    // The CAs are listed with ca2.pem before ca.pem and the root is in a separate list. The result
    // follows the issuing order, from the CRL's issuer up to the root.
    X509StackPtr chain = buildCrlIssuerChain(f("ca2_crl.pem"), {f("root.pem")}, {f("ca2.pem"), f("ca.pem")});
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(commonNames(chain.get()), (std::vector<QString>{"Test CA 2", "Test CA 1", "Test Root A"}));
    // When the root itself issued the CRL, the issuer and the anchor are the same certificate, and
    // the chain holds it once.
    chain = buildCrlIssuerChain(f("root_crl.pem"), {f("root.pem")}, {f("ca.pem")});
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(commonNames(chain.get()), std::vector<QString>{"Test Root A"});
    // Found among the CAs, but no chain to a given root.
    EXPECT_EQ(buildCrlIssuerChain(f("ca_crl.pem"), {f("root_b.pem")}, {f("ca.pem")}), nullptr);
}

TEST(IsCrlSignedByKnownCertificate, NeedsTheIssuersKey)
{
    // The issuer is second in the list, so the search must go on after a certificate that does not
    // match.
    EXPECT_TRUE(isCrlSignedByKnownCertificate(f("ca_crl.pem"), {f("root.pem"), f("ca.pem")}));
    EXPECT_TRUE(isCrlSignedByKnownCertificate(f("ca_crl.der"), {f("ca.der")}));
    EXPECT_TRUE(isCrlSignedByKnownCertificate(f("root_crl.pem"), {f("root.pem")}));
    // The root issued the CA but did not sign this CRL. A certificate higher up in the chain does
    // not stand in for the issuer.
    EXPECT_FALSE(isCrlSignedByKnownCertificate(f("ca_crl.pem"), {f("root.pem")}));
    EXPECT_FALSE(isCrlSignedByKnownCertificate(f("ca_crl.pem"), {}));
    // The issuer's name with another key.
    EXPECT_FALSE(isCrlSignedByKnownCertificate(f("root_crl.pem"), {f("root_a_other.pem")}));
}

// The input is PEM and the expected bytes come from the DER fixtures, so the result must be
// re-encoded and not copied from the files.
TEST(CrlIssuerChainDer, RootAndTheCertificatesBelowIt)
{
    // root_b.pem comes first and does not fit, so the root has to be picked by the chain and not
    // by its place in the list.
    const std::vector<Certificate> roots = {Certificate::fromFileData(f("root_b.pem")),
                                            Certificate::fromFileData(f("root.pem"))};
    const std::vector<Certificate> cas = {Certificate::fromFileData(f("ca2.pem")),
                                          Certificate::fromFileData(f("ca.pem"))};
    // For this CRL buildCrlIssuerChain gives CA 2, CA 1, Root A. Here the root is split off and
    // the rest is reversed and joined without separators, giving CA 1 and then CA 2.
    CrlIssuerChainDer chain = crlIssuerChainDer(f("ca2_crl.pem"), roots, cas);
    EXPECT_EQ(chain.rootDer, f("root.der"));
    // From just below the root down to the CRL's issuer.
    EXPECT_EQ(chain.intermediatesDer, f("ca.der") + f("ca2.der"));

    chain = crlIssuerChainDer(f("root_crl.pem"), roots, cas);
    EXPECT_EQ(chain.rootDer, f("root.der"));
    EXPECT_TRUE(chain.intermediatesDer.isEmpty());
}

// Two failures with separate texts. The issuer of ca2_crl.pem is in neither list, so the search
// for it fails. The issuer of ca_crl.pem is found, but root_b.pem does not anchor it;
// buildCrlIssuerChain returns null in that case, and here it becomes an exception.
TEST(CrlIssuerChainDer, Failures)
{
    const std::vector<Certificate> roots = {Certificate::fromFileData(f("root_b.pem"))};
    const std::vector<Certificate> cas = {Certificate::fromFileData(f("ca.pem"))};
    EXPECT_EQ(thrownText<std::runtime_error>([&] { crlIssuerChainDer(f("ca2_crl.pem"), roots, cas); }),
              "Can't find CRL issuer cert");
    EXPECT_EQ(thrownText<std::runtime_error>([&] { crlIssuerChainDer(f("ca_crl.pem"), roots, cas); }),
              "Can't build cert chain for crl");
}

}  // namespace
