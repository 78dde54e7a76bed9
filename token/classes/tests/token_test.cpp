// The token base class on simulated tokens: PIN check, logout, formatting
// with its blocking loop, profile count, restart, session reopening, key
// pairs with requests and certificate objects.
#include "token/classes/tests/class_test_support.h"
#include "testing/tokens/token_fixtures.h"
#include "token/classes/token_login.h"
#include "token/exceptions.h"
#include "token/openssl_io.h"
#include "token/pkcs11_module.h"
#include "token/tests/expect_failure.h"
#include "token/token_constants.h"
#include "token/token_settings.h"

#include <openssl/objects.h>

#include <gtest/gtest.h>

namespace {

using classtest::LogMark;
using classtest::bus;
using classtest::openToken;
using pkitest::thrownText;
using vltokentest::decimalSerial;

// Runs during static initialisation, before a test body starts, so the simulated token environment
// exists when the first test touches the bus. No monitor is started, so the tests open and reopen
// the sessions themselves.
const auto *const kProcess = vltokentest::installTokenProcess({/*startMonitor=*/false});

// Within one source file dynamic initialisation follows the order of declaration, so both PINs are
// read from the settings after kProcess is set up. Keep them below it.
const std::string kUserPin = tokensettings::defaultUserPin();
const std::string kAdminPin = tokensettings::defaultAdminPin();

TEST(Token, TlsLabelIsTlsFollowedByTheTenDigitSerial)
{
    // The bus knows a token by its hexadecimal serial, while the token object reports the decimal
    // form padded with zeros to ten digits: 0x3039 = 12288 + 48 + 9 = 12345, hence five leading
    // zeros.
    bus().create("3039");  // 0000012345 in decimal
    auto token = openToken<Token>("3039");
    EXPECT_EQ(token->serial(), "0000012345");
    EXPECT_EQ(token->tlsLabel(), "TLS0000012345");
}

TEST(Token, CheckPinProvesThePinEvenWhenTheSessionIsLoggedInAlready)
{
    bus().create("00C0FFEE");
    auto token = openToken<Token>("00C0FFEE");
    EXPECT_EQ(token->checkPin(kUserPin), LoginOk);
    EXPECT_EQ(token->checkPin(kUserPin), LoginOk);  // a correct PIN again still passes
    // Counting "already logged in" as success let any PIN through after one
    // login: a wrong PIN is refused although the session is logged in.
    EXPECT_EQ(token->checkPin("00000000"), LoginWrongPin);
    // The refused attempt above must not spoil the token object: the right PIN is accepted
    // straight after it.
    EXPECT_EQ(token->checkPin(kUserPin), LoginOk);
}

TEST(Token, CheckPinReportsLockedPinsAndOtherFailures)
{
    // The token locks its PIN with the failure that uses up the attempts.
    bus().create("00C0FFE1", {"--user-retries", "2"});
    auto token = openToken<Token>("00C0FFE1");
    // With two attempts, the first wrong PIN is reported as merely wrong. The second one uses up
    // the last attempt and already reports the lock, and from then on the correct PIN is refused
    // as locked too.
    EXPECT_EQ(token->checkPin("00000000"), LoginWrongPin);
    EXPECT_EQ(token->checkPin("00000000"), LoginPinLocked);
    EXPECT_EQ(token->checkPin(kUserPin), LoginPinLocked);

    bus().create("00C0FFE2");
    auto failing = openToken<Token>("00C0FFE2");
    // The final argument limits the injected failure to one call. The first check therefore meets
    // the device error, which is neither a wrong PIN nor a lock, and the second reaches the token
    // and passes.
    bus().fail("00C0FFE2", "C_Login", CKR_DEVICE_ERROR, 1);
    EXPECT_EQ(failing->checkPin(kUserPin), LoginError);
    EXPECT_EQ(failing->checkPin(kUserPin), LoginOk);
}

TEST(Token, LogoutOfASessionThatIsNotLoggedInReturnsNormally)
{
    bus().create("00C0FFE3");
    auto token = openToken<Token>("00C0FFE3");
    // PKCS#11 answers a logout without a login with an error code; logout() has to absorb it, so
    // callers may log out without knowing the login state.
    EXPECT_NO_THROW(token->logout());
    ASSERT_EQ(token->checkPin(kUserPin), LoginOk);
    EXPECT_NO_THROW(token->logout());
    // In PKCS#11 the login state is shared by the application's sessions on a token. A login
    // through a separate session would be answered "already logged in" if logout() had left the
    // user logged in, so CKR_OK proves the logout.
    EXPECT_EQ(classtest::loginOnOwnSession(token->slotId(), CKU_USER, kUserPin), CKR_OK);  // nobody logged in now
}

TEST(Token, AdministratorPinStateComesFromTheExtendedInformation)
{
    bus().create("00A00001");
    bus().create("00A00002", {"--so-pin-changed", "--so-pin", "11112222"});
    bus().create("00A00003", {"--so-retries", "1"});
    auto factory = openToken<Token>("00A00001");
    auto changed = openToken<Token>("00A00002");
    auto blocked = openToken<Token>("00A00003");
    // This token allows one administrator attempt, so a single wrong PIN locks it. The test stops
    // here if that fails, because the blocked state checked below would not exist.
    ASSERT_EQ(classtest::loginOnOwnSession(blocked->slotId(), CKU_SO, "00000000"), CKR_PIN_LOCKED);

    EXPECT_TRUE(factory->isAdminPinDefault());
    EXPECT_FALSE(factory->isAdminPinBlocked());
    EXPECT_FALSE(changed->isAdminPinDefault());
    EXPECT_FALSE(changed->isAdminPinBlocked());
    EXPECT_TRUE(blocked->isAdminPinBlocked());

    // The state is asked from the token at the time of the call, so a failing query surfaces as an
    // exception and not as a stale or default answer. The text joins the name of the failing call
    // and its code in hexadecimal: CKR_DEVICE_REMOVED is 0x32.
    bus().fail("00A00001", "C_EX_GetTokenInfoExtended", CKR_DEVICE_REMOVED, 1);
    EXPECT_EQ(thrownText<Pkcs11Exception>([&] { factory->isAdminPinDefault(); }),
              "C_EX_GetTokenInfoExtended failed: 0x32");
}

// One starting state of the administrator PIN and the wording that formatting has to log for it.
// The options go to the simulated token when it is created.
struct FormatCase {
    const char *serial;
    std::vector<std::string> options;
    bool blockFirst;          // lock the administrator PIN before formatting
    const char *stateLogged;  // "по умолчанию" or "заблокирован"
};

TEST(Token, FormatLogsTheAdministratorPinStateAndLeavesTheFactoryPins)
{
    const FormatCase cases[] = {
        {"00F00001", {}, false, "по умолчанию"},
        // A changed PIN that is not blocked is presented until the token
        // locks it; the token is then formatted as a locked one.
        {"00F00002", {"--so-pin-changed", "--so-pin", "11112222"}, false, "заблокирован"},
        {"00F00003", {"--so-retries", "2"}, true, "заблокирован"},
    };
    // A new token is made for each case, since formatting resets the PINs and would wipe out the
    // state that the next case needs.
    for (const FormatCase &c : cases) {
        SCOPED_TRACE(c.serial);
        bus().create(c.serial, c.options);
        auto token = openToken<Token>(c.serial);
        if (c.blockFirst) {
            // Wrong logins are repeated until the answer is something other than "incorrect". With
            // two attempts the first returns CKR_PIN_INCORRECT and the second CKR_PIN_LOCKED,
            // which ends the loop, so format() meets a PIN that is locked beforehand.
            while (classtest::loginOnOwnSession(token->slotId(), CKU_SO, "00000000") == CKR_PIN_INCORRECT) {
            }
        }
        // The mark is set after the preparation and directly before format(), so that the expected
        // line has to come from the formatting.
        LogMark log;
        token->format("RuvevInit");
        EXPECT_TRUE(log.contains(QString("Токен: %1,\t PIN-код Администратора %2").arg(token->serial(), c.stateLogged)))
            << log.newTexts().join('\n').toStdString();
        EXPECT_EQ(classtest::tokenLabel(token->slotId()), "RuvevInit");
        EXPECT_TRUE(token->hasLiveSession());
        // This holds for the changed PIN 11112222 as well: after formatting the token reports the
        // factory administrator PIN again.
        EXPECT_TRUE(token->isAdminPinDefault());
        EXPECT_EQ(token->checkPin(kUserPin), LoginOk);
        // PKCS#11 does not let the user and the security officer be logged in to a token together,
        // so the user's login has to end before the administrator PIN is tried.
        token->logout();
        EXPECT_EQ(classtest::loginOnOwnSession(token->slotId(), CKU_SO, kAdminPin), CKR_OK);
    }
}

TEST(Token, TheBlockingLoopGivesUpAfterSixtyFourAttempts)
{
    // The token locks after one wrong attempt, but the first attempts are
    // answered "incorrect" by an injected failure: 63 of them still leave
    // the 64th attempt to lock the PIN, 64 of them exhaust the loop.
    bus().create("00F00004", {"--so-pin-changed", "--so-pin", "11112222", "--so-retries", "1"});
    auto token = openToken<Token>("00F00004");
    // The count comes from the constant, so the test stays on the boundary if the limit is
    // changed: one injected answer fewer than the limit leaves exactly one attempt that reaches
    // the token, and its single retry makes that attempt the locking one.
    bus().fail("00F00004", "C_Login", CKR_PIN_INCORRECT, kMaxLockingAttempts - 1);
    EXPECT_NO_THROW(token->format("ONE"));

    bus().create("00F00005", {"--so-pin-changed", "--so-pin", "11112222", "--so-retries", "1"});
    auto stuck = openToken<Token>("00F00005");
    bus().fail("00F00005", "C_Login", CKR_PIN_INCORRECT, kMaxLockingAttempts);
    // The exception carries the last answer the loop received, 0xa0, which is CKR_PIN_INCORRECT.
    EXPECT_EQ(thrownText<Pkcs11Exception>([&] { stuck->format("TWO"); }), "C_Login failed: 0xa0");
    // The label is still empty, which shows that formatting stopped before it initialised the
    // token with the name TWO.
    EXPECT_EQ(classtest::tokenLabel(stuck->slotId()), "");
    // A token that never locks at all ends the same way.
    bus().fail("00F00005", "C_Login", CKR_PIN_INCORRECT);
    // Without a count the injected failure stays in force, so the loop's own limit is what ends it
    // and not the end of the injected answers.
    EXPECT_EQ(thrownText<Pkcs11Exception>([&] { stuck->format("TWO"); }), "C_Login failed: 0xa0");
    // An unlimited failure lasts until it is cleared; removing it keeps it from outliving this
    // test on the shared bus.
    bus().clearFailures();
}

TEST(Token, AFailedFormatLeavesTheTokenWithoutASession)
{
    bus().create("00F00006");
    auto token = openToken<Token>("00F00006");
    bus().fail("00F00006", "C_EX_InitToken", CKR_DEVICE_ERROR, 1);
    EXPECT_EQ(thrownText<Pkcs11Exception>([&] { token->format("X"); }), "C_EX_InitToken failed: 0x30");
    // Initialising a token requires that no session is open on it, so the session is given up
    // before the call that fails here. After such an exception the caller has to call
    // reopenSession() before using the token again.
    EXPECT_FALSE(token->hasLiveSession());
    token->reopenSession();
    EXPECT_TRUE(token->hasLiveSession());
    // The security officer's login ended with the session.
    EXPECT_EQ(classtest::loginOnOwnSession(token->slotId(), CKU_SO, kAdminPin), CKR_OK);
}

TEST(Token, ProfilesCountIsReadWithANewSessionEvenWhenTheCallFails)
{
    bus().create("00B00001");
    auto token = openToken<Token>("00B00001");
    EXPECT_EQ(token->readProfilesCount(), 0u);
    EXPECT_TRUE(token->hasLiveSession());
    // The failure is registered for one variant of the call, written after the colon, while the
    // exception text names the call alone.
    bus().fail("00B00001", "C_EX_SlotManage:130", CKR_DEVICE_ERROR, 1);
    EXPECT_EQ(thrownText<Pkcs11Exception>([&] { token->readProfilesCount(); }), "C_EX_SlotManage failed: 0x30");
    // Unlike a failed format(), a failed count leaves a live session, so the caller can go on
    // without reopening it.
    EXPECT_TRUE(token->hasLiveSession());
}

TEST(Token, RestartLeavesNoSessionAndTheTokenComesBack)
{
    bus().create("00B00002", {"--restart-delay", "300"});
    auto token = openToken<Token>("00B00002");
    // A wrong PIN makes the restart fail with 0xa0, yet the session is gone by then. The caller
    // therefore has to reopen it after a failed restart just as after a successful one.
    EXPECT_EQ(thrownText<Pkcs11Exception>([&] { token->restart("00000000"); }), "C_EX_SlotManage failed: 0xa0");
    EXPECT_FALSE(token->hasLiveSession());
    token->reopenSession();

    token->restart(kAdminPin);
    EXPECT_FALSE(token->hasLiveSession());
    // The token is away from the bus while it restarts, so the test waits until it is present;
    // opening a session earlier would find no token.
    EXPECT_TRUE(vltokentest::waitUntil([&] { return bus().bus().token("00B00002")->present(tokenbus::nowMs()); }));
    token->reopenSession();
    EXPECT_TRUE(token->hasLiveSession());
}

TEST(Token, ReopenSessionNeverThrowsAndLogsWhyItFailed)
{
    bus().create("00B00003");
    auto token = openToken<Token>("00B00003");
    bus().unplug("00B00003");
    LogMark log;
    EXPECT_NO_THROW(token->reopenSession());
    EXPECT_FALSE(token->hasLiveSession());
    // Since reopenSession() does not throw, the log line is where the cause can be seen: 0xe0 is
    // CKR_TOKEN_NOT_PRESENT. Callers learn about the failure from hasLiveSession().
    EXPECT_TRUE(log.contains(QString("Токен: %1, [Ошибка]: C_OpenSession failed: 0xe0").arg(token->serial())))
        << log.newTexts().join('\n').toStdString();
    bus().plug("00B00003");
    token->reopenSession();
    EXPECT_TRUE(token->hasLiveSession());
}

// The CKA_ID attribute stores a pointer into id and not a copy of its bytes. The vector must
// outlive the returned template and must not be resized meanwhile; this is also why it is taken by
// non-const reference.
std::vector<CK_ATTRIBUTE> keyTemplate(const std::vector<CK_ATTRIBUTE> &base, std::vector<unsigned char> &id)
{
    std::vector<CK_ATTRIBUTE> attributes = base;
    attributes.push_back(tokenconst::gost3410ParamsAttribute("A"));
    attributes.push_back({CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())});
    return attributes;
}

