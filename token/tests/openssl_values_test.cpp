/*
 * Checks the conversions between OpenSSL values and Qt or standard types: hex text, public key
 * bytes, times, names, CRL numbers and CMS content. Inputs are either built in place through
 * OpenSSL calls or read from fixture files. Time conversions run in a zone with summer time, where
 * a detour through local time would show up as a shifted hour. Rejected inputs are matched by the
 * start of the error text, which names the failing call.
 */
#include "token/openssl_values.h"

#include "token/exceptions.h"
#include "token/extension_values.h"
#include "token/pem_der.h"
#include "token/tests/pki_fixtures.h"
#include "token/tests/expect_failure.h"
#include "testing/hex.h"

#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>

namespace {

using pkitest::expectFailure;

// Runs a test body with a time zone that has summer time.
class SummerTimeZone : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old value is copied before setenv, which may invalidate the pointer from getenv. A
        // separate flag tells an unset variable from an empty one.
        const char *old = std::getenv("TZ");
        hadTz_ = old != nullptr;
        if (old)
            oldTz_ = old;
        setenv("TZ", "Europe/Berlin", 1);
        // The C library is sure to take up the changed TZ only after tzset.
        tzset();
    }
    // Puts TZ back, or removes it if it was unset, so that later tests in this process do not run
    // in Berlin time.
    void TearDown() override
    {
        if (hadTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool hadTz_ = false;
    std::string oldTz_;
};

TEST(ToColonHex, JoinsLowerCaseBytes)
{
    const unsigned char bytes[] = {0x0a, 0xff};
    EXPECT_EQ(toColonHex(bytes, 2), QStringLiteral("0a:ff"));
    EXPECT_EQ(toColonHex(bytes, 0), QString());
    EXPECT_EQ(toColonHex(QByteArray(1, '\0')), QStringLiteral("00"));
    // 32 bytes give 64 digits and 31 colons, 95 characters in all.
    EXPECT_EQ(toColonHex(QByteArray(32, '\xab')).size(), 95);
}

TEST(GostPublicKeyBytes, TakesOnlyAShortFormOctetString)
{
    // Tag 0x04, length 0x40 (64), then 128 hex digits that make 64 bytes of 0x77.
    const vltest::Bytes key64 = vltest::fromHex("0440" + std::string(128, '7'));
    const QByteArray key = gostPublicKeyBytes(key64.data(), key64.size());
    EXPECT_EQ(key, QByteArray(64, '\x77'));

    struct Case {
        const char *what;
        vltest::Bytes bytes;
    };
    // The 512-bit key is valid DER but has its length in the long form, which is refused. In the
    // next case 0x81 read as a plain length is 129, exactly the number of bytes that follow (258
    // digits), so comparing lengths alone would accept it.
    const Case rejected[] = {
        {"empty", {}},
        {"tag only", {0x04}},
        {"512-bit key, long form", vltest::fromHex("048180" + std::string(256, '1'))},
        {"long-form marker equal to the length", vltest::fromHex("0481" + std::string(258, '1'))},
        {"bit string tag", vltest::fromHex("0302aabb")},
        {"length too short", vltest::fromHex("0401aabb")},
        {"length too long", vltest::fromHex("0403aabb")},
    };
    for (const Case &c : rejected) {
        SCOPED_TRACE(c.what);
        expectFailure([&] { gostPublicKeyBytes(c.bytes.data(), c.bytes.size()); },
                      "X509_get0_pubkey_bitstr failed: ");
    }
}

TEST_F(SummerTimeZone, TimesAreTakenAsUtcWithoutShifting)
{
    struct Case {
        const char *asn1;
        QDateTime expected;
    };
    // The second case is the first moment with a two-digit year. On 27 October 2024 the time 02:30
    // occurs twice in Berlin, and 2050 is the first year beyond the range of the two-digit form.
    const Case cases[] = {
        // 02:30 does not exist in Berlin on that night; in UTC it does.
        {"20230326023000Z", QDateTime(QDate(2023, 3, 26), QTime(2, 30), Qt::UTC)},
        {"230326023000Z", QDateTime(QDate(2023, 3, 26), QTime(2, 30), Qt::UTC)},
        {"20241027023000Z", QDateTime(QDate(2024, 10, 27), QTime(2, 30), Qt::UTC)},
        {"20500101000000Z", QDateTime(QDate(2050, 1, 1), QTime(0, 0), Qt::UTC)},
    };
    for (const Case &c : cases) {
        ASN1_TIME *time = ASN1_TIME_new();
        ASSERT_EQ(ASN1_TIME_set_string(time, c.asn1), 1);
        const QDateTime result = asn1TimeToDateTime(time);
        ASN1_TIME_free(time);
        EXPECT_EQ(result, c.expected) << c.asn1;
        // QDateTime's == compares moments, so the time spec and the clock fields are checked
        // separately.
        EXPECT_EQ(result.timeSpec(), Qt::UTC);
        EXPECT_EQ(result.time(), c.expected.time()) << c.asn1;
    }
}

TEST_F(SummerTimeZone, TimeTextsKeepTheUtcFields)
{
    // A certificate's validity written and read back across a summer-time change.
    const QDateTime inGap(QDate(2023, 3, 26), QTime(2, 30), Qt::UTC);
    EXPECT_EQ(generalizedTimeString(inGap), "20230326023000Z");
    ASN1_TIME *time = ASN1_TIME_new();
    // For years up to 2049 this call stores the time in the two-digit-year form that certificates
    // use, so the value is read back from a different form than it was written in.
    ASSERT_EQ(ASN1_TIME_set_string_X509(time, generalizedTimeString(inGap).c_str()), 1);
    EXPECT_EQ(asn1TimeToDateTime(time), inGap);
    ASN1_TIME_free(time);
}

TEST(Asn1TimeToDateTime, RejectsNoExpirationAndMalformedTimes)
{
    // Puts the text straight into the string object, because ASN1_TIME_set_string would refuse a
    // malformed time before the conversion under test saw it. The length -1 means up to the
    // terminating null.
    auto withTime = [](const char *text, const std::function<void(ASN1_GENERALIZEDTIME *)> &body) {
        ASN1_GENERALIZEDTIME *time = ASN1_GENERALIZEDTIME_new();
        ASN1_STRING_set(time, text, -1);
        body(time);
        ASN1_GENERALIZEDTIME_free(time);
    };
    // A well-formed time, but the one that RFC 5280 reserves for certificates without a definite
    // expiration date.
    withTime("99991231235959Z", [](ASN1_GENERALIZEDTIME *time) {
        expectFailure([&] { asn1TimeToDateTime(time); }, "Не удается распарсить дату-время сертификата");
    });
    // Month 13 has the right number of digits but is no date.
    withTime("20231301000000Z", [](ASN1_GENERALIZEDTIME *time) {
        EXPECT_THROW(asn1TimeToDateTime(time), std::runtime_error);
    });
}

TEST(X509NameToMap, LongNamesToUtf8ValuesLaterEntryWins)
{
    X509_NAME *name = X509_NAME_new();
    // Location -1 appends each entry at the end, so the name keeps the order of the calls below,
    // on which the later-entry-wins rule depends.
    auto add = [name](const char *field, const char *value) {
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(value),
                                   -1, -1, 0);
    };
    add("CN", "первое имя");
    add("O", "Банк");
    add("serialNumber", "12345");
    add("CN", "second");
    const X509NameMap map = x509NameToMap(name);
    X509_NAME_free(name);
    // Keys are OpenSSL's long names, so "CN" is found as commonName. The map has one value per
    // key, and "second" replaces the earlier entry.
    const X509NameMap expected = {{"commonName", "second"},
                                  {"organizationName", QStringLiteral("Банк")},
                                  {"serialNumber", "12345"}};
    EXPECT_EQ(map, expected);
}

