// User tokens on simulated tokens: profile formatting, trusted roots, key
// pairs, certificates, CRLs, the business-system list, the verification key,
// the first look of the firmware-check wait and the locking of the factory
// PINs.
#include "token/classes/tests/class_test_support.h"
#include "testing/tokens/token_fixtures.h"
#include "services/exceptions.h"
#include "token/classes/pin_digits.h"
#include "token/classes/user_key_pairs.h"
#include "token/classes/user_token.h"
#include "token/exceptions.h"
#include "token/pem_der.h"
#include "token/tests/expect_failure.h"
#include "token/token_constants.h"
#include "token/token_settings.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using classtest::LogMark;
using classtest::bus;
using classtest::openToken;
using pkitest::thrownText;

// Set up before main() runs the tests. The tests that need a second holder of a token open another
// token object themselves, as no monitor is started.
const auto *const kProcess = vltokentest::installTokenProcess({/*startMonitor=*/false});

// Declared after kProcess so that they are initialised after it; the settings are read once and
// the values stay fixed for the whole run.
const std::string kUserPin = tokensettings::defaultUserPin();
const std::string kAdminPin = tokensettings::defaultAdminPin();

// The token has to be on the bus before an object can be opened for it. The tests use different
// serials, so the PINs and objects that one of them changes do not show up in another.
std::shared_ptr<UserToken> newUserToken(const std::string &busSerial, const std::vector<std::string> &options = {})
{
    bus().create(busSerial, options);
    return openToken<UserToken>(busSerial);
}

