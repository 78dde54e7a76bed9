// Wrapped PKCS#11 sessions: references, the one C_CloseSession, locks and
// the error entries of failing calls.
#include <gtest/gtest.h>

#include "engine/err.h"
#include "engine/p11/sess.h"
#include "engine/tests/token_support.h"

// Checks the lifetime and error reporting of the object that wraps a token session. Sessions are
// wrapped with a close flag and optional lock callbacks, then shared by extra references or by key
// pairs; the tests watch the close counter and the token's own view of the handle as references go
// away. Misuse and failing calls are checked by the return value together with the reason and
// function name in the OpenSSL error queue.
VL_ENGINE_TEST_ENVIRONMENT();

namespace {

using vlengtest::hasLastError;
using vlengtest::Pkey;
using vlengtest::tokenCalls;

class TokenSession : public vlengtest::TokenTest {};

// Lock callbacks report success as 1 and failure as 0; this pair refuses to lock but would unlock.
int failingLock(void *) { return 0; }
int passingUnlock(void *) { return 1; }

TEST_F(TokenSession, CloseOnReleaseClosesOnceAtTheLastRelease) {
    struct Case {
        int closeOnRelease;
        int expectedCloses;
    };
    // Any nonzero flag asks for the close, so 2 behaves like 1. With 0 the wrapper goes away but
    // the handle stays open on the token.
    for (Case c : {Case{1, 1}, Case{2, 1}, Case{0, 0}}) {
        SCOPED_TRACE(c.closeOnRelease);
        tokenCalls().reset();
        CK_SESSION_HANDLE handle = openToken("A" + std::to_string(c.closeOnRelease));
        vl_eng_p11_session *session =
            vl_eng_p11_session_wrap(vlengtest::countingFunctions(), handle, c.closeOnRelease, nullptr);
        ASSERT_NE(session, nullptr);
        // Now there are two references: the first free must leave the session open, and only the
        // second may close it.
        session->add_ref();
        vl_eng_p11_session_free(session);
        EXPECT_EQ(tokenCalls().closeSession, 0);
        EXPECT_TRUE(sessionOpen(handle));
        vl_eng_p11_session_free(session);
        EXPECT_EQ(tokenCalls().closeSession, c.expectedCloses);
        EXPECT_EQ(sessionOpen(handle), c.expectedCloses == 0);
    }
}

TEST_F(TokenSession, NullFunctionListIsRefusedAndNullFreeDoesNothing) {
    EXPECT_EQ(vl_eng_p11_session_wrap(nullptr, 1, 1, nullptr), nullptr);
    EXPECT_TRUE(hasLastError(vl_eng_engine_err_lib(), ERR_R_PASSED_NULL_PARAMETER, "vl_eng_p11_sess_init"));
    vl_eng_p11_session_free(nullptr);
}

TEST_F(TokenSession, FailingCallPushesItsOwnFunctionAndTheMappedReason) {
    // A handle that no token session has. Wrapping accepts it without asking the token, so the
    // error appears at the first real call.
    vl_eng_p11_session *session = vl_eng_p11_session_wrap(p11, 0x7777, 1, nullptr);
    ASSERT_NE(session, nullptr);
    CK_SESSION_INFO info{};
    EXPECT_EQ(session->get_session_info(&info), 0);
    EXPECT_TRUE(hasLastError(vl_eng_engine_err_lib(), VL_ENG_R_PKCS11_SESSION_HANDLE_INVALID,
                             "vl_eng_p11_sess_get_session_info"));
    CK_BYTE buf[8];
    EXPECT_EQ(session->generate_random(buf, sizeof buf), 0);
    EXPECT_TRUE(hasLastError(vl_eng_engine_err_lib(), VL_ENG_R_PKCS11_SESSION_HANDLE_INVALID,
                             "vl_eng_p11_sess_generate_random"));
    vl_eng_p11_session_free(session);
}

TEST_F(TokenSession, CallerLockThatFailsStopsEveryTokenOperationBeforeAnyCall) {
    CK_SESSION_HANDLE handle = openToken("B1");
    vlengtest::TokenKeyPair pair = generateKeyPair(handle, NID_id_tc26_gost_3410_2012_256_paramSetA);
    int mutex = 0;
    // The callbacks ignore their argument, so a plain int can stand in as the mutex.
    vl_eng_mutex_callbacks callbacks{&mutex, failingLock, passingUnlock};
    vl_eng_p11_session *session = vl_eng_p11_session_wrap(vlengtest::countingFunctions(), handle, 1, &callbacks);
    ASSERT_NE(session, nullptr);
    // Generating the pair went through the token as well; resetting here makes the zero below
    // speak for the wrap alone.
    tokenCalls().reset();
    EXPECT_EQ(vl_eng_p11_key_pair_wrap(session, pair.privateKey, pair.publicKey), nullptr);
    EXPECT_TRUE(vlengtest::hadError(vl_eng_engine_err_lib(), VL_ENG_R_MUTEX_LOCK_FAILED, "vl_eng_p11_sess_lock"));
    EXPECT_EQ(tokenCalls().getAttributeValue, 0);
    vl_eng_p11_session_free(session);
    // The last release still closes the session although its lock callback fails, so a broken lock
    // does not leak the handle.
    EXPECT_EQ(tokenCalls().closeSession, 1);
}

// The application drops its reference while a key pair made from the
// session still lives: the session stays open until the key goes.
TEST_F(TokenSession, KeyPairKeepsTheSessionOpenAfterTheCallerLetsGo) {
    CK_SESSION_HANDLE handle = openToken("C1");
    vlengtest::TokenKeyPair pair = generateKeyPair(handle, NID_id_GostR3410_2001_CryptoPro_A_ParamSet);
    vl_eng_p11_session *session = vl_eng_p11_session_wrap(vlengtest::countingFunctions(), handle, 1, nullptr);
    ASSERT_NE(session, nullptr);
    Pkey key(vl_eng_p11_key_pair_wrap(session, pair.privateKey, pair.publicKey));
    ASSERT_TRUE(key);
    // Both keys come from one session and each takes its own reference, making three with the
    // caller's.
    Pkey publicOnly(vl_eng_p11_key_pair_wrap(session, 0, pair.publicKey));
    ASSERT_TRUE(publicOnly);
    vl_eng_p11_session_free(session);
    EXPECT_TRUE(sessionOpen(handle));
    key.reset();
    EXPECT_TRUE(sessionOpen(handle));
    EXPECT_EQ(tokenCalls().closeSession, 0);
    // The last of the three references; the close happens here and not at either earlier release.
    publicOnly.reset();
    EXPECT_EQ(tokenCalls().closeSession, 1);
    EXPECT_FALSE(sessionOpen(handle));
}

}  // namespace
