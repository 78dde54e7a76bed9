// Token side of the engine's tests: a simulated token bus of the test's own,
// the token module initialised through its function list, GOST key pairs
// generated on tokens, and a counting copy of the function list that can
// also make the token misbehave.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/tests/engine_support.h"
#include "engine/vl_engine_p11.h"
#include "platform/tokenbus/token_bus.h"
#include "testing/temp_dir.h"

namespace vlengtest {

// Calls seen through countingFunctions(), and faults it plays.
struct TokenCalls {
    std::atomic<int> closeSession{0};
    std::atomic<int> getAttributeValue{0};
    std::atomic<int> signInit{0};
    std::atomic<int> deriveKey{0};
    std::atomic<int> destroyObject{0};
    std::atomic<int> generateRandom{0};
    std::atomic<unsigned long> lastDeriveParamLen{0};
    // Faults: C_Sign reports this length (0: the real one); C_DeriveKey
    // succeeds without an object.
    std::atomic<unsigned long> signLengthOverride{0};
    std::atomic<bool> deriveGivesNoObject{false};
    // While set, every CKA_VALUE read alone returns valueOverride instead.
    std::atomic<bool> overrideValue{false};
    Bytes valueOverride;
    void reset();
};
TokenCalls &tokenCalls();

// The module's function list with the calls above counted or faked.
CK_FUNCTION_LIST_PTR countingFunctions();
// The module's own function list.
CK_FUNCTION_LIST_PTR moduleFunctions();

// A caller's lock for vl_eng_mutex_callbacks that can be made to fail. It is
// not reentrant: taking it while held fails, as it would hang with a real
// mutex. An unlock that fails leaves it held.
struct SwitchableLock {
    bool held = false;
    bool failLock = false;
    bool failUnlock = false;
    vl_eng_mutex_callbacks callbacks();
};

struct TokenKeyPair {
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
};

// A bus with tokens, the module initialised for OS locking; one logged-in
// read/write session per token made with openToken().
class TokenTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates token `serial` (slot = creation order) and opens a logged-in session on it.
    CK_SESSION_HANDLE openToken(const std::string &serial);
    // A key pair on the session's token: algorithm 811, 979 or 980 on the
    // parameter set NID; `digestParamsNid` overrides CKA_GOSTR3411_PARAMS.
    TokenKeyPair generateKeyPair(CK_SESSION_HANDLE session, int paramsetNid, int digestParamsNid = 0);
    // A key pair made on a new token `serial` (as generateKeyPair) and wrapped
    // over a session of `functions` (the module's when null) that closes
    // with the key.
    Pkey newWrappedKeyPair(const std::string &serial, int paramsetNid, int digestParamsNid = 0,
                           CK_FUNCTION_LIST_PTR functions = nullptr);
    // CKA_VALUE or another byte attribute of an object.
    Bytes attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
    // Number of secret-key objects the session sees.
    size_t secretKeyCount(CK_SESSION_HANDLE session);
    // True while the session handle is open.
    bool sessionOpen(CK_SESSION_HANDLE session);

    vltest::TempDir tmp;
    std::unique_ptr<tokenbus::Bus> bus;
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    unsigned long tokens = 0;
};

}  // namespace vlengtest
