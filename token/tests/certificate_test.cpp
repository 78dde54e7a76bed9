/*
 * Checks the Certificate record and the field readers beneath it against text and key files
 * written by the openssl command for the same fixtures. The peer helpers bring that output into
 * the record's notation, lowercase hex with colons, so that plain equality can be used. Further
 * tests feed one certificate in several encodings and layouts, which must give equal records or
 * thumbprints, and the last one lists input that must be refused.
 */
#include "token/certificate.h"

#include "token/certificate_fields.h"
#include "token/exceptions.h"
#include "token/pem_der.h"
#include "token/tests/pki_fixtures.h"
#include "token/tests/expect_failure.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using pkitest::expectFailure;

// Compares the fields read from the certificate. The flags archived and install and the
// adminTokenSerial are left out. Equal rawData means that a DER file is stored as the same PEM
// text as its PEM twin.
void expectSameRecord(const Certificate &a, const Certificate &b)
{
    EXPECT_EQ(a.rawData, b.rawData);
    EXPECT_EQ(a.commonName, b.commonName);
    EXPECT_EQ(a.startDate, b.startDate);
    EXPECT_EQ(a.endDate, b.endDate);
    EXPECT_EQ(a.serial, b.serial);
    EXPECT_EQ(a.publicKey, b.publicKey);
    EXPECT_EQ(a.issuer, b.issuer);
    EXPECT_EQ(a.thumbprint, b.thumbprint);
}

// "sha256 Fingerprint=AB:CD:..." as openssl x509 -fingerprint prints it.
QString peerFingerprint(const std::string &certificate)
{
    const QString line = QString::fromStdString(pkitest::fixtureText(certificate + ".fingerprint")).trimmed();
    return line.mid(line.indexOf('=') + 1).toLower();
}

// "serial=1001" as openssl x509 -serial prints it, made colon hex.
QString peerSerial(const std::string &certificate)
{
    const QString line = QString::fromStdString(pkitest::fixtureText(certificate + ".serial")).trimmed();
    QString hex = line.mid(line.indexOf('=') + 1).toLower();
    // Goes from the right in steps of two, so an insertion does not shift the positions still to
    // come. For "1001" the only stop is 2, giving "10:01"; "a1" starts at 0 and stays as it is.
    for (int at = hex.size() - 2; at > 0; at -= 2)
        hex.insert(at, ':');
    return hex;
}

TEST(Certificate, RecordOfACaCertificate)
{
    const Certificate record = Certificate::fromPem(QString::fromLatin1(pkitest::fixture("ca.pem")));
    EXPECT_EQ(record.rawData, QString::fromLatin1(pkitest::fixture("ca.pem")));
    EXPECT_EQ(record.commonName, QStringLiteral("Test CA 1"));
    EXPECT_EQ(record.issuer, QStringLiteral("Test Root A"));
    EXPECT_EQ(record.serial, peerSerial("ca"));
    EXPECT_EQ(record.startDate, QDateTime(QDate(2021, 2, 3), QTime(4, 5, 6), Qt::UTC));
    EXPECT_EQ(record.endDate, QDateTime(QDate(2039, 6, 7), QTime(8, 9, 10), Qt::UTC));
    // Comparing QDateTime values compares instants, so an equal time in another time zone would
    // pass the lines above. The time specification is therefore checked on its own.
    EXPECT_EQ(record.startDate.timeSpec(), Qt::UTC);
    EXPECT_EQ(record.thumbprint, peerFingerprint("ca"));
    EXPECT_FALSE(record.archived);
    EXPECT_FALSE(record.install);
    EXPECT_TRUE(record.adminTokenSerial.isEmpty());
}

// The record must hold only the key point, without the algorithm identifier and the wrappers that
// come before it in the SubjectPublicKeyInfo.
TEST(Certificate, PublicKeyIsTheRawGostPoint)
{
    // The last 64 bytes of the peer's SubjectPublicKeyInfo DER are the point.
    const QByteArray spki = pkitest::fixture("ee_good.pub.der");
    const Certificate record = Certificate::fromFileData(pkitest::fixture("ee_good.pem"));
    EXPECT_EQ(record.publicKey.size(), 64);
    EXPECT_EQ(record.publicKey, spki.right(64));
}

