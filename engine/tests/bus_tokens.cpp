/*
 * Makes tokens on a simulated bus and works on what they hold through the PKCS#11 module.
 * Construction names the bus folder in an environment variable and opens the bus there;
 * destruction closes it and unsets the variable. Tokens are created straight on the bus object,
 * while key pairs, key removal and the PIN counter go through the module, as callbacks run inside
 * a session that one helper opens on the slot found by serial. A token must therefore be added
 * before the other calls name its serial.
 */
#include "engine/tests/bus_tokens.h"

#include "platform/tokenbus/bus_database.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include <openssl/objects.h>

#include "engine/tests/token_support.h"

namespace vlengtest {

namespace {

// At the test program's start, before anything uses SQLite, as the
// workstation's main does: the module's bus calls from many threads would
// otherwise take turns on SQLite's statistics lock.
[[maybe_unused]] const bool kSqliteStatisticsOff = tokenbus::switchOffSqliteMemoryStatistics();

}  // namespace

// The variable belongs to the whole process and is later unset, not put back to an earlier value,
// so keep one such object alive at a time.
BusTokens::BusTokens() {
    const std::string dir = dir_.file("bus");
    setenv(tokenbus::kBusEnvironmentVariable, dir.c_str(), 1);
    bus_ = tokenbus::Bus::open(dir);
}

// The bus is closed while its folder still exists, since dir_ is destroyed only after this body.
BusTokens::~BusTokens() {
    bus_.reset();
    unsetenv(tokenbus::kBusEnvironmentVariable);
}

void BusTokens::addToken(const std::string &serial, const std::string &label, const std::string &userPin) {
    tokenbus::TokenSpec spec;
    spec.serial = serial;
    spec.label = label;
    spec.userPin = userPin;
    bus_->createToken(spec);
}

// An ASSERT that fails here or in the callback leaves only that function, so the caller runs on
// with the failure recorded.
void BusTokens::withSession(const std::string &serial, const std::string *pin,
                            const std::function<void(CK_FUNCTION_LIST_PTR, CK_SESSION_HANDLE, CK_SLOT_ID)> &work) {
    CK_FUNCTION_LIST_PTR p11 = moduleFunctions();
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    const CK_RV init = p11->C_Initialize(&args);
    ASSERT_TRUE(init == CKR_OK || init == CKR_CRYPTOKI_ALREADY_INITIALIZED);
    const std::optional<tokenbus::TokenState> token = bus_->token(serial);
    ASSERT_TRUE(token.has_value()) << serial;
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(p11->C_OpenSession(token->slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    // PKCS#11 shares the login state between an application's sessions on a token, so when the
    // engine is already logged in this call reports that, which serves as well as success.
    if (pin != nullptr) {
        CK_RV rv = p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(pin->data())),
                                pin->size());
        EXPECT_TRUE(rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) << rv;
    }
    work(p11, session, token->slot);
    p11->C_CloseSession(session);
    // Left initialised only when someone else (the engine) had it so.
    if (init == CKR_OK) p11->C_Finalize(nullptr);
}

// The attributes hold bare pointers into params, label, id and yes, which outlive their use
// because withSession runs the callback before it returns.
void BusTokens::addKeyPair(const std::string &serial, const std::string &label, const Bytes &id, int paramsetNid,
                           const std::string &userPin) {
    withSession(serial, &userPin, [&](CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, CK_SLOT_ID) {
        const Bytes params = oidDer(paramsetNid);
        // These three sets select the 512-bit mechanism and leave the digest OID out; any other
        // set takes the 256-bit mechanism and gets the OID of the 256-bit digest as well.
        const bool is512 = paramsetNid == NID_id_tc26_gost_3410_2012_512_paramSetA ||
                           paramsetNid == NID_id_tc26_gost_3410_2012_512_paramSetB ||
                           paramsetNid == NID_id_tc26_gost_3410_2012_512_paramSetC;
        const Bytes digestParams = oidDer(NID_id_GostR3411_2012_256);
        CK_BBOOL yes = CK_TRUE;
        std::vector<CK_ATTRIBUTE> pub = {
            {CKA_GOSTR3410_PARAMS, const_cast<unsigned char *>(params.data()), params.size()},
            {CKA_LABEL, const_cast<char *>(label.data()), label.size()},
            {CKA_ID, const_cast<unsigned char *>(id.data()), id.size()},
            {CKA_TOKEN, &yes, sizeof yes},
        };
        if (!is512)
            pub.push_back({CKA_GOSTR3411_PARAMS, const_cast<unsigned char *>(digestParams.data()), digestParams.size()});
        std::vector<CK_ATTRIBUTE> priv = {
            {CKA_SIGN, &yes, sizeof yes},
            {CKA_DERIVE, &yes, sizeof yes},
            {CKA_LABEL, const_cast<char *>(label.data()), label.size()},
            {CKA_ID, const_cast<unsigned char *>(id.data()), id.size()},
            {CKA_TOKEN, &yes, sizeof yes},
        };
        CK_MECHANISM mechanism{is512 ? CKM_GOSTR3410_512_KEY_PAIR_GEN : CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
        CK_OBJECT_HANDLE pubHandle = 0, privHandle = 0;
        EXPECT_EQ(p11->C_GenerateKeyPair(session, &mechanism, pub.data(), pub.size(), priv.data(), priv.size(),
                                         &pubHandle, &privHandle),
                  CKR_OK);
    });
}

void BusTokens::removePrivateKey(const std::string &serial, const std::string &label, const std::string &userPin) {
    withSession(serial, &userPin, [&](CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, CK_SLOT_ID) {
        CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_LABEL, const_cast<char *>(label.data()), label.size()}};
        CK_OBJECT_HANDLE found = 0;
        CK_ULONG n = 0;
        ASSERT_EQ(p11->C_FindObjectsInit(session, t, 2), CKR_OK);
        // At most one handle is asked for, so n is 0 or 1: it shows that a private key with this
        // label exists, not that it is the only one.
        ASSERT_EQ(p11->C_FindObjects(session, &found, 1, &n), CKR_OK);
        ASSERT_EQ(p11->C_FindObjectsFinal(session), CKR_OK);
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(p11->C_DestroyObject(session, found), CKR_OK);
    });
}

unsigned long BusTokens::userRetriesLeft(const std::string &serial) {
    // Keeps this largest value when a step fails, as the ASSERTs in the callback leave only the
    // callback.
    unsigned long left = ~0UL;
    // Without a PIN there is no login attempt, so reading the counter does not use up a try.
    withSession(serial, nullptr, [&](CK_FUNCTION_LIST_PTR, CK_SESSION_HANDLE, CK_SLOT_ID slot) {
        CK_FUNCTION_LIST_EXTENDED_PTR ext = nullptr;
        ASSERT_EQ(C_EX_GetFunctionListExtended(&ext), CKR_OK);
        CK_VL_TOKEN_INFO_EXTENDED info{};
        info.ulSizeofThisStructure = sizeof info;
        ASSERT_EQ(ext->C_EX_GetTokenInfoExtended(slot, &info), CKR_OK);
        left = info.ulUserRetryCountLeft;
    });
    return left;
}

}  // namespace vlengtest
