// The application's PKCS#11 module wrapper against the token module on a
// simulated bus of this test program's own.
#include "token/pkcs11_module.h"

#include "platform/tokenbus/token_bus.h"
#include "services/action_log.h"
#include "testing/temp_dir.h"
#include "token/exceptions.h"
#include "token/tests/expect_failure.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <cstdlib>
#include <memory>

namespace {

using pkitest::thrownText;

// The module reads the bus folder when it is initialised, so it is set
// before any test runs and kept for the whole program.
class BusEnvironment : public ::testing::Environment {
public:
    // The variable is set before the bus is opened and before the first test, since both this
    // program and the module must find the same folder. The final 1 makes setenv replace a value
    // inherited from the caller's shell.
    void SetUp() override
    {
        dir = std::make_unique<vltest::TempDir>();
        path = dir->file("bus");
        setenv(tokenbus::kBusEnvironmentVariable, path.c_str(), 1);
        bus = tokenbus::Bus::open(path);
    }
    void TearDown() override
    {
        // The bus goes before the directory that its folder lies in.
        bus.reset();
        dir.reset();
    }
    std::unique_ptr<vltest::TempDir> dir;
    std::string path;
    std::unique_ptr<tokenbus::Bus> bus;
};
// Registered during static initialisation, so that SetUp runs ahead of every test. Googletest owns
// the object and deletes it; this pointer is only for reaching the bus and must not be deleted.
BusEnvironment *const busEnvironment =
    static_cast<BusEnvironment *>(::testing::AddGlobalTestEnvironment(new BusEnvironment));

// Finds a token through the module's own slot list, so the token must already be on the bus.
// Without a match it records a failure and returns 0, and the calling test still goes on.
CK_SLOT_ID slotOf(const std::string &serial)
{
    CK_SLOT_ID slots[16];
    CK_ULONG count = 16;
    EXPECT_EQ(functionList->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_TOKEN_INFO info{};
        if (functionList->C_GetTokenInfo(slots[i], &info) != CKR_OK)
            continue;
        // serialNumber is a fixed-width field padded with blanks and has no terminating zero, so
        // the length is given and the serial is searched for, not compared.
        std::string got(reinterpret_cast<const char *>(info.serialNumber), sizeof info.serialNumber);
        if (got.find(serial) != std::string::npos)
            return slots[i];
    }
    ADD_FAILURE() << "no slot for " << serial;
    return 0;
}

// The bus outlives each test and no test removes its token, so every caller needs a serial of its
// own for slotOf to find the right one.
CK_SLOT_ID newToken(const std::string &serial)
{
    tokenbus::TokenSpec spec;
    spec.serial = serial;
    busEnvironment->bus->createToken(spec);
    return slotOf(serial);
}

// Asks the module itself, not the wrapper's variables, whether a handle is live; any error counts
// as closed.
bool open(CK_SESSION_HANDLE session)
{
    CK_SESSION_INFO info{};
    return functionList->C_GetSessionInfo(session, &info) == CKR_OK;
}

// Runs first: the lists are process-wide and are taken only once.
TEST(Pkcs11Module, FinaliseBeforeInitialiseOnlyLogsAndASecondInitialiseFails)
{
    ASSERT_EQ(functionList, nullptr);
    // The log is shared by the process, so only the lines added after this count are examined.
    int before = ActionLog::instance().lines().size();
    finalizePkcs11();
    QStringList lines = ActionLog::instance().lines().mid(before);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(QString::fromUtf8("Финализация Pkcs11...")));
    EXPECT_TRUE(lines[1].endsWith("OK"));
    EXPECT_EQ(functionList, nullptr);

    initializePkcs11();
    ASSERT_NE(functionList, nullptr);
    ASSERT_NE(functionListExtended, nullptr);
    // 0x191 is CKR_CRYPTOKI_ALREADY_INITIALIZED: the wrapper passes the module's refusal on as an
    // exception.
    EXPECT_EQ(thrownText<Pkcs11Exception>([] { initializePkcs11(); }), "C_Initialize failed: 0x191");
}

class Pkcs11ModuleSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A second initialisation throws, so it is done only while the list is still null. That is
        // the case when a filter runs one of these tests without the first one.
        if (functionList == nullptr)
            initializePkcs11();
    }
};

