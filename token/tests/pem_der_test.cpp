#include "token/pem_der.h"

#include "token/tests/pki_fixtures.h"

#include <openssl/asn1.h>

#include <QList>

#include <gtest/gtest.h>

namespace {

const QByteArray kBegin = "-----BEGIN CERTIFICATE-----";
const QByteArray kEnd = "-----END CERTIFICATE-----";

TEST(GetEncoding, FirstByteDecides)
{
    EXPECT_EQ(getEncoding(QByteArray("\x30\x03", 2)), Encoding::Der);
    EXPECT_EQ(getEncoding("0 looks like a sequence tag"), Encoding::Der);
    EXPECT_EQ(getEncoding("MIIB"), Encoding::Pem);
    EXPECT_EQ(getEncoding("-----BEGIN"), Encoding::Pem);
    try {
        getEncoding(QByteArray());
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "getEncoding failed: no data");
    }
}

TEST(CertificateToPem, WrapsDerInSixtyFourCharacterLines)
{
    struct Case {
        QByteArray der;
        QByteArray body;
    };
    const QByteArray der48 = QByteArray(1, '\x30') + QByteArray(47, '\x01');
    const QByteArray der49 = der48 + '\x02';
    const Case cases[] = {
        {QByteArray(1, '\x30'), "MA==\n"},
        {der48, der48.toBase64() + "\n"},
        {der49, der49.toBase64().left(64) + "\n" + der49.toBase64().mid(64) + "\n"},
    };
    for (const Case &c : cases) {
        const QByteArray pem = certificateToPem(c.der);
        EXPECT_EQ(pem, kBegin + "\n" + c.body + kEnd + "\n");
    }
    EXPECT_EQ(certificateToPem(der48).count('\n'), 3);
    EXPECT_EQ(certificateToPem(der49).split('\n').at(2).size(), 4);
}

TEST(CertificateToPem, LeavesArmouredTextAndWrapsBareBase64)
{
    EXPECT_EQ(certificateToPem(QByteArray()), QByteArray());
    const QByteArray armoured = kBegin + "\nMA==\n" + kEnd + "\n";
    EXPECT_EQ(certificateToPem(armoured), armoured);
    // Starting with BEGIN or ending with END is enough to count as PEM.
    EXPECT_EQ(certificateToPem(kBegin + "\nMA=="), kBegin + "\nMA==");
    EXPECT_EQ(certificateToPem("MA==\n" + kEnd), "MA==\n" + kEnd);
    // Bare Base64 keeps its own line breaks; none is added before END.
    EXPECT_EQ(certificateToPem("MA=="), kBegin + "\nMA==" + kEnd + "\n");
    EXPECT_EQ(certificateToPem("MA==\n"), kBegin + "\nMA==\n" + kEnd + "\n");
    // A byte-order mark in front of PEM text ending with a line feed hides both
    // markers, so the text is wrapped a second time.
    const QByteArray withBom = "\xEF\xBB\xBF" + armoured;
    EXPECT_EQ(certificateToPem(withBom), kBegin + "\n" + withBom + kEnd + "\n");
}

TEST(CmsToPem, UsesTheCmsArmour)
{
    EXPECT_EQ(cmsToPem(QByteArray(1, '\x30')), "-----BEGIN CMS-----\nMA==\n-----END CMS-----\n");
}

TEST(ToDerConversions, DecodeTheTextBetweenTheMarkers)
{
    const QByteArray der = pkitest::fixture("ca.der");
    const QByteArray pem = pkitest::fixture("ca.pem");
    EXPECT_EQ(certificateToDer(pem), der);
    EXPECT_EQ(certificateToDer(der), der);
    EXPECT_EQ(certificateToDer(QByteArray()), QByteArray());
    // CRLF line ends and text around the armour do not matter.
    QByteArray crlf = "leading text\r\n" + pem;
    crlf.replace("\n", "\r\n");
    EXPECT_EQ(certificateToDer(crlf + "trailing"), der);
    EXPECT_EQ(certificateToDer(certificateToPem(der)), der);

    EXPECT_EQ(crlToDer(pkitest::fixture("ca_crl.pem")), pkitest::fixture("ca_crl.der"));
    EXPECT_EQ(cmsToDer(pkitest::fixture("signed.pem")), pkitest::fixture("signed.der"));
}

// OpenSSL reads such files; the DER written to a token must be the same object.
TEST(ToDerConversions, AnEndLineBeforeTheBeginLineIsNotTheEndOfTheBody)
{
    const QByteArray crl = pkitest::fixture("ca_crl.pem");
    EXPECT_EQ(crlToDer("-----END X509 CRL-----\n" + crl), pkitest::fixture("ca_crl.der"));
    const QByteArray pem = pkitest::fixture("ca.pem");
    EXPECT_EQ(certificateToDer(kEnd + "\n" + pem), pkitest::fixture("ca.der"));
    EXPECT_EQ(cmsToDer("-----END CMS-----\n" + pkitest::fixture("signed.pem")), pkitest::fixture("signed.der"));
    // Only an END line after the BEGIN line closes the body.
    EXPECT_EQ(certificateToDer(kEnd + "\n" + pem.left(pem.indexOf(kEnd))), QByteArray());
}

TEST(ToDerConversions, MissingMarkerGivesNothing)
{
    const QByteArray pem = pkitest::fixture("ca.pem");
    EXPECT_EQ(certificateToDer(pem.left(pem.indexOf(kEnd))), QByteArray());
    EXPECT_EQ(certificateToDer(pem.mid(kBegin.size())), QByteArray());
    // The certificate markers do not open a CRL.
    EXPECT_EQ(crlToDer(pem), QByteArray());
}

TEST(ToDer, EncodesAndReportsFailure)
{
    ASN1_INTEGER *value = ASN1_INTEGER_new();
    ASN1_INTEGER_set(value, 0x1234);
    EXPECT_EQ(toDer(value, i2d_ASN1_INTEGER), (std::vector<unsigned char>{0x02, 0x02, 0x12, 0x34}));
    ASN1_INTEGER_free(value);

    auto failing = [](const void *, unsigned char **) { return -1; };
    try {
        toDer(static_cast<const void *>(nullptr), failing);
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "toDer failed");
    }
    int calls = 0;
    auto failsSecondTime = [&calls](const void *, unsigned char **) { return ++calls == 1 ? 4 : -1; };
    EXPECT_THROW(toDer(static_cast<const void *>(nullptr), failsSecondTime), std::runtime_error);
}

}  // namespace
