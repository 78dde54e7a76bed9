/*
 * Gives each test a fresh token bus in a temporary directory and a started PKCS#11 module that
 * finds that bus through an environment variable. Tests put tokens on the bus directly, then drive
 * the module through its two function lists. The helpers wrap common calls; most record a failed
 * call as a non-fatal test failure and still return a value, so a zero handle can come back.
 */
#include "module_fixture.h"

#include "platform/tokenbus/bus_database.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace vlp11test {

// At the test program's start, before anything uses SQLite, as the
// workstation's main does: the module's bus calls from many threads would
// otherwise take turns on SQLite's statistics lock.
[[maybe_unused]] const bool kSqliteStatisticsOff = tokenbus::switchOffSqliteMemoryStatistics();

const CK_BBOOL kTrue = CK_TRUE;
const CK_BBOOL kFalse = CK_FALSE;

// The result only points at the value, so nothing is copied; the const_cast is there because
// CK_ATTRIBUTE has one non-const pointer for both input and output.
CK_ATTRIBUTE attr(CK_ATTRIBUTE_TYPE type, const void *value, CK_ULONG len) {
    return CK_ATTRIBUTE{type, const_cast<void *>(value), len};
}
CK_ATTRIBUTE attr(CK_ATTRIBUTE_TYPE type, const CK_ULONG &value) { return attr(type, &value, sizeof value); }
CK_ATTRIBUTE attr(CK_ATTRIBUTE_TYPE type, const CK_BBOOL &value) { return attr(type, &value, sizeof value); }
CK_ATTRIBUTE attr(CK_ATTRIBUTE_TYPE type, const std::string &value) {
    return attr(type, value.data(), static_cast<CK_ULONG>(value.size()));
}

// The variable is set before C_Initialize, so the module starts with this test's bus. A failed
// ASSERT leaves initialised false, and TearDown, which still runs, then skips C_Finalize.
void ModuleTest::SetUp() {
    busDir = tmp.file("bus");
    setenv(tokenbus::kBusEnvironmentVariable, busDir.c_str(), 1);
    bus = tokenbus::Bus::open(busDir);
    ASSERT_EQ(CKR_OK, C_GetFunctionList(&p11));
    ASSERT_EQ(CKR_OK, C_EX_GetFunctionListExtended(&ext));
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    ASSERT_EQ(CKR_OK, p11->C_Initialize(&args));
    initialised = true;
}

void ModuleTest::TearDown() {
    if (initialised) p11->C_Finalize(nullptr);
    unsetenv(tokenbus::kBusEnvironmentVariable);
}

// The values 10, 10 and 1500 are taken as "not chosen by the test" and replaced: a spec with
// userRetries 5 keeps 5, but one that asks for 10 gets 3.
tokenbus::TokenState ModuleTest::makeToken(const std::string &serial, tokenbus::TokenSpec spec) {
    spec.serial = serial;
    spec.userPin = kUserPin;
    spec.soPin = kSoPin;
    if (spec.userRetries == 10) spec.userRetries = 3;
    if (spec.soRetries == 10) spec.soRetries = 3;
    if (spec.restartDelayMs == 1500) spec.restartDelayMs = 800;
    return bus->createToken(spec);
}

CK_SESSION_HANDLE ModuleTest::open(CK_SLOT_ID slot, bool rw) {
    CK_SESSION_HANDLE s = 0;
    EXPECT_EQ(CKR_OK, p11->C_OpenSession(slot, CKF_SERIAL_SESSION | (rw ? CKF_RW_SESSION : 0), nullptr, nullptr, &s));
    return s;
}

CK_RV ModuleTest::login(CK_SESSION_HANDLE s, CK_USER_TYPE who, const std::string &pin) {
    return p11->C_Login(s, who, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(pin.data())),
                        static_cast<CK_ULONG>(pin.size()));
}

std::vector<CK_OBJECT_HANDLE> ModuleTest::find(CK_SESSION_HANDLE s, std::vector<CK_ATTRIBUTE> tmpl) {
    // One search call with room for 64 handles; the vector is then cut to the number delivered.
    std::vector<CK_OBJECT_HANDLE> out(64);
    CK_ULONG n = 0;
    EXPECT_EQ(CKR_OK, p11->C_FindObjectsInit(s, tmpl.data(), static_cast<CK_ULONG>(tmpl.size())));
    EXPECT_EQ(CKR_OK, p11->C_FindObjects(s, out.data(), static_cast<CK_ULONG>(out.size()), &n));
    EXPECT_EQ(CKR_OK, p11->C_FindObjectsFinal(s));
    out.resize(n);
    return out;
}

// Asks twice: a null pValue obtains the length, then the value is read into a buffer of that size.
// A failed first call yields an empty result, with its code in rv if given.
Bytes ModuleTest::attribute(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type, CK_RV *rv) {
    CK_ATTRIBUTE a{type, nullptr, 0};
    CK_RV r = p11->C_GetAttributeValue(s, o, &a, 1);
    if (rv) *rv = r;
    if (r != CKR_OK) return {};
    Bytes value(a.ulValueLen);
    a.pValue = value.data();
    r = p11->C_GetAttributeValue(s, o, &a, 1);
    if (rv) *rv = r;
    return value;
}

CK_ULONG ModuleTest::ulongAttribute(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type) {
    CK_ULONG v = 0;
    CK_ATTRIBUTE a{type, &v, sizeof v};
    EXPECT_EQ(CKR_OK, p11->C_GetAttributeValue(s, o, &a, 1));
    return v;
}

CK_OBJECT_HANDLE ModuleTest::createData(CK_SESSION_HANDLE s, const std::string &label, bool priv, bool token) {
    const CK_ULONG cls = CKO_DATA;
    // Named CK_BBOOL copies, because the template keeps their addresses until C_CreateObject has
    // run.
    const CK_BBOOL isPrivate = priv, isToken = token;
    std::vector<CK_ATTRIBUTE> t = {attr(CKA_CLASS, cls), attr(CKA_TOKEN, isToken), attr(CKA_PRIVATE, isPrivate),
                                   attr(CKA_LABEL, label)};
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(CKR_OK, p11->C_CreateObject(s, t.data(), static_cast<CK_ULONG>(t.size()), &h));
    return h;
}

CK_VL_TOKEN_INFO_EXTENDED ModuleTest::extendedInfo(CK_SLOT_ID slot) {
    CK_VL_TOKEN_INFO_EXTENDED info{};
    info.ulSizeofThisStructure = sizeof info;
    EXPECT_EQ(CKR_OK, ext->C_EX_GetTokenInfoExtended(slot, &info));
    return info;
}

// Polls about every 20 ms until the deadline. A failed C_GetSlotInfo counts as no match, even when
// waiting for absence, and a timeout of 0 returns false without asking.
bool ModuleTest::waitPresent(CK_SLOT_ID slot, bool present, int timeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        CK_SLOT_INFO info{};
        if (p11->C_GetSlotInfo(slot, &info) == CKR_OK && ((info.flags & CKF_TOKEN_PRESENT) != 0) == present) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace vlp11test
