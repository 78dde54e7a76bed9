/*
 * Checks that a CrlRecord reads the CRL number and issuer name from either encoding, and that each
 * record owns its issuer name alone. Ownership is tested by copying, assigning, moving and
 * destroying records, then comparing the names that are left by content and by address.
 */
#include "token/crl_record.h"

#include "token/tests/pki_fixtures.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Compares the content of the names; separate copies have different addresses.
bool sameName(const X509_NAME *a, const X509_NAME *b) { return X509_NAME_cmp(a, b) == 0; }

TEST(CrlRecord, ReadsNumberAndIssuerFromPemAndDer)
{
    const CrlRecord numbered = CrlRecord::fromFileData(pkitest::fixture("root_b_crl.pem"));
    EXPECT_EQ(numbered.crlNumber, 7);
    ASSERT_NE(numbered.issuer.get(), nullptr);

    const CrlRecord pem = CrlRecord::fromFileData(pkitest::fixture("ca_crl.pem"));
    const CrlRecord der = CrlRecord::fromFileData(pkitest::fixture("ca_crl.der"));
    EXPECT_EQ(der.fileData, pkitest::fixture("ca_crl.der"));
    EXPECT_TRUE(sameName(pem.issuer.get(), der.issuer.get()));
    EXPECT_FALSE(sameName(pem.issuer.get(), numbered.issuer.get()));
}

TEST(CrlRecord, EveryCopyOwnsItsIssuer)
{
    // Copies made by construction, assignment and vector growth must each
    // free only their own name (ASan reports a double free otherwise).
    std::vector<CrlRecord> records;
    {
        // original and assigned are destroyed at the end of this block, so a copy sharing their
        // name would read freed memory below.
        CrlRecord original = CrlRecord::fromFileData(pkitest::fixture("ca_crl.pem"));
        for (int i = 0; i < 5; ++i)
            records.push_back(original);
        CrlRecord assigned = CrlRecord::fromFileData(pkitest::fixture("root_b_crl.pem"));
        assigned = original;
        records.push_back(assigned);
        CrlRecord &self = assigned;
        // Self-assignment must keep the name: freeing it before copying would leave nothing to
        // copy.
        assigned = self;
        EXPECT_NE(assigned.issuer.get(), original.issuer.get());
        EXPECT_TRUE(sameName(assigned.issuer.get(), original.issuer.get()));
    }
    const std::vector<CrlRecord> copy = records;
    // The move empties the first record, while copy, made earlier, keeps its own names.
    CrlRecord moved = std::move(records.front());
    EXPECT_EQ(records.front().issuer.get(), nullptr);
    for (const CrlRecord &record : copy)
        EXPECT_TRUE(sameName(record.issuer.get(), moved.issuer.get()));
    EXPECT_EQ(CrlRecord().issuer.get(), nullptr);
    EXPECT_EQ(CrlRecord(CrlRecord()).issuer.get(), nullptr);
}

TEST(CrlRecord, UnreadableBytesThrow)
{
    EXPECT_THROW(CrlRecord::fromFileData(QByteArray("junk")), std::exception);
}

}  // namespace
