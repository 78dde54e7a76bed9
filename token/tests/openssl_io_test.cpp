#include "token/openssl_io.h"

#include "token/exceptions.h"
#include "token/tests/pki_fixtures.h"
#include "token/tests/expect_failure.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <QList>

#include <gtest/gtest.h>

#include <functional>

namespace {

using pkitest::expectFailure;

TEST(Readers, ReadPemAndDerAlike)
{
    X509Ptr fromPem = readCertificate(pkitest::fixture("ca.pem"));
    X509Ptr fromDer = readCertificate(pkitest::fixture("ca.der"));
    EXPECT_EQ(X509_cmp(fromPem.get(), fromDer.get()), 0);

    X509CrlPtr crlPem = readCrl(pkitest::fixture("ca_crl.pem"));
    X509CrlPtr crlDer = readCrl(pkitest::fixture("ca_crl.der"));
    EXPECT_EQ(X509_CRL_match(crlPem.get(), crlDer.get()), 0);

    X509ReqPtr request = readRequest(pkitest::fixture("ee_good.req.pem"));
    EXPECT_NE(request, nullptr);
}

TEST(Readers, NameTheFailingCall)
{
    expectFailure([] { readCertificate(QByteArray()); }, "getEncoding failed: no data");
    expectFailure([] { readCrl(QByteArray()); }, "getEncoding failed: no data");
    expectFailure([] { readRequest(QByteArray()); }, "getEncoding failed: no data");
    expectFailure([] { readCertificate("not a certificate"); }, "PEM_read_bio_X509 failed: ");
    expectFailure([] { readCrl(pkitest::fixture("ca.pem")); }, "PEM_read_bio_X509_CRL failed: ");
    expectFailure([] { readRequest(pkitest::fixture("ca.pem")); }, "PEM_read_bio_X509_REQ failed: ");
    expectFailure([] { readCertificate(QByteArray("\x30\x03\x02\x01\x01", 5)); }, "d2i_X509_bio failed: ");
    expectFailure([] { readCrl(pkitest::fixture("ca.der")); }, "d2i_X509_CRL_bio failed: ");
    expectFailure([] { readRequest(pkitest::fixture("ca.der")); }, "d2i_X509_REQ_bio failed: ");
}

TEST(Readers, ReportTheirOwnErrorNotAStaleOne)
{
    // An earlier, handled failure left an error on this thread's queue.
    EXPECT_EQ(OBJ_create("1.2.643.3.131.1.1", "INN", "INN"), NID_undef);
    ASSERT_NE(ERR_peek_error(), 0u);
    try {
        readCertificate("garbage");
        FAIL() << "no exception";
    } catch (const OpenSslException &e) {
        EXPECT_EQ(std::string(e.what()).find("oid exists"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("PEM"), std::string::npos) << e.what();
    }
}

TEST(Readers, CrlDerIsTheCrlAsRead)
{
    // A byte outside Base64 ends OpenSSL's reading of a PEM line; decoding
    // the text alone would keep what follows it on the line.
    const QByteArray der = pkitest::fixture("ca_crl.der");
    QByteArray strayPem = pkitest::fixture("ca_crl.pem");
    const int firstLineEnd = strayPem.indexOf('\n', strayPem.indexOf('\n') + 1);
    strayPem.insert(firstLineEnd, QByteArray("\x00\x7f" "AAAA", 6));
    ASSERT_NE(crlToDer(strayPem), der);
    const QByteArray trailing = der + QByteArray("\x30\x00", 2);

    for (const QByteArray &input : {pkitest::fixture("ca_crl.pem"), der, strayPem, trailing})
        EXPECT_EQ(readCrlDer(input), der);
    expectFailure([] { readCrlDer(pkitest::fixture("ca.pem")); }, "PEM_read_bio_X509_CRL failed: ");
}

TEST(Readers, CrlDerThatDoesNotReadBackIsRefused)
{
    // The NULL parameters of the CRL's signature algorithm turned into an
    // empty constructed element of tag 0: OpenSSL reads that, but writes it
    // back as an end-of-contents pair that it cannot read.
    QByteArray odd = pkitest::fixture("ca_crl.der");
    const auto byteAt = [&](int i) { return static_cast<unsigned char>(odd[i]); };
    ASSERT_EQ(byteAt(5), 0x82u);  // the signed part has a two-byte length
    const int algorithm = 4 + 4 + (byteAt(6) << 8 | byteAt(7));
    ASSERT_EQ(byteAt(algorithm), 0x30u);
    const int parameters = algorithm + 2 + byteAt(algorithm + 1) - 2;
    ASSERT_EQ(odd.mid(parameters, 2), QByteArray("\x05\x00", 2));
    odd[parameters] = '\x20';
    ASSERT_NE(readCrl(odd), nullptr) << "OpenSSL reads the input itself";

    expectFailure([odd] { readCrlDer(odd); }, "d2i_X509_CRL_bio failed: ");
}

// Where the DER element at `at` ends, and where its contents begin.
int elementEnd(const QByteArray &der, int at, bool contents = false)
{
    const auto byteAt = [&](int i) { return static_cast<unsigned char>(der[i]); };
    int length = byteAt(at + 1);
    int header = 2;
    if (length & 0x80) {
        const int lengthBytes = length & 0x7f;
        length = 0;
        for (int i = 0; i < lengthBytes; ++i)
            length = length << 8 | byteAt(at + 2 + i);
        header += lengthBytes;
    }
    return at + header + (contents ? 0 : length);
}

TEST(Readers, RequestThatDoesNotReadBackIsRefused)
{
    // As with the CRL above: the NULL parameters of the request's signature
    // algorithm turned into an empty constructed element of tag 0, which
    // OpenSSL reads but writes back as an end-of-contents pair.
    QByteArray body;
    for (const QByteArray &line : pkitest::fixture("ee_good.req.pem").split('\n'))
        if (!line.startsWith("-----"))
            body += line;
    QByteArray odd = QByteArray::fromBase64(body);
    const int algorithm = elementEnd(odd, elementEnd(odd, 0, true));
    const int parameters = elementEnd(odd, elementEnd(odd, algorithm, true));
    ASSERT_EQ(odd.mid(parameters, 2), QByteArray("\x05\x00", 2));
    odd[parameters] = '\x20';
    const auto *bytes = reinterpret_cast<const unsigned char *>(odd.constData());
    ASSERT_NE(X509ReqPtr(d2i_X509_REQ(nullptr, &bytes, odd.size())), nullptr) << "OpenSSL reads the input itself";

    QByteArray oddPem = "-----BEGIN CERTIFICATE REQUEST-----\n";
    for (int i = 0; i < odd.toBase64().size(); i += 64)
        oddPem += odd.toBase64().mid(i, 64) + "\n";
    oddPem += "-----END CERTIFICATE REQUEST-----\n";
    for (const QByteArray &input : {odd, oddPem})
        expectFailure([input] { readRequest(input); }, "d2i_X509_REQ_bio failed: ");
}

TEST(Writers, WriteBackWhatWasRead)
{
    const QByteArray pem = pkitest::fixture("ca.pem");
    X509Ptr certificate = readCertificate(pem);
    EXPECT_EQ(toPemCertificate(certificate.get(), Encoding::Pem), pem);
    EXPECT_EQ(toPemCertificate(certificate.get(), Encoding::Der), pkitest::fixture("ca.der"));
    EXPECT_EQ(toPemCertificate(certificate.get(), static_cast<Encoding>(2)), QByteArray());

    const QByteArray requestPem = pkitest::fixture("ee_good.req.pem");
    X509ReqPtr request = readRequest(requestPem);
    EXPECT_EQ(toPemRequest(request.get(), Encoding::Pem), requestPem);
    EXPECT_EQ(toPemRequest(request.get(), Encoding::Der), QByteArray());
}

}  // namespace
