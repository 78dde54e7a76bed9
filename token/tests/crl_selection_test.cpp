/*
 * Checks that latestCrlPerIssuer reduces a mixed list of CRLs to the most recently issued one of
 * each issuer. Chosen CRLs are compared with the inputs byte for byte, so they must come back in
 * the encoding they arrived in. The order of the result is checked by parsing it again and
 * comparing issuer names.
 */
#include "token/crl_selection.h"

#include "token/openssl_io.h"
#include "token/tests/pki_fixtures.h"

#include <gtest/gtest.h>

namespace {

TEST(LatestCrlPerIssuer, KeepsTheNewestOfEachIssuerInIssuerOrder)
{
    // Three CRLs of one CA, lastUpdate 1 March, 1 January, 1 February, mixed
    // with one of another issuer.
    const QByteArray t1 = pkitest::fixture("ca_crl_t1.pem");
    const QByteArray t2 = pkitest::fixture("ca_crl_t2.pem");
    const QByteArray t3 = pkitest::fixture("ca_crl_t3.pem");
    const QByteArray other = pkitest::fixture("root_b_crl.pem");
    const std::vector<QByteArray> latest = latestCrlPerIssuer({t1, t3, other, t2});
    ASSERT_EQ(latest.size(), 2u);
    // Either order passes here, and the X509_NAME_cmp check below settles that issuers ascend.
    EXPECT_TRUE((latest[0] == t3 && latest[1] == other) || (latest[0] == other && latest[1] == t3));

    X509CrlPtr first = readCrl(latest[0]);
    X509CrlPtr second = readCrl(latest[1]);
    EXPECT_LT(X509_NAME_cmp(X509_CRL_get_issuer(first.get()), X509_CRL_get_issuer(second.get())), 0);

    // The answer does not depend on the input order.
    EXPECT_EQ(latestCrlPerIssuer({t2, other, t3, t1}), latest);
}

TEST(LatestCrlPerIssuer, EmptyAndSingleLists)
{
    EXPECT_TRUE(latestCrlPerIssuer({}).empty());
    const QByteArray der = pkitest::fixture("ca_crl.der");
    EXPECT_EQ(latestCrlPerIssuer({der}), std::vector<QByteArray>{der});
}

TEST(LatestCrlPerIssuer, UnreadableCrlThrows)
{
    // One unreadable entry fails the whole call, even beside a good CRL.
    EXPECT_THROW(latestCrlPerIssuer({pkitest::fixture("ca_crl.pem"), QByteArray("junk")}), std::exception);
}

}  // namespace