TEST_F(Pkcs11ModuleSession, ReleasingTheOnlyHolderClosesTheSession)
{
    CK_SLOT_ID slot = newToken("0000A001");
    CK_SESSION_HANDLE session = 0;
    vl_eng_p11_session *engineSession = nullptr;
    openSession(slot, session, engineSession);
    ASSERT_NE(session, 0u);
    ASSERT_NE(engineSession, nullptr);
    ASSERT_EQ(loginUser(session, "12345678"), CKR_OK);
    CK_MECHANISM mechanism{CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
    const unsigned char paramsetA[] = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x01};
    CK_ATTRIBUTE pub{CKA_GOSTR3410_PARAMS, const_cast<unsigned char *>(paramsetA), sizeof paramsetA};
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    ASSERT_EQ(functionList->C_GenerateKeyPair(session, &mechanism, &pub, 1, nullptr, 0, &publicKey, &privateKey),
              CKR_OK);
    // The engine is not loaded in this program: the key pair is refused and
    // keeps no reference, so releasing the caller's closes the session.
    EXPECT_EQ(vl_eng_p11_key_pair_wrap(engineSession, privateKey, publicKey), nullptr);
    // releaseSession sets the caller's handle to 0, so a copy is needed to ask the module about
    // the old session afterwards.
    const CK_SESSION_HANDLE raw = session;
    EXPECT_TRUE(open(raw));
    releaseSession(session, engineSession);
    EXPECT_EQ(session, 0u);
    EXPECT_EQ(engineSession, nullptr);
    EXPECT_FALSE(open(raw));
    releaseSession(session, engineSession);  // already released: nothing happens
    EXPECT_EQ(session, 0u);
    // Drops whatever the refused key pair left in OpenSSL's error queue, which later tests on this
    // thread would otherwise see.
    ERR_clear_error();
}

TEST_F(Pkcs11ModuleSession, FailuresCarryTheCallNameAndValue)
{
    CK_SESSION_HANDLE session = 0;
    vl_eng_p11_session *engineSession = nullptr;
    // No slot has the number 0x99, and 0x3 is CKR_SLOT_ID_INVALID. Both output variables must stay
    // empty, so that a later release has nothing to close.
    EXPECT_EQ(thrownText<Pkcs11Exception>([&] { openSession(0x99, session, engineSession); }), "C_OpenSession failed: 0x3");
    EXPECT_EQ(session, 0u);
    EXPECT_EQ(engineSession, nullptr);
    // 0xb3 is CKR_SESSION_HANDLE_INVALID. Such an error is thrown, unlike a wrong PIN, which
    // loginUser returns as its result.
    EXPECT_EQ(thrownText<Pkcs11Exception>([] { loginUser(0x7777, "12345678"); }), "C_Login failed: 0xb3");
}

TEST_F(Pkcs11ModuleSession, LoginReportsPinResultsAndAcceptsAnAlreadyLoggedInUser)
{
    CK_SLOT_ID slot = newToken("0000A002");
    CK_SESSION_HANDLE session = 0;
    vl_eng_p11_session *engineSession = nullptr;
    openSession(slot, session, engineSession);
    EXPECT_EQ(loginUser(session, "00000000"), CKR_PIN_INCORRECT);
    EXPECT_EQ(loginUser(session, "12345678"), CKR_OK);
    // PKCS#11 answers a repeated login with CKR_USER_ALREADY_LOGGED_IN; the wrapper turns that
    // into CKR_OK, so callers may log in without tracking the state.
    EXPECT_EQ(loginUser(session, "12345678"), CKR_OK);
    releaseSession(session, engineSession);
}

TEST_F(Pkcs11ModuleSession, FindObjectsStopsAtTheMaximumAndAlwaysEndsTheSearch)
{
    const std::string serial = "0000A003";
    CK_SLOT_ID slot = newToken(serial);
    CK_SESSION_HANDLE session = 0;
    vl_eng_p11_session *engineSession = nullptr;
    openSession(slot, session, engineSession);
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    // Session objects, not token objects: they need no login here and disappear with the session.
    // The same template later serves as the search filter.
    CK_BBOOL onToken = CK_FALSE;
    const char label[] = "same";
    std::vector<CK_ATTRIBUTE> tmpl = {{CKA_CLASS, &dataClass, sizeof dataClass},
                                      {CKA_TOKEN, &onToken, sizeof onToken},
                                      {CKA_LABEL, const_cast<char *>(label), 4}};
    for (int i = 0; i < 3; ++i) {
        CK_OBJECT_HANDLE object = 0;
        ASSERT_EQ(functionList->C_CreateObject(session, tmpl.data(), tmpl.size(), &object), CKR_OK);
    }
    // Three objects match, so a maximum of 2 cuts the result to two, while 10 returns all three.
    EXPECT_EQ(findObjects(session, tmpl, 2).size(), 2u);
    EXPECT_EQ(findObjects(session, tmpl, 10).size(), 3u);

    tokenbus::Failure failure;
    failure.serial = serial;
    failure.function = "C_FindObjects";
    failure.code = CKR_DEVICE_ERROR;
    // One failure only, and only for this token's serial, so the search after it shows the state
    // the failed one left behind.
    failure.times = 1;
    busEnvironment->bus->addFailure(failure);
    EXPECT_EQ(thrownText<Pkcs11Exception>([&] { findObjects(session, tmpl, 2); }), "C_FindObjects failed: 0x30");
    // The failed search was ended: the next one starts normally.
    EXPECT_EQ(findObjects(session, tmpl, 2).size(), 2u);
    // A bad handle is already refused when the search is started, hence the other function name in
    // the text.
    EXPECT_EQ(thrownText<Pkcs11Exception>([&] { findObjects(0x7777, tmpl, 2); }), "C_FindObjectsInit failed: 0xb3");
    releaseSession(session, engineSession);
}

}  // namespace