// The empty check is needed: searching an empty string for a non-digit finds nothing, so without
// it an empty PIN would count as consisting of digits.
bool allDigits(const std::string &text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The attribute refers to the array's own buffer. The array must outlive the template and stay
// unmodified while it is used; taking it by non-const reference also keeps temporaries out.
CK_ATTRIBUTE bytesAttribute(CK_ATTRIBUTE_TYPE type, QByteArray &value)
{
    return {type, value.data(), static_cast<CK_ULONG>(value.size())};
}

TEST(UserTokenFormat, DigitsAreTheRandomBytesModuloTen)
{
    const unsigned char random[] = {0xFF, 0x00, 0x09, 0x0A, 0x7F, 0x80};
    // Byte by byte: 255 gives 5, 0 gives 0, 9 gives 9, 10 gives 0, 127 gives 7 and 128 gives 8.
    // One input byte makes exactly one digit, and the last two show that values from 128 up are
    // treated as unsigned.
    EXPECT_EQ(decimalDigits(random, sizeof random), "509078");
    EXPECT_EQ(decimalDigits(random, 0), "");
}

TEST(UserTokenFormat, FormatsWithTheAskedNumberOfProfiles)
{
    for (int count : {0, 3, 5}) {
        SCOPED_TRACE(count);
        // The count becomes the last digit of the serial, for example 0C0F0003 for three profiles,
        // which gives the three rounds separate tokens.
        const std::string serial = "0C0F000" + std::to_string(count);
        auto token = newUserToken(serial);
        // The list starts with seven records to show that format() replaces the contents instead
        // of appending: asking for 3 has to leave 3 records, not 10, and asking for 0 has to empty
        // it.
        std::vector<PinPukRecord> records(7);
        LogMark log;
        token->format(records, count);
        ASSERT_EQ(records.size(), static_cast<size_t>(count));
        for (const PinPukRecord &record : records) {
            // Lengths are checked apart from the digits, since a record that is too short could
            // still consist of digits. The profiles share one label, the token's TLS label.
            EXPECT_EQ(record.pin.size(), 6u);
            EXPECT_EQ(record.puk.size(), 12u);
            EXPECT_TRUE(allDigits(record.pin) && allDigits(record.puk));
            EXPECT_EQ(record.label, token->tlsLabel().toStdString());
        }
        EXPECT_TRUE(log.contains("PIN-код Администратора по умолчанию"));
        EXPECT_EQ(token->readProfilesCount(), static_cast<CK_ULONG>(count));
        // The factory PINs are the token's PINs again, nobody is logged in.
        EXPECT_EQ(classtest::loginOnOwnSession(token->slotId(), CKU_SO, kAdminPin), CKR_OK);
        EXPECT_EQ(token->checkPin(kUserPin), LoginOk);
    }
}

TEST(UserTokenFormat, ALockedAdministratorPinIsFormattedAsLocked)
{
    // The administrator PIN is not the factory one, so formatting first has to lock it by wrong
    // attempts before the token can be initialised. This is the base class's way of handling a
    // changed PIN, checked here for profile formatting.
    auto token = newUserToken("0C0F0010", {"--so-pin-changed", "--so-pin", "11112222"});
    std::vector<PinPukRecord> records;
    LogMark log;
    token->format(records, 2);
    EXPECT_TRUE(log.contains("PIN-код Администратора заблокирован"));
    EXPECT_EQ(token->readProfilesCount(), 2u);
    EXPECT_EQ(classtest::loginOnOwnSession(token->slotId(), CKU_SO, kAdminPin), CKR_OK);
}

TEST(UserTokenFormat, FailuresLeaveNoSessionOrChangeNothing)
{
    auto token = newUserToken("0C0F0011");
    std::vector<PinPukRecord> records;
    // A negative count is refused as an invalid argument. The same object is used further below
    // without reopening, so the refusal costs it nothing.
    EXPECT_THROW(token->format(records, -1), std::invalid_argument);

    // Random bytes are drawn before the session is released. A failure at this point leaves the
    // session live and ends the administrator's login, so the caller may simply try again.
    bus().fail("0C0F0011", "C_GenerateRandom", CKR_DEVICE_ERROR, 1);
    EXPECT_EQ(thrownText<Pkcs11Exception>([&] { token->format(records, 1); }), "C_GenerateRandom failed: 0x30");
    EXPECT_TRUE(token->hasLiveSession());
    EXPECT_EQ(classtest::loginOnOwnSession(token->slotId(), CKU_SO, kAdminPin), CKR_OK);  // logged out on the way

    // The vendor call that formats runs after the session has been released, so its failure leaves
    // the object without one and reopenSession() is required. This is the line between the two
    // kinds of failure.
    bus().fail("0C0F0011", "C_EX_SlotManage:129", CKR_DEVICE_ERROR, 1);
    EXPECT_EQ(thrownText<Pkcs11Exception>([&] { token->format(records, 1); }), "C_EX_SlotManage failed: 0x30");
    EXPECT_FALSE(token->hasLiveSession());
    token->reopenSession();
    EXPECT_EQ(token->readProfilesCount(), 0u);
}

TEST(UserTokenFormat, AFailedVendorCallLeavesNoLoginBehindForTheTokensOtherSessions)
{
    // The monitor may hold another object, with a session of its own, for
    // the token a task formats (a rescan made it). A login belongs to the
    // token, not to one session: when the vendor call fails after the task's
    // session was released, the security officer must not stay logged in
    // through the other session, or formatting again fails with "already
    // logged in".
    auto token = newUserToken("0C0F0012");
    // Closing a session ends the login only if it was the application's last session on the token.
    // This second object keeps one open, so the login would survive unless format() logs out
    // explicitly.
    auto monitorsObject = openToken<UserToken>("0C0F0012");
    std::vector<PinPukRecord> records;
    bus().fail("0C0F0012", "C_EX_SlotManage:129", CKR_DEVICE_ERROR, 1);
    EXPECT_EQ(thrownText<Pkcs11Exception>([&] { token->format(records, 1); }), "C_EX_SlotManage failed: 0x30");
    token->reopenSession();
    // The second format() logs in as security officer again; it can succeed only if the failed
    // attempt left nobody logged in.
    EXPECT_NO_THROW(token->format(records, 1));

    auto admin = newUserToken("0C0F0013", {"--label", "RuvevInit"});
    auto adminElsewhere = openToken<Token>("0C0F0013");
    bus().fail("0C0F0013", "C_EX_InitToken", CKR_DEVICE_ERROR, 1);
    // The qualified name is needed because UserToken declares a format() with other parameters,
    // which hides the base class's one. The base version is held to the same rule about the login
    // left behind.
    EXPECT_EQ(thrownText<Pkcs11Exception>([&] { admin->Token::format("RuvevInit"); }), "C_EX_InitToken failed: 0x30");
    admin->reopenSession();
    EXPECT_NO_THROW(admin->Token::format("RuvevInit"));
}

// Describes one particular root: the general template narrowed down by the certificate's bytes. It
// points into der, so der has to live until the search is finished.
std::vector<CK_ATTRIBUTE> trustedRoot(QByteArray &der)
{
    std::vector<CK_ATTRIBUTE> objectTemplate = tokenconst::trustedRootTemplate();
    objectTemplate.push_back(bytesAttribute(CKA_VALUE, der));
    return objectTemplate;
}

TEST(UserTokenRoots, AllRootsGoIntoTheTrustedStorageInOneCall)
{
    auto token = newUserToken("0C0A0001");
    // No root: no login and no vendor call (both would fail here).
    bus().fail("0C0A0001", "C_Login", CKR_DEVICE_ERROR);
    // These failures carry no count and stay armed, so a single login or vendor call would make
    // the empty import throw. Returning normally proves that neither was made.
    bus().fail("0C0A0001", "C_EX_TokenManage", CKR_DEVICE_ERROR);
    EXPECT_NO_THROW(token->importRootCertificates({}));
    bus().clearFailures();

    token->importRootCertificates(
        {vltokentest::fixtureCertificate("root.pem"), vltokentest::fixtureCertificate("other_root.pem")});
    for (const char *name : {"root.pem", "other_root.pem"}) {
        // The object's value is DER, so the PEM fixture is converted before it is searched for. A
        // count of exactly 1 rules out both a missing root and one written twice.
        QByteArray der = certificateToDer(vltokentest::tokenFixture(name));
        EXPECT_EQ(classtest::objectCount(token->slotId(), trustedRoot(der)), 1u) << name;
    }
    EXPECT_EQ(classtest::loginOnOwnSession(token->slotId(), CKU_SO, kAdminPin), CKR_OK);  // logged out again

    // The import logs in with the factory administrator PIN. On a token whose PIN was changed it
    // fails at the login with 0xa0, before a root is written.
    auto changed = newUserToken("0C0A0002", {"--so-pin-changed", "--so-pin", "11112222"});
    EXPECT_EQ(thrownText<Pkcs11Exception>(
                  [&] { changed->importRootCertificates({vltokentest::fixtureCertificate("root.pem")}); }),
              "C_Login failed: 0xa0");
}

// Reads eight bytes starting at from, least significant first: 01 02 followed by six zeros gives 1
// + 2 * 256 = 513. The caller has to make sure that from + 8 does not exceed the size. The cast
// comes before the shift because a byte promoted to int could not be shifted by up to 56 bits.
std::uint64_t littleEndian(const std::vector<unsigned char> &bytes, size_t from)
{
    std::uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i)
        value |= static_cast<std::uint64_t>(bytes[from + i]) << (8 * i);
    return value;
}

