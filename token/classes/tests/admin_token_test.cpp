// The administrator token on simulated tokens: its unique workstation
// objects, certificate import, issuing and CMS signing. Its certificate
// comes from the fixture CA (openssl with Debian's GOST engine).
#include "token/classes/tests/class_test_support.h"
#include "testing/tokens/token_fixtures.h"
#include "token/classes/admin_token.h"
#include "token/classes/issuing_values.h"
#include "token/classes/user_token.h"
#include "services/exceptions.h"
#include "token/certificate_fields.h"
#include "token/exceptions.h"
#include "token/openssl_io.h"
#include "token/openssl_values.h"
#include "token/pem_der.h"
#include "token/tests/expect_failure.h"
#include "token/token_constants.h"
#include "token/token_settings.h"

#include "token/openssl_support.h"

#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

namespace {

using classtest::bus;
using classtest::openToken;
using pkitest::thrownText;

// The initialiser runs before main, so the token process is installed before the first test. The
// pointer itself is not read in these tests.
const auto *const kProcess = vltokentest::installTokenProcess({/*startMonitor=*/false});

// These repeat the messages of admin_token.cpp and are compared whole, so a change of wording
// there must be made here too.
const char kNoCertificate[] = "Не найден сертификат Ruvuzu Viredevezaziz, или их больше одного";
const char kNoPrivateKey[] = "Не найден закрытый ключ Тельва Инициализации, или их больше одного";
const char kNoPublicKey[] = "Не найден открытый ключ Тельва Инициализации, или их больше одного";

// An administrator token with its key pair and certificate, logged in.
std::shared_ptr<AdminToken> preparedAdminToken(const std::string &busSerial, QString *certificate = nullptr)
{
    const vltokentest::ReadyAdminToken ready = vltokentest::createReadyAdminToken(busSerial);
    if (certificate != nullptr)
        *certificate = ready.certificate;
    return ready.token;
}

// A request of a user token's primary TLS key pair.
QString userRequest(const std::string &busSerial)
{
    // Each token in these tests has a serial of its own, so one test's objects and injected
    // failures do not reach another's.
    bus().create(busSerial);
    auto user = openToken<UserToken>(busSerial);
    std::vector<unsigned char> keyId;
    return user->generateKeyPairAndRequest(tokenconst::PrimaryTlsConnection, keyId, "A");
}

std::vector<unsigned char> bytes(std::initializer_list<unsigned> values)
{
    std::vector<unsigned char> out;
    for (unsigned v : values)
        out.push_back(static_cast<unsigned char>(v));
    return out;
}

TEST(IssuingValues, TheSerialIsPositiveWithItsTopBitCleared)
{
    // All ones show that nothing but the top bit changes: the first byte becomes 0x7F and the
    // other fifteen stay 0xFF.
    const std::vector<unsigned char> ffs(16, 0xFF);
    std::vector<unsigned char> expected = ffs;
    expected[0] = 0x7F;
    EXPECT_EQ(certificateSerialFromRandom(ffs), expected);
    // The two-byte inputs pin the mask alone: 0x80 loses its only set bit, while 0x00 and 0x7F
    // have the top bit clear and pass unchanged.
    EXPECT_EQ(certificateSerialFromRandom(bytes({0x80, 1}))[0], 0x00);
    EXPECT_EQ(certificateSerialFromRandom(bytes({0x00, 1}))[0], 0x00);
    EXPECT_EQ(certificateSerialFromRandom(bytes({0x7F, 1}))[0], 0x7F);
}

TEST(IssuingValues, ValidityIsThirtySixCalendarMonthsInUtc)
{
    // 29 February 2024 plus 36 months falls in a February of 28 days, so the day is clamped; 31
    // January keeps its day because the target month has 31 as well. 13:00 at three hours ahead of
    // UTC is 10:00 UTC.
    struct Case {
        QDateTime issued;
        QDateTime until;
    } cases[] = {
        {QDateTime(QDate(2024, 2, 29), QTime(10, 0), Qt::UTC), QDateTime(QDate(2027, 2, 28), QTime(10, 0), Qt::UTC)},
        {QDateTime(QDate(2024, 3, 15), QTime(10, 0), Qt::UTC), QDateTime(QDate(2027, 3, 15), QTime(10, 0), Qt::UTC)},
        {QDateTime(QDate(2024, 1, 31), QTime(23, 59, 59), Qt::UTC),
         QDateTime(QDate(2027, 1, 31), QTime(23, 59, 59), Qt::UTC)},
        // A local time is taken as the same moment in UTC.
        {QDateTime(QDate(2024, 3, 15), QTime(13, 0), Qt::OffsetFromUTC, 3 * 3600),
         QDateTime(QDate(2027, 3, 15), QTime(10, 0), Qt::UTC)},
    };
    for (const Case &c : cases) {
        const ValidityPeriod validity = validityFrom(c.issued);
        EXPECT_EQ(validity.notBefore, c.issued);
        // QDateTime equality compares moments, so the check above would pass for an unconverted
        // local time too; only the time spec shows the conversion.
        EXPECT_EQ(validity.notBefore.timeSpec(), Qt::UTC);
        EXPECT_EQ(validity.notAfter, c.until) << c.issued.toString(Qt::ISODate).toStdString();
    }
}

TEST(AdminToken, EveryOperationNeedsItsWorkstationObjectsOnceEach)
{
    bus().create("0AD00001", {"--label", "RuvevInit"});
    auto bare = openToken<AdminToken>("0AD00001");
    EXPECT_EQ(thrownText<BadAdminTokenException>([&] { bare->certificate(); }), kNoCertificate);
    EXPECT_EQ(thrownText<BadAdminTokenException>([&] { bare->findPrivateKey(); }), kNoPrivateKey);
    EXPECT_EQ(thrownText<BadAdminTokenException>([&] { bare->findPublicKey(); }), kNoPublicKey);
    // Signing asks for the private key before the public key and the certificate, so a token
    // lacking all three is reported by the private key.
    EXPECT_EQ(thrownText<BadAdminTokenException>([&] { bare->signCms("data"); }), kNoPrivateKey);

    QString certificate;
    auto admin = preparedAdminToken("0AD00002", &certificate);
    EXPECT_EQ(admin->certificate(), certificate);
    EXPECT_NO_THROW(admin->findPrivateKey());

    // A second public key with the workstation's template (its private half
    // labelled otherwise): issuing and signing name the public key.
    std::vector<CK_ATTRIBUTE> publicTemplate = tokenconst::workstationPublicKeyTemplate();
    // The user template for the private half leaves the workstation private key unique, so the
    // lookup gets past it and fails on the public key.
    std::vector<CK_ATTRIBUTE> privateTemplate = tokenconst::userPrivateKeyTemplate();
    publicTemplate.push_back(tokenconst::gost3410ParamsAttribute("A"));
    privateTemplate.push_back(tokenconst::gost3410ParamsAttribute("A"));
    // AdminToken's function of the same name hides this one; the qualified call reaches the base
    // version, which takes the templates as arguments.
    admin->Token::generateKeyPairAndRequest(tokenconst::keyPairGenerationMechanism(), publicTemplate, privateTemplate,
                                            {{"commonName", "extra"}}, {}, {});
    // The private key is visible only to a logged-in session; without the login the calls below
    // would stop at the private key's message.
    ASSERT_EQ(admin->checkPin("12345678"), LoginOk);
    const QString request = userRequest("0AD00003");
    EXPECT_EQ(thrownText<BadAdminTokenException>([&] { admin->issueCertificate(request); }), kNoPublicKey);
    EXPECT_EQ(thrownText<BadAdminTokenException>([&] { admin->signCms("data"); }), kNoPublicKey);
}

TEST(AdminToken, ImportChecksTheKeyBeforeLookingForADuplicate)
{
    QString certificate;
    auto admin = preparedAdminToken("0AD00004", &certificate);
    EXPECT_EQ(thrownText<CertificateExistsException>([&] { admin->importCertificate(certificate.toUtf8()); }),
              "Сертификат уже существует");
    // DER of the same certificate is the same certificate.
    EXPECT_EQ(thrownText<CertificateExistsException>(
                  [&] { admin->importCertificate(certificateToDer(certificate.toUtf8())); }),
              "Сертификат уже существует");
    // The fixture CA's certificate belongs to another key. The token already holds a certificate,
    // and the key mismatch must be reported all the same.
    EXPECT_EQ(thrownText<KeyNotFoundException>([&] { admin->importCertificate(vltokentest::tokenFixture("ca.pem")); }),
              "Не удается найти ключевую пару для сертификата Администратора");
    // None of the refused imports may have added or removed anything.
    EXPECT_EQ(classtest::objectCount(admin->slotId(), tokenconst::workstationCertificateTemplate()), 1u);
}

// A token holding the certificate the CA first gave, and the request that
// the CA may answer again for the same key pair.
struct RenewableAdminToken {
    std::shared_ptr<AdminToken> token;
    QString request;
    QString certificate;
};

RenewableAdminToken renewableAdminToken(const std::string &busSerial)
{
    bus().create(busSerial, {"--label", "RuvevInit"});
    auto admin = openToken<AdminToken>(busSerial);
    // The key pair must exist before the import, which compares the certificate's key with the one
    // on the token.
    const QString request = admin->generateKeyPairAndRequest(vltokentest::adminRequestSubject(), "A");
    const QString certificate = vltokentest::issueFromFixtureCa(request);
    admin->importCertificate(certificate.toUtf8());
    return {admin, request, certificate};
}

size_t workstationCertificateCount(const AdminToken &admin)
{
    return classtest::objectCount(admin.slotId(), tokenconst::workstationCertificateTemplate());
}

TEST(AdminToken, ARenewedCertificateReplacesTheStoredOne)
{
    const RenewableAdminToken admin = renewableAdminToken("0AD0000C");
    // The CA answers the same request, so the key matches, but the certificate must differ from
    // the stored one: an identical one would throw CertificateExistsException instead of replacing
    // it.
    const QString renewed = vltokentest::issueFromFixtureCa(admin.request, 3650);
    admin.token->importCertificate(renewed.toUtf8());
    EXPECT_EQ(workstationCertificateCount(*admin.token), 1u);
    EXPECT_EQ(admin.token->certificate(), renewed);
    // The earlier certificate is gone: it counts as new again, and
    // replaces the renewed one.
    admin.token->importCertificate(admin.certificate.toUtf8());
    EXPECT_EQ(admin.token->certificate(), admin.certificate);
}

TEST(AdminToken, ARenewalThatFailsOnTheTokenLeavesTheEarlierCertificateAlone)
{
    struct Case {
        const char *busSerial;
        const char *function;
        const char *thrown;
    } cases[] = {
        {"0AD0000D", "C_CreateObject", "C_CreateObject failed: 0x30"},
        // The earlier certificate cannot be removed: the new one goes again.
        {"0AD0000E", "C_DestroyObject", "C_DestroyObject failed: 0x30"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        const RenewableAdminToken admin = renewableAdminToken(c.busSerial);
        const QString renewed = vltokentest::issueFromFixtureCa(admin.request, 3650);
        // The failure hits one call only. For C_DestroyObject that is the removal of the earlier
        // certificate; the next C_DestroyObject, which takes the new one back, succeeds, and the
        // token ends with the earlier certificate alone. CKR_DEVICE_ERROR is the 0x30 in the
        // expected texts.
        bus().fail(c.busSerial, c.function, CKR_DEVICE_ERROR, 1);
        EXPECT_EQ(thrownText<Pkcs11Exception>([&] { admin.token->importCertificate(renewed.toUtf8()); }), c.thrown);
        EXPECT_EQ(workstationCertificateCount(*admin.token), 1u);
        EXPECT_EQ(admin.token->certificate(), admin.certificate);
        // Once the token answers again, the same import goes through.
        admin.token->importCertificate(renewed.toUtf8());
        EXPECT_EQ(admin.token->certificate(), renewed);
    }
}

TEST(AdminToken, ImportingTheNewerOfTwoStoredCertificatesAgainRemovesTheOther)
{
    // What a renewal cut short between storing and removing leaves behind.
    const RenewableAdminToken admin = renewableAdminToken("0AD0000F");
    const QString renewed = vltokentest::issueFromFixtureCa(admin.request, 3650);
    // Creates the object without the import's removal step, so both certificates are now on the
    // token.
    admin.token->createCertificateObject(renewed.toUtf8(), tokenconst::workstationCertificateTemplate());
    EXPECT_EQ(thrownText<BadAdminTokenException>([&] { admin.token->certificate(); }), kNoCertificate);

    // The import still reports a duplicate, but on the way it keeps the matching object and
    // destroys the other.
    EXPECT_EQ(thrownText<CertificateExistsException>([&] { admin.token->importCertificate(renewed.toUtf8()); }),
              "Сертификат уже существует");
    EXPECT_EQ(workstationCertificateCount(*admin.token), 1u);
    EXPECT_EQ(admin.token->certificate(), renewed);
}

TEST(AdminToken, ImportReadsTheCertificateBeforeLookingAtTheToken)
{
    // Something that is no certificate is that failure, also on a token
    // that holds no workstation key yet.
    bus().create("0AD0000B", {"--label", "RuvevInit"});
    // Looking at the token first would give BadAdminTokenException for the absent public key.
    auto bare = openToken<AdminToken>("0AD0000B");
    // Searching with rfind from position 0 matches only at the start, so the test fixes the name
    // of the failing call and leaves the rest of the text open.
    EXPECT_EQ(thrownText<OpenSslException>([&] { bare->importCertificate("no certificate"); }).rfind("PEM_read_bio_X509", 0),
              0u);
}

TEST(AdminToken, IssuedCertificateCarriesTheRequestAndTheIssuersKeyIdentifier)
{
    QString adminPem;
    auto admin = preparedAdminToken("0AD00005", &adminPem);
    const QString requestPem = userRequest("0AD00006");
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const QString issuedPem = admin->issueCertificate(requestPem);
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);

    X509Ptr issued = readCertificate(issuedPem.toUtf8());
    X509Ptr issuer = readCertificate(adminPem.toUtf8());
    X509ReqPtr request = readRequest(requestPem.toUtf8());
    // The version field counts from zero, so 2 means X.509 v3, which extensions require.
    EXPECT_EQ(X509_get_version(issued.get()), 2);
    const ASN1_INTEGER *serial = X509_get0_serialNumber(issued.get());
    EXPECT_EQ(ASN1_STRING_type(serial), V_ASN1_INTEGER);  // never negative
    // The serial comes from sixteen random bytes; leading zero bytes are not encoded, so it may be
    // shorter.
    EXPECT_LE(ASN1_STRING_length(serial), 16);
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(issued.get()), X509_get_subject_name(issuer.get())), 0);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(issued.get()), X509_REQ_get_subject_name(request.get())), 0);
    EXPECT_EQ(requestPublicKey(requestPem.toUtf8()), certificatePublicKey(issuedPem.toUtf8()));

    const QDateTime notBefore = certificateNotBefore(issuedPem.toUtf8());
    // Certificate times carry whole seconds, so the lower bound drops its milliseconds: a bound of
    // 10:00:00.700 becomes 10:00:00.000.
    EXPECT_GE(notBefore, before.addMSecs(-before.time().msec()));
    EXPECT_LE(notBefore, after);
    EXPECT_EQ(certificateNotAfter(issuedPem.toUtf8()), notBefore.addMonths(36));

    // The request's extensions in their order, then the authority key identifier.
    X509ExtensionStackPtr requested(X509_REQ_get_extensions(request.get()));
    // One more than requested: the authority key identifier that issueCertificate adds.
    ASSERT_EQ(X509_get_ext_count(issued.get()), sk_X509_EXTENSION_num(requested.get()) + 1);
    // The loop compares the extension types at each position, not their contents.
    for (int i = 0; i < sk_X509_EXTENSION_num(requested.get()); ++i)
        EXPECT_EQ(OBJ_cmp(X509_EXTENSION_get_object(X509_get_ext(issued.get(), i)),
                          X509_EXTENSION_get_object(sk_X509_EXTENSION_value(requested.get(), i))),
                  0);
    const int last = X509_get_ext_count(issued.get()) - 1;
    EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(X509_get_ext(issued.get(), last))), NID_authority_key_identifier);
    const ASN1_OCTET_STRING *issuerKeyId = X509_get0_subject_key_id(issuer.get());
    const ASN1_OCTET_STRING *authorityKeyId = X509_get0_authority_key_id(issued.get());
    // Both getters return null when the extension is absent, so these stop the test before the
    // comparison would dereference it.
    ASSERT_NE(issuerKeyId, nullptr);
    ASSERT_NE(authorityKeyId, nullptr);
    EXPECT_EQ(ASN1_OCTET_STRING_cmp(issuerKeyId, authorityKeyId), 0);

    EXPECT_EQ(X509_get_signature_nid(issued.get()), NID_id_tc26_signwithdigest_gost3410_2012_256);
    // Checks the signature made on the token against the public key in the administrator's
    // certificate, which ties the key used to the certificate named as issuer.
    EXPECT_EQ(X509_verify(issued.get(), X509_get0_pubkey(issuer.get())), 1);
}