TEST(Token, KeyPairRequestNamesTheTlsLabelUnlessTheSubjectHasASerialNumber)
{
    bus().create("00B00004");
    auto token = openToken<Token>("00B00004");
    std::vector<unsigned char> id = {1, 2, 3};
    // Both halves of the pair get the same identifier bytes, which is how PKCS#11 applications
    // match a public key to its private key.
    const auto publicTemplate = keyTemplate(tokenconst::userPublicKeyTemplate(), id);
    const auto privateTemplate = keyTemplate(tokenconst::userPrivateKeyTemplate(), id);
    // The first subject has no serial number, so the token's label fills it: 0x00B00004 is
    // 11534340, padded to TLS0011534340. The second brings its own value, which must not be
    // replaced.
    struct Case {
        SubjectMap subject;
        const char *serialNumber;
    } cases[] = {
        {{{"commonName", "a"}}, "TLS0011534340"},
        {{{"commonName", "b"}, {"serialNumber", "own"}}, "own"},
    };
    for (const Case &c : cases) {
        const QString pem = token->generateKeyPairAndRequest(tokenconst::keyPairGenerationMechanism(), publicTemplate,
                                                             privateTemplate, c.subject, {}, {});
        X509ReqPtr request = readRequest(pem.toUtf8());
        X509_NAME *name = X509_REQ_get_subject_name(request.get());
        // Searching from -1 starts at the first entry. A missing entry gives a negative result, so
        // the check for at least 0 has to stop the test before the index is used.
        const int index = X509_NAME_get_index_by_NID(name, NID_serialNumber, -1);
        ASSERT_GE(index, 0);
        const ASN1_STRING *value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
        // The string is built from pointer and length, because an ASN.1 string carries its length
        // and need not be read as a terminated C string.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(ASN1_STRING_get0_data(value)), ASN1_STRING_length(value)),
                  c.serialNumber);
        EXPECT_EQ(X509_NAME_get_index_by_NID(name, NID_serialNumber, index), -1);  // no second one
        // Signed with the key's own default digest: GOST R 34.10-2012 with 34.11-2012 (256 bits).
        EXPECT_EQ(X509_REQ_get_signature_nid(request.get()), NID_id_tc26_signwithdigest_gost3410_2012_256);
        // The key is borrowed from the request, which keeps ownership, so it is not freed here.
        EVP_PKEY *key = X509_REQ_get0_pubkey(request.get());
        // Verification returns 1 only for a matching signature and zero or a negative value
        // otherwise, hence the comparison with 1 instead of a test for non-zero.
        EXPECT_EQ(X509_REQ_verify(request.get(), key), 1);
    }
    // The login ended with the operation.
    EXPECT_EQ(classtest::loginOnOwnSession(token->slotId(), CKU_USER, kUserPin), CKR_OK);
}