TEST(UserTokenKeyPairs, EachKindHasItsIdentifierAndLabels)
{
    // Hours, minutes and seconds of one digit are padded, so 9:5:7 appears as 09:05:07. The time
    // is passed in, which makes the name predictable here.
    EXPECT_EQ(userRequestCommonName(tokenconst::PrimaryTlsConnection,
                                    QDateTime(QDate(2024, 4, 3), QTime(9, 5, 7))),
              "Первичное подключение TLS от 09:05:07 03.04.2024");
    EXPECT_EQ(userRequestCommonName(tokenconst::Transport, QDateTime(QDate(2024, 12, 31), QTime(23, 59, 0))),
              "Транспортный сертификат от 23:59:00 31.12.2024");

    auto token = newUserToken("0C0B0001");
    // The identifiers contain the time of their creation, which the test cannot know exactly.
    // Seconds taken before and after the two calls give the range it has to lie in.
    const std::uint64_t before = static_cast<std::uint64_t>(QDateTime::currentSecsSinceEpoch());
    std::vector<unsigned char> primaryId, transportId;
    token->generateKeyPairAndRequest(tokenconst::PrimaryTlsConnection, primaryId, "A");
    token->generateKeyPairAndRequest(tokenconst::Transport, transportId, "XB");
    const std::uint64_t after = static_cast<std::uint64_t>(QDateTime::currentSecsSinceEpoch());
    ASSERT_EQ(primaryId.size(), 20u);
    ASSERT_EQ(transportId.size(), 20u);
    // Byte 0 tells the kind of key pair, 2 for the primary connection and 3 for transport. Bytes 1
    // to 8 hold the creation time in seconds, least significant byte first; the remaining eleven
    // are not checked here.
    EXPECT_EQ(primaryId[0], 2);
    EXPECT_EQ(transportId[0], 3);
    for (const auto *id : {&primaryId, &transportId}) {
        EXPECT_GE(littleEndian(*id, 1), before);
        EXPECT_LE(littleEndian(*id, 1), after);
    }

    struct Expected {
        std::vector<unsigned char> *id;
        const char *publicLabel;
        const char *paramset;
    } pairs[] = {{&primaryId, "PublicKeyPrimary", "\x06\x07\x2a\x85\x03\x02\x02\x23\x01"},
                 {&transportId, "PublicKeyTransport", "\x06\x07\x2a\x85\x03\x02\x02\x24\x01"}};
    for (const Expected &e : pairs) {
        QByteArray id(reinterpret_cast<const char *>(e.id->data()), static_cast<int>(e.id->size()));
        std::vector<CK_ATTRIBUTE> publicKey = tokenconst::userPublicKeyTemplate();
        // The public key is looked up by the identifier that the call returned, which ties that
        // output to the object really stored on the token.
        publicKey.push_back(bytesAttribute(CKA_ID, id));
        EXPECT_EQ(classtest::objectAttribute(token->slotId(), publicKey, CKA_LABEL), QByteArray(e.publicLabel));
        EXPECT_EQ(classtest::objectAttribute(token->slotId(), publicKey, CKA_GOSTR3410_PARAMS),
                  QByteArray(e.paramset, 9));
    }
    // The private keys are there under their labels for the user.
    ASSERT_EQ(token->checkPin(kUserPin), LoginOk);
    // PKCS#11 shows private objects only to a logged-in user. The login made through checkPin()
    // counts for the token's other sessions too, so the search on a session of its own finds them.
    for (const char *label : {"PrivateKeyPrimary", "PrivateKeyTransport"}) {
        QByteArray text(label);
        std::vector<CK_ATTRIBUTE> privateKey = tokenconst::userPrivateKeyTemplate();
        privateKey.push_back(bytesAttribute(CKA_LABEL, text));
        EXPECT_EQ(classtest::objectCount(token->slotId(), privateKey), 1u) << label;
    }
    // The PIN check leaves the user logged in, so the test ends that login itself.
    token->logout();
}