TEST(AdminToken, SignedCmsCarriesTheDataAndNoCertificate)
{
    auto admin = preparedAdminToken("0AD00007");
    // The CRLF line ends are part of the data, and the content read back below must have the same
    // bytes.
    const QByteArray data("ICMSC\r\nA;addr;srv;1;\r\n");
    const QByteArray signedPem = admin->signCms(data);
    EXPECT_TRUE(signedPem.startsWith("-----BEGIN CMS-----\n"));
    EXPECT_EQ(readCmsContent(signedPem), data);
    const QByteArray der = cmsToDer(signedPem);
    BioPtr in = memoryBio(der);
    CmsPtr cms(d2i_CMS_bio(in.get(), nullptr));
    ASSERT_NE(cms, nullptr);
    // A null stack here means the structure holds no certificate, so CMS_NOCERTS took effect.
    X509StackPtr certificates(CMS_get1_certs(cms.get()));
    EXPECT_EQ(certificates, nullptr);
}

TEST(AdminToken, IssuingNamesTheFailingCall)
{
    auto admin = preparedAdminToken("0AD00008");
    const QString request = userRequest("0AD00009");
    // Random bytes for the serial are asked of the token directly, so this failure keeps its
    // PKCS#11 name.
    bus().fail("0AD00008", "C_GenerateRandom", CKR_DEVICE_ERROR, 1);
    EXPECT_EQ(thrownText<Pkcs11Exception>([&] { admin->issueCertificate(request); }), "C_GenerateRandom failed: 0x30");
    // C_Sign is reached through OpenSSL, so the same device error appears as a failure of
    // X509_sign_ctx.
    bus().fail("0AD00008", "C_Sign", CKR_DEVICE_ERROR, 1);
    EXPECT_EQ(thrownText<OpenSslException>([&] { admin->issueCertificate(request); }).rfind("X509_sign_ctx failed: ", 0),
              0u);
    // Both injected failures are used up, and a failed issue must leave nothing that blocks the
    // next.
    EXPECT_NO_THROW(admin->issueCertificate(request));
}

TEST(AdminToken, ARequestWithoutACaHostFailsBeforeAnyKeyIsMade)
{
    bus().create("0AD0000A", {"--label", "RuvevInit"});
    auto admin = openToken<AdminToken>("0AD0000A");
    ASSERT_TRUE(tokensettings::set(tokensettings::Key::CaHost, ""));
    // Without a host every request would name "http:///ca/0000x509.crl".
    EXPECT_EQ(thrownText<SettingsException>([&] { admin->generateKeyPairAndRequest(vltokentest::adminRequestSubject(), "A"); }),
              "Не задан адрес удостоверяющего центра Certificate/CaHost в файле конфигурации settings.ini");
    // The setting outlasts this test, and the tests that make an administrator request need a
    // host, so one is set again.
    ASSERT_TRUE(tokensettings::set(tokensettings::Key::CaHost, "ca.bank.test"));
    // No public key may have been made, since the host is read before key generation starts.
    EXPECT_EQ(classtest::objectCount(admin->slotId(), tokenconst::workstationPublicKeyTemplate()), 0u);
}

}  // namespace
