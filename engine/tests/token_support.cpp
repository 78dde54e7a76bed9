/*
 * Lets tests run the engine against tokens while watching or disturbing its PKCS#11 calls. A
 * session wrapped over countingFunctions() enters the functions here, which update one shared
 * TokenCalls object and pass the call on to the module's own list, except for a faked CKA_VALUE
 * read. The fixture's helpers call the module's list directly, so making keys and checking results
 * neither moves the counters nor meets a fault. SetUp has to run before a token is opened, and it
 * clears what the previous test left.
 */
#include "engine/tests/token_support.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <openssl/objects.h>

#include "platform/vlpkcs11ext/vlpkcs11ext.h"

namespace vlengtest {

namespace {

// Filled once by countingFunctions(). The wrappers forward through moduleFunctions() and not
// through this table, which would make them call themselves.
CK_FUNCTION_LIST counting;

CK_RV countedCloseSession(CK_SESSION_HANDLE s) {
    ++tokenCalls().closeSession;
    return moduleFunctions()->C_CloseSession(s);
}

CK_RV countedGetAttributeValue(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
    ++tokenCalls().getAttributeValue;
    // Only a read of CKA_VALUE on its own is faked; a template of two or more attributes goes to
    // the module. With a 64-byte override, a null pValue reports 64, a 32-byte buffer gets
    // CKR_BUFFER_TOO_SMALL, and a 100-byte buffer receives 64 bytes and that length.
    if (tokenCalls().overrideValue && n == 1 && t[0].type == CKA_VALUE) {
        const Bytes &value = tokenCalls().valueOverride;
        if (t[0].pValue != nullptr && t[0].ulValueLen < value.size()) {
            t[0].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            return CKR_BUFFER_TOO_SMALL;
        }
        if (t[0].pValue != nullptr) std::memcpy(t[0].pValue, value.data(), value.size());
        t[0].ulValueLen = value.size();
        return CKR_OK;
    }
    return moduleFunctions()->C_GetAttributeValue(s, o, t, n);
}

CK_RV countedSignInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k) {
    ++tokenCalls().signInit;
    return moduleFunctions()->C_SignInit(s, m, k);
}

CK_RV fakedSign(CK_SESSION_HANDLE s, CK_BYTE_PTR d, CK_ULONG dl, CK_BYTE_PTR sig, CK_ULONG_PTR sl) {
    CK_RV rv = moduleFunctions()->C_Sign(s, d, dl, sig, sl);
    unsigned long forced = tokenCalls().signLengthOverride;
    // Only the reported length changes, after the real call succeeded; the signature bytes stay as
    // the module wrote them. A size query with a null `sig` is affected too.
    if (rv == CKR_OK && forced != 0) *sl = forced;
    return rv;
}

CK_RV countedDeriveKey(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE base, CK_ATTRIBUTE_PTR t, CK_ULONG n,
                       CK_OBJECT_HANDLE_PTR out) {
    ++tokenCalls().deriveKey;
    // Recorded before the call, so the length is there even when the derivation fails; a null
    // mechanism counts as 0.
    tokenCalls().lastDeriveParamLen = m != nullptr ? m->ulParameterLen : 0;
    CK_RV rv = moduleFunctions()->C_DeriveKey(s, m, base, t, n, out);
    // The module has already made the key by now; only the handle given to the caller is zeroed.
    if (rv == CKR_OK && tokenCalls().deriveGivesNoObject) *out = 0;
    return rv;
}

CK_RV countedDestroyObject(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o) {
    ++tokenCalls().destroyObject;
    return moduleFunctions()->C_DestroyObject(s, o);
}

CK_RV countedGenerateRandom(CK_SESSION_HANDLE s, CK_BYTE_PTR b, CK_ULONG n) {
    ++tokenCalls().generateRandom;
    return moduleFunctions()->C_GenerateRandom(s, b, n);
}

}  // namespace