TEST(UserTokenKeyPairs, WithoutACaHostNoKeyIsMade)
{
    auto token = newUserToken("0C0B0002");
    // The setting belongs to the whole process and not to this token, so it has to be filled again
    // below before other tests create key pairs.
    ASSERT_TRUE(tokensettings::set(tokensettings::Key::CaHost, ""));
    std::vector<unsigned char> id;
    EXPECT_EQ(thrownText<SettingsException>(
                  [&] { token->generateKeyPairAndRequest(tokenconst::PrimaryTlsConnection, id, "A"); }),
              "Не задан адрес удостоверяющего центра Certificate/CaHost в файле конфигурации settings.ini");
    ASSERT_TRUE(tokensettings::set(tokensettings::Key::CaHost, "ca.bank.test"));
    // The public key count proves that the missing host was noticed before anything was generated:
    // no orphaned key is left on the token.
    EXPECT_EQ(classtest::objectCount(token->slotId(), tokenconst::userPublicKeyTemplate()), 0u);
}

TEST(UserTokenObjects, CertificatesAndTheListAreWrittenAsGiven)
{
    auto token = newUserToken("0C0D0001");
    const QByteArray caPem = vltokentest::tokenFixture("ca.pem");
    QByteArray caDer = certificateToDer(caPem);
    const std::vector<unsigned char> keyId = {2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};

    // The certificate goes in as PEM together with the identifier of its key, and the object found
    // under that identifier has to hold the DER form.
    token->writeCertificate(caPem, keyId);
    QByteArray id(reinterpret_cast<const char *>(keyId.data()), static_cast<int>(keyId.size()));
    std::vector<CK_ATTRIBUTE> userCertificate = tokenconst::userCertificateTemplate();
    userCertificate.push_back(bytesAttribute(CKA_ID, id));
    EXPECT_EQ(classtest::objectAttribute(token->slotId(), userCertificate, CKA_VALUE), caDer);

    // The same certificate is given as DER this time. It is stored under the CA template, so it
    // does not mix with the user certificate written above.
    token->importCaCertificate(caDer);
    std::vector<CK_ATTRIBUTE> caCertificate = tokenconst::caCertificateTemplate();
    caCertificate.push_back(bytesAttribute(CKA_VALUE, caDer));
    EXPECT_EQ(classtest::objectCount(token->slotId(), caCertificate), 1u);

    // An empty list is accepted without an error but creates no object.
    token->importBusinessSystems(QByteArray());
    EXPECT_EQ(classtest::objectCount(token->slotId(), tokenconst::businessSystemListTemplate()), 0u);
    const QByteArray list = "0\x82\x01\x02 signed list bytes \r\n\x00 kept as they are";
    token->importBusinessSystems(list);
    EXPECT_EQ(classtest::objectAttribute(token->slotId(), tokenconst::businessSystemListTemplate(), CKA_VALUE), list);

    // Each write logged the security officer in and out again.
    EXPECT_EQ(classtest::loginOnOwnSession(token->slotId(), CKU_SO, kAdminPin), CKR_OK);
    // The object creation fails after the login, so the check that follows proves that the
    // administrator is logged out on the error path as well.
    bus().fail("0C0D0001", "C_CreateObject", CKR_DEVICE_MEMORY, 1);
    EXPECT_EQ(thrownText<Pkcs11Exception>([&] { token->importCaCertificate(caPem); }), "C_CreateObject failed: 0x31");
    EXPECT_EQ(classtest::loginOnOwnSession(token->slotId(), CKU_SO, kAdminPin), CKR_OK);
}