TEST(Token, KeyPairFailuresNameTheFailingCall)
{
    bus().create("00B00005", {"--user-retries", "1"});
    auto token = openToken<Token>("00B00005");
    std::vector<unsigned char> id = {9};
    const auto publicTemplate = keyTemplate(tokenconst::userPublicKeyTemplate(), id);
    const auto privateTemplate = keyTemplate(tokenconst::userPrivateKeyTemplate(), id);
    // The same call is made twice against different token states, so that only the failing step
    // differs.
    const auto generate = [&] {
        token->generateKeyPairAndRequest(tokenconst::keyPairGenerationMechanism(), publicTemplate, privateTemplate,
                                         {{"commonName", "x"}}, {}, {});
    };
    // Key generation comes after the login, so this failure checks that the error path logs the
    // user out as well. The code 0x31 is CKR_DEVICE_MEMORY.
    bus().fail("00B00005", "C_GenerateKeyPair", CKR_DEVICE_MEMORY, 1);
    EXPECT_EQ(thrownText<Pkcs11Exception>(generate), "C_GenerateKeyPair failed: 0x31");
    EXPECT_EQ(classtest::loginOnOwnSession(token->slotId(), CKU_USER, kUserPin), CKR_OK);  // logged out again

    // The token has one user attempt, so this wrong PIN locks it for good. It has to come last,
    // since the earlier part still needs a working user PIN; the operation then fails at its login
    // with 0xa4, CKR_PIN_LOCKED.
    ASSERT_EQ(classtest::loginOnOwnSession(token->slotId(), CKU_USER, "00000000"), CKR_PIN_LOCKED);
    EXPECT_EQ(thrownText<Pkcs11Exception>(generate), "C_Login failed: 0xa4");
}

TEST(Token, CertificateObjectsHoldTheDerOfPemOrDerInput)
{
    bus().create("00B00006");
    auto token = openToken<Token>("00B00006");
    const QByteArray pem = vltokentest::tokenFixture("root.pem");
    const QByteArray der = certificateToDer(pem);
    // The attribute below keeps the address of this variable, so it has to be a named object that
    // lives as long as the template.
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    std::vector<CK_ATTRIBUTE> objectTemplate = {{CKA_CLASS, &certificateClass, sizeof certificateClass}};
    EXPECT_EQ(thrownText<Pkcs11Exception>([&] { token->createCertificateObject(pem, objectTemplate); }),
              "C_CreateObject failed: 0xd0");  // no certificate type: the template is incomplete
    std::vector<CK_ATTRIBUTE> complete = tokenconst::workstationCertificateTemplate();
    token->createCertificateObject(pem, complete);
    token->createCertificateObject(der, complete);
    // Both calls succeed with the same template and give two objects: the second does not replace
    // the first. The value read back is DER although the first input was PEM.
    EXPECT_EQ(classtest::objectCount(token->slotId(), complete), 2u);
    EXPECT_EQ(classtest::objectAttribute(token->slotId(), complete, CKA_VALUE), der);
}

}  // namespace