// Needed between tests because the object lives as long as the process. Unlike the other fields
// valueOverride is not atomic, so change it only while no other thread is making token calls.
void TokenCalls::reset() {
    closeSession = 0;
    getAttributeValue = 0;
    signInit = 0;
    deriveKey = 0;
    destroyObject = 0;
    generateRandom = 0;
    lastDeriveParamLen = 0;
    signLengthOverride = 0;
    deriveGivesNoObject = false;
    overrideValue = false;
    valueOverride.clear();
}

// The lambdas capture nothing, so they convert to plain function pointers, and the object travels
// as the `mutex` argument. It must therefore outlive every session wrapped with these callbacks.
vl_eng_mutex_callbacks SwitchableLock::callbacks() {
    auto lock = [](void *m) {
        auto *self = static_cast<SwitchableLock *>(m);
        if (self->failLock || self->held) return 0;
        self->held = true;
        return 1;
    };
    auto unlock = [](void *m) {
        auto *self = static_cast<SwitchableLock *>(m);
        if (self->failUnlock || !self->held) return 0;
        self->held = false;
        return 1;
    };
    return {this, lock, unlock};
}

TokenCalls &tokenCalls() {
    static TokenCalls calls;
    return calls;
}

// The module is asked once per process. If that leaves the pointer null, it stays null for later
// callers, which SetUp asserts against.
CK_FUNCTION_LIST_PTR moduleFunctions() {
    static CK_FUNCTION_LIST_PTR list = [] {
        CK_FUNCTION_LIST_PTR l = nullptr;
        C_GetFunctionList(&l);
        return l;
    }();
    return list;
}

CK_FUNCTION_LIST_PTR countingFunctions() {
    // The static serves as a run-once guard. The whole table is copied first, so functions not
    // replaced below still lead straight to the module.
    static bool made = [] {
        counting = *moduleFunctions();
        counting.C_CloseSession = countedCloseSession;
        counting.C_GetAttributeValue = countedGetAttributeValue;
        counting.C_SignInit = countedSignInit;
        counting.C_Sign = fakedSign;
        counting.C_DeriveKey = countedDeriveKey;
        counting.C_DestroyObject = countedDestroyObject;
        counting.C_GenerateRandom = countedGenerateRandom;
        return true;
    }();
    (void)made;
    return &counting;
}

void TokenTest::SetUp() {
    tokenCalls().reset();
    std::string dir = tmp.file("bus");
    // Set before C_Initialize, so the module can find this test's bus from then on.
    setenv(tokenbus::kBusEnvironmentVariable, dir.c_str(), 1);
    bus = tokenbus::Bus::open(dir);
    p11 = moduleFunctions();
    ASSERT_NE(p11, nullptr);
    CK_C_INITIALIZE_ARGS args{};
    // With the mutex callbacks left null, this flag asks the module to lock with the system's own
    // primitives, which allows calls from several threads.
    args.flags = CKF_OS_LOCKING_OK;
    ASSERT_EQ(p11->C_Initialize(&args), CKR_OK);
}

// A key from newWrappedKeyPair closes its session when freed, so it has to be gone before
// C_Finalize; local variables of the test body are.
void TokenTest::TearDown() {
    p11->C_Finalize(nullptr);
    unsetenv(tokenbus::kBusEnvironmentVariable);
    ERR_clear_error();
}

CK_SESSION_HANDLE TokenTest::openToken(const std::string &serial) {
    tokenbus::TokenSpec spec;
    spec.serial = serial;
    bus->createToken(spec);
    CK_SLOT_ID slots[16];
    // Capacity on the way in, number of slots on the way out; more than 16 slots would fail the
    // check below.
    CK_ULONG count = 16;
    EXPECT_EQ(p11->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_TOKEN_INFO info{};
        if (p11->C_GetTokenInfo(slots[i], &info) != CKR_OK) continue;
        // PKCS#11 pads the serial number with blanks and does not end it with a zero byte, hence
        // the explicit length and a search in place of a comparison.
        std::string got(reinterpret_cast<const char *>(info.serialNumber), sizeof(info.serialNumber));
        if (got.find(tokenbus::normaliseSerial(serial)) == std::string::npos) continue;
        EXPECT_EQ(p11->C_OpenSession(slots[i], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
                  CKR_OK);
    }
    EXPECT_NE(session, 0u) << "no slot for " << serial;
    std::string pin = spec.userPin;
    EXPECT_EQ(p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()), CKR_OK);
    ++tokens;
    return session;
}