// Turns the attribute's raw bytes into a handle. A value of another size, such as that of a
// missing attribute, gives 0, which is the invalid handle in PKCS#11. Copying the bytes avoids
// reading the buffer through a pointer that may not be aligned.
CK_ULONG rootHandleOf(const QByteArray &value)
{
    CK_ULONG handle = 0;
    if (value.size() == sizeof handle)
        std::memcpy(&handle, value.constData(), sizeof handle);
    return handle;
}

TEST(UserTokenObjects, CrlsAreTiedToTheTrustedRootTheirIssuerChainsTo)
{
    auto token = newUserToken("0C0E0001");
    const std::vector<Certificate> roots = {vltokentest::fixtureCertificate("root.pem"),
                                            vltokentest::fixtureCertificate("other_root.pem")};
    const std::vector<Certificate> cas = {vltokentest::fixtureCertificate("ca.pem")};
    // Only the first root is written to the token, although both are offered to importCrl() later.
    // The difference is needed for the case where the issuer is known but its root is not on the
    // token.
    token->importRootCertificates({roots[0]});
    QByteArray rootDer = certificateToDer(vltokentest::tokenFixture("root.pem"));
    const CK_OBJECT_HANDLE rootObject = classtest::firstObject(token->slotId(), trustedRoot(rootDer));
    // A failed conversion in rootHandleOf() also gives 0, so with a zero here the comparison below
    // could pass with two invalid handles.
    ASSERT_NE(rootObject, 0u);

    // The chain holds what lies between the CRL and the trusted root: the DER of the CA
    // certificate when the CA issued the CRL.
    struct Case {
        const char *crl;
        QByteArray chain;
    } cases[] = {
        {"root_crl.pem", QByteArray()},  // the root issued it: nothing below the root
        {"ca_crl.pem", certificateToDer(vltokentest::tokenFixture("ca.pem"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.crl);
        const QByteArray crl = vltokentest::tokenFixture(c.crl);
        token->importCrl(crl, roots, cas);
        QByteArray crlDer = crlToDer(crl);
        std::vector<CK_ATTRIBUTE> crlObject = tokenconst::crlObjectTemplate();
        crlObject.push_back(bytesAttribute(CKA_VALUE, crlDer));
        // The CRL object refers to its root by the handle that the root has on this token, so the
        // root certificates have to be imported before the CRLs.
        EXPECT_EQ(rootHandleOf(classtest::objectAttribute(token->slotId(), crlObject, CKA_VL_ROOT_HANDLE)), rootObject);
        EXPECT_EQ(classtest::objectAttribute(token->slotId(), crlObject, CKA_VL_CHAIN), c.chain);
    }
    // The same CRL given as DER makes an equal object.
    token->importCrl(vltokentest::tokenFixture("ca_crl.der"), roots, cas);

    // A root that was not written to the token cannot be pointed at.
    EXPECT_EQ(thrownText<std::runtime_error>(
                  [&] { token->importCrl(vltokentest::tokenFixture("other_root_crl.pem"), roots, cas); }),
              "Can't find trusted root object for crl");
    // Here the root is not the matching one and no CA certificates are given, so the search fails
    // one step earlier, at the issuer itself, and with a different message.
    EXPECT_EQ(thrownText<std::runtime_error>(
                  [&] { token->importCrl(vltokentest::tokenFixture("ca_crl.pem"), {roots[1]}, {}); }),
              "Can't find CRL issuer cert");
    // Three objects: the root's CRL, the CA's CRL from PEM and the same one from DER. The DER
    // import did not replace its twin, and the two failed imports added nothing.
    EXPECT_EQ(classtest::objectCount(token->slotId(), tokenconst::crlObjectTemplate()), 3u);
}

TEST(UserTokenPins, TheFactoryPinsAreLockedInBothRoles)
{
    auto token = newUserToken("0C010001");
    token->blockDefaultPins();
    // The PINs presented here are the correct factory ones; the answer "locked" and not
    // "incorrect" shows that the attempts of both roles are used up.
    EXPECT_EQ(classtest::loginOnOwnSession(token->slotId(), CKU_USER, kUserPin), CKR_PIN_LOCKED);
    EXPECT_EQ(classtest::loginOnOwnSession(token->slotId(), CKU_SO, kAdminPin), CKR_PIN_LOCKED);

    // A factory user PIN that the security officer's role still accepts.
    auto accepting = newUserToken("0C010002", {"--so-pin", kUserPin});
    // The PIN meant to be wrong for the security officer is the right one on this token, so the
    // login succeeds. Locking is impossible that way, and the unexpected success is reported as an
    // exception with the code 0x0, CKR_OK.
    EXPECT_EQ(thrownText<Pkcs11Exception>([&] { accepting->blockDefaultPins(); }), "C_Login failed: 0x0");

    auto neverLocks = newUserToken("0C010003");
    bus().fail("0C010003", "C_Login", CKR_PIN_INCORRECT);
    // The token keeps answering "incorrect" and never reports a lock. The call has to give up
    // after a limited number of attempts and pass on the last code, 0xa0, instead of looping
    // forever.
    EXPECT_EQ(thrownText<Pkcs11Exception>([&] { neverLocks->blockDefaultPins(); }), "C_Login failed: 0xa0");
    // The failure was set without a count, so it would otherwise stay armed after this test.
    bus().clearFailures();
}

TEST(UserTokenFirmware, TheVerificationKeyAndItsText)
{
    const std::string key = vltokentest::firmwareVerificationKey();
    auto token = newUserToken("0C020001", {"--verification-key", key});
    const SoftwareVerificationKey read = token->softwareVerificationKey();
    const std::vector<unsigned char> cryptoProA = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01};
    EXPECT_EQ(read.paramset, cryptoProA);
    ASSERT_EQ(read.value.size(), 64u);
    QString value;
    // Each byte becomes two hexadecimal digits with a leading zero where needed, followed by a
    // colon: 0x0A turns into "0a:". The colon after the last byte is cut off below.
    for (unsigned char b : read.value)
        value += QString("%1:").arg(b, 2, 16, QChar('0'));
    value.chop(1);
    EXPECT_EQ(token->softwareVerificationKeyText(),
              "Ключ проверки ПО:\nПарамсет 2001 A: 06:07:2a:85:03:02:02:23:01\nЗначение: " + value);
    // remove() changes value in place, so this comparison has to stay after the check of the full
    // text, which needs the colons. Only the part of the key behind its first colon is compared.
    EXPECT_EQ(value.remove(':').toStdString(), key.substr(key.find(':') + 1));

    // A token without a key is not an error: the text is still produced, with an unknown parameter
    // set and empty values. Only a failing vendor call makes the query throw.
    auto keyless = newUserToken("0C020002");
    EXPECT_EQ(keyless->softwareVerificationKeyText(), "Ключ проверки ПО:\nПарамсет Unknown paramset: \nЗначение: ");
    bus().fail("0C020002", "C_EX_SlotManage:134", CKR_DEVICE_ERROR, 1);
    EXPECT_EQ(thrownText<Pkcs11Exception>([&] { keyless->softwareVerificationKey(); }), "C_EX_SlotManage failed: 0x30");
}

TEST(UserTokenFirmware, ACheckThatHasPassedIsSeenAtTheFirstLook)
{
    auto token = newUserToken("0C020003");
    // The status is 0 before the wait and 1 after it, so the final check confirms that the result
    // of the wait agrees with what the token reports.
    EXPECT_EQ(token->firmwareCheckStatus(), 0u);
    QElapsedTimer clock;
    clock.start();
    // The limit of 5000 ms is an upper bound and not a fixed delay. The elapsed time is held below
    // 1000 ms, which leaves room for a slow machine but fails if the wait runs to its end.
    EXPECT_TRUE(token->waitFirmwareCheck(5000));
    EXPECT_LT(clock.elapsed(), 1000);  // no poll interval was slept
    EXPECT_EQ(token->firmwareCheckStatus(), 1u);
}

}  // namespace