TEST(Certificate, DerAndPemGiveEqualRecords)
{
    for (const char *name : {"ca", "ee_good", "serial_a1", "two_cn"}) {
        SCOPED_TRACE(name);
        const Certificate fromDer = Certificate::fromFileData(pkitest::fixture(std::string(name) + ".der"));
        const Certificate fromPem = Certificate::fromFileData(pkitest::fixture(std::string(name) + ".pem"));
        expectSameRecord(fromDer, fromPem);
        EXPECT_EQ(fromDer.thumbprint, peerFingerprint(name));
        // A SHA-256 digest has 32 bytes: 64 hex digits and 31 colons make 95 characters.
        EXPECT_EQ(fromDer.thumbprint.size(), 95);
        EXPECT_EQ(fromDer.serial, peerSerial(name));
    }
}

// rawData is among the compared fields, so the zero byte and the text after it must not be kept in
// the record either.
TEST(Certificate, TextAfterAZeroByteIsIgnored)
{
    const QByteArray pem = pkitest::fixture("ca.pem");
    const Certificate record = Certificate::fromFileData(pem + QByteArray(1, '\0') + "garbage after the zero");
    expectSameRecord(record, Certificate::fromFileData(pem));
}

// The digest is taken over the DER, not over the text. Line endings or the width of the base64
// lines must not change it, or one certificate would appear under several thumbprints.
TEST(Certificate, ThumbprintIgnoresPemLayout)
{
    const QByteArray pem = pkitest::fixture("ca.pem");
    QByteArray crlf = pem;
    crlf.replace("\n", "\r\n");
    const QByteArray der = pkitest::fixture("ca.der");
    // toBase64 adds no line breaks, so the whole body is a single long line.
    const QByteArray oneLine = "-----BEGIN CERTIFICATE-----\n" + der.toBase64() + "\n-----END CERTIFICATE-----\n";
    const QString expected = peerFingerprint("ca");
    EXPECT_EQ(certificateThumbprint(pem), expected);
    EXPECT_EQ(Certificate::fromFileData(crlf).thumbprint, expected);
    EXPECT_EQ(Certificate::fromFileData(oneLine).thumbprint, expected);
}

TEST(CertificateFields, NamesAndSerials)
{
    // Of two commonName attributes the later one is taken.
    EXPECT_EQ(subjectCommonName(pkitest::fixture("two_cn.pem")), QStringLiteral("second name"));
    // Serial 0x00A1 is DER 02 02 00 A1: the sign byte is not part of it.
    EXPECT_EQ(certificateSerial(pkitest::fixture("serial_a1.pem")), QStringLiteral("a1"));
    EXPECT_EQ(issuerCommonName(pkitest::fixture("root.pem")), QStringLiteral("Test Root A"));
    EXPECT_EQ(certificateNotAfter(pkitest::fixture("expired.pem")),
              QDateTime(QDate(2021, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(certificateNotBefore(pkitest::fixture("notyet.der")),
              QDateTime(QDate(2090, 1, 1), QTime(0, 0), Qt::UTC));
}

// These inputs fail at different stages: the key for rsa.pem and gost512.pem, the date for
// forever.pem, and the reading itself for the two below.
TEST(Certificate, CertificatesThatCannotBecomeRecords)
{
    struct Case {
        const char *fixture;
        const char *error;
    };
    const Case cases[] = {
        {"rsa.pem", "X509_get0_pubkey_bitstr failed: "},
        {"gost512.pem", "X509_get0_pubkey_bitstr failed: "},
        {"forever.pem", "Не удается распарсить дату-время сертификата"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        expectFailure([&] { Certificate::fromFileData(pkitest::fixture(c.fixture)); }, c.error);
    }
    // Empty input is refused with a text of its own, while a PEM block without its END line gets
    // as far as the PEM reader.
    expectFailure([] { Certificate::fromFileData(QByteArray()); }, "getEncoding failed: no data");
    expectFailure([] { Certificate::fromPem(QStringLiteral("-----BEGIN CERTIFICATE-----\nAAAA\n")); },
                  "PEM_read_bio_X509 failed: ");
}

}  // namespace