TokenKeyPair TokenTest::generateKeyPair(CK_SESSION_HANDLE session, int paramsetNid, int digestParamsNid) {
    Bytes params = oidDer(paramsetNid);
    // The parameter set alone picks the mechanism: the three listed here give a 512-bit pair, any
    // other NID goes to the CKM_GOSTR3410_KEY_PAIR_GEN mechanism.
    bool is512 = paramsetNid == NID_id_tc26_gost_3410_2012_512_paramSetA ||
                 paramsetNid == NID_id_tc26_gost_3410_2012_512_paramSetB ||
                 paramsetNid == NID_id_tc26_gost_3410_2012_512_paramSetC;
    Bytes digestParams = digestParamsNid != 0 ? oidDer(digestParamsNid) : Bytes{};
    // The attributes hold pointers into `params`, `digestParams` and `yes`, so those must stay
    // alive and unchanged until C_GenerateKeyPair returns.
    std::vector<CK_ATTRIBUTE> pub = {{CKA_GOSTR3410_PARAMS, params.data(), params.size()}};
    if (!digestParams.empty()) pub.push_back({CKA_GOSTR3411_PARAMS, digestParams.data(), digestParams.size()});
    CK_BBOOL yes = CK_TRUE;
    std::vector<CK_ATTRIBUTE> priv = {{CKA_SIGN, &yes, sizeof yes}, {CKA_DERIVE, &yes, sizeof yes}};
    CK_MECHANISM mechanism{is512 ? CKM_GOSTR3410_512_KEY_PAIR_GEN : CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
    TokenKeyPair pair;
    EXPECT_EQ(p11->C_GenerateKeyPair(session, &mechanism, pub.data(), pub.size(), priv.data(), priv.size(),
                                     &pair.publicKey, &pair.privateKey),
              CKR_OK);
    return pair;
}

Pkey TokenTest::newWrappedKeyPair(const std::string &serial, int paramsetNid, int digestParamsNid,
                                  CK_FUNCTION_LIST_PTR functions) {
    CK_SESSION_HANDLE handle = openToken(serial);
    TokenKeyPair pair = generateKeyPair(handle, paramsetNid, digestParamsNid);
    vl_eng_p11_session *session = vl_eng_p11_session_wrap(functions != nullptr ? functions : p11, handle, 1, nullptr);
    Pkey key(vl_eng_p11_key_pair_wrap(session, pair.privateKey, pair.publicKey));
    // The key pair holds its own session references, so after this the key alone keeps the session
    // open. If wrapping the key failed, this release closes the session.
    vl_eng_p11_session_free(session);
    return key;
}

// Reads twice: a null pValue first yields the length, then the buffer is filled. A failed read and
// an empty attribute both come back as empty bytes.
Bytes TokenTest::attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE a{type, nullptr, 0};
    if (p11->C_GetAttributeValue(session, object, &a, 1) != CKR_OK) return {};
    Bytes value(a.ulValueLen);
    a.pValue = value.data();
    if (p11->C_GetAttributeValue(session, object, &a, 1) != CKR_OK) return {};
    return value;
}

size_t TokenTest::secretKeyCount(CK_SESSION_HANDLE session) {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_ATTRIBUTE t{CKA_CLASS, &cls, sizeof cls};
    // The count stops at 8: with ten secret keys the result is 8.
    CK_OBJECT_HANDLE found[8];
    CK_ULONG n = 0;
    p11->C_FindObjectsInit(session, &t, 1);
    p11->C_FindObjects(session, found, 8, &n);
    // A session can have only one search active, so it must be ended before the next one starts.
    p11->C_FindObjectsFinal(session);
    return n;
}

bool TokenTest::sessionOpen(CK_SESSION_HANDLE session) {
    CK_SESSION_INFO info{};
    // Any error counts as closed, including that of a handle the module no longer knows.
    return p11->C_GetSessionInfo(session, &info) == CKR_OK;
}

}  // namespace vlengtest