TEST(CrlValues, IssuerAndNumber)
{
    X509NamePtr issuer = crlIssuerName(pkitest::fixture("ca_crl.pem"));
    EXPECT_EQ(x509NameToMap(issuer.get()).at("commonName"), QStringLiteral("Test CA 1"));

    // DER and PEM alike; a number above 32 bits keeps the 32-bit answer -1.
    EXPECT_EQ(crlNumber(pkitest::fixture("ca_crl.der")), -1);
    EXPECT_EQ(crlNumber(pkitest::fixture("ca_crl.pem")), -1);
    EXPECT_EQ(crlNumber(pkitest::fixture("root_b_crl.pem")), 7);
    EXPECT_EQ(crlNumber(pkitest::fixture("root_crl.pem")), 0);

    expectFailure([] { crlNumber(QByteArray()); }, "getEncoding failed: no data");
    expectFailure([] { crlIssuerName(pkitest::fixture("ca.pem")); }, "PEM_read_bio_X509_CRL failed: ");
}

TEST(CompareCrlNumbers, ComparesWholeNumbers)
{
    // ca_crl is number 2^32 + 1 and ca_crl_t1 2^32 + 2: both read as -1 in
    // 32 bits, yet they are different CRLs.
    const QByteArray first = pkitest::fixture("ca_crl.pem");
    const QByteArray second = pkitest::fixture("ca_crl_t1.pem");
    // Confirms that crlNumber cannot tell these two apart, so the checks below pass only if the
    // full numbers are compared.
    ASSERT_EQ(crlNumber(first), crlNumber(second));
    EXPECT_LT(compareCrlNumbers(first, second), 0);
    EXPECT_GT(compareCrlNumbers(second, first), 0);
    // PEM against DER of the same CRL: the number counts, not the encoding.
    EXPECT_EQ(compareCrlNumbers(first, pkitest::fixture("ca_crl.der")), 0);
    // A CRL without the extension counts as number 0.
    EXPECT_EQ(compareCrlNumbers(pkitest::fixture("root_crl.pem"), pkitest::fixture("root_a_other_crl.pem")), 0);
    EXPECT_LT(compareCrlNumbers(pkitest::fixture("root_crl.pem"), pkitest::fixture("root_b_crl.pem")), 0);
}

TEST(ReadCmsContent, ReadsPemAndBareBase64)
{
    const QByteArray payload = pkitest::fixture("payload.txt");
    EXPECT_EQ(readCmsContent(pkitest::fixture("signed.pem")), payload);
    EXPECT_EQ(readCmsContent(pkitest::fixture("signed.b64")), payload);
    EXPECT_EQ(readCmsContent(cmsToPem(pkitest::fixture("signed.der"))), payload);
    // DER is left to the caller to convert.
    EXPECT_EQ(readCmsContent(pkitest::fixture("signed.der")), QByteArray());
}

TEST(ReadCmsContent, Failures)
{
    expectFailure([] { readCmsContent(QByteArray()); }, "getEncoding failed: no data");
    // A detached signature carries no content, so parsing succeeds and the failure comes from the
    // later call.
    expectFailure([] { readCmsContent(pkitest::fixture("detached.pem")); }, "CMS_get0_content failed: ");
    // Text without PEM markers is taken as bare Base64, so the error names the DER reader and not
    // the PEM one.
    expectFailure([] { readCmsContent("bm90IGEgQ01TIG1lc3NhZ2U=\n"); }, "d2i_CMS_bio failed: ");
}

}  // namespace
