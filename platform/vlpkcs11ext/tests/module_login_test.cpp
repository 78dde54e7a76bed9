// Login as a token has it: per token, shared by its sessions, with retry
// counters that lock.
#include "module_fixture.h"

#include "platform/tokenbus/bus_database.h"

#include <chrono>
#include <functional>
#include <future>
#include <cstdint>
#include <memory>

namespace vlp11test {
namespace {

using LoginTest = ModuleTest;

// The table runs as one conversation in a single session, so each step starts from the login state
// and the counter the step before left behind. The counter goes from 3 to 2 on the wrong PIN and
// back to 3 on the right one. The last two steps are refused because the officer is already logged
// in, and cost no try.
TEST_F(LoginTest, WrongPinsCountDownToLockedAndTheRightOneRefills) {
    auto t = makeToken("C1");
    auto s = open(t.slot);
    struct Step {
        CK_USER_TYPE who;
        std::string pin;
        CK_RV expected;
        CK_ULONG adminTriesLeft;
    } steps[] = {
        {CKU_SO, "11111111", CKR_PIN_INCORRECT, 2},
        {CKU_SO, kSoPin, CKR_OK, 3},  // a right PIN refills the counter
        {CKU_SO, kSoPin, CKR_USER_ALREADY_LOGGED_IN, 3},
        {CKU_USER, kUserPin, CKR_USER_ANOTHER_ALREADY_LOGGED_IN, 3},
    };
    for (const auto &step : steps) {
        EXPECT_EQ(step.expected, login(s, step.who, step.pin)) << step.pin;
        EXPECT_EQ(step.adminTriesLeft, extendedInfo(t.slot).ulAdminRetryCountLeft);
    }
    // The officer has to leave first. While that login stands, the user's tries below would be
    // answered with CKR_USER_ANOTHER_ALREADY_LOGGED_IN and the user's counter would not be
    // reached.
    ASSERT_EQ(CKR_OK, p11->C_Logout(s));
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, p11->C_Logout(s));

    EXPECT_EQ(CKR_PIN_INCORRECT, login(s, CKU_USER, "11111111"));
    EXPECT_EQ(CKR_PIN_INCORRECT, login(s, CKU_USER, "22222222"));
    EXPECT_EQ(CKR_PIN_LOCKED, login(s, CKU_USER, "33333333"));  // the try that empties the counter
    EXPECT_EQ(CKR_PIN_LOCKED, login(s, CKU_USER, kUserPin));  // even the right PIN now
    EXPECT_EQ(CKR_OK, login(s, CKU_SO, kSoPin));           // the other role is not affected
}

// Another process holds its write transaction open while the login is
// made. A right PIN with the counter full changes nothing and waits for no
// writer: it is decided at once. A try that changes the counter is decided
// against what the other process commits, whenever it was offered.
TEST_F(LoginTest, ARightPinWithAFullCounterWaitsForNoWriterAndOtherTriesSeeWhatAnotherProcessCommits) {
    auto t = makeToken("C2");
    auto s = open(t.slot);
    // A second connection to the same database file plays the other process, so its transactions
    // contend with the module's as a foreign writer's would.
    tokenbus::Database otherProcess(tokenbus::busDatabasePath(busDir));
    // Writes only inside the caller's transaction, so the new count stays invisible to the module
    // until that transaction commits. The same helper can therefore set the starting count and the
    // one that is held back.
    auto setTriesLeft = [&](tokenbus::Transaction &tx, CK_ULONG left) {
        tokenbus::Statement(tx, "UPDATE tokens SET so_retries_left = ? WHERE serial = ?")
            .bind(1, static_cast<std::int64_t>(left))
            .bind(2, t.serial)
            .run();
    };
    {
        // Nothing is written under this transaction. It ends with the block, which frees the
        // connection for the transactions of the steps below.
        tokenbus::Transaction writing(otherProcess);
        EXPECT_EQ(CKR_OK, login(s, CKU_SO, kSoPin));  // a wait would end in the bus's busy timeout
        ASSERT_EQ(CKR_OK, p11->C_Logout(s));
    }
    // The expected values tell which counter the try was decided against. In the first step the
    // module could see 3 when the PIN is offered, while 1 is waiting to be committed. Decided
    // against 3, a wrong PIN would give CKR_PIN_INCORRECT and leave 2; against 1 it gives
    // CKR_PIN_LOCKED and leaves 0. The right PINs start from 2, not 3, because with a full counter
    // they would be decided without waiting.
    struct Step {
        const char *name;
        CK_ULONG leftBefore;
        std::string pin;
        CK_ULONG leftCommitted;  // by the other process, while the try is offered
        CK_RV expected;
        CK_ULONG leftAfter;
    } steps[] = {
        {"a wrong PIN takes the committed counter's last try", 3, "11111111", 1, CKR_PIN_LOCKED, 0},
        {"a right PIN refills the committed counter", 2, kSoPin, 1, CKR_OK, 3},
        {"a right PIN finds the committed counter run out", 2, kSoPin, 0, CKR_PIN_LOCKED, 0},
    };
    for (const auto &step : steps) {
        {
            // The starting count is committed on its own, so it is what the module can read while
            // the second transaction is still open.
            tokenbus::Transaction before(otherProcess);
            setTriesLeft(before, step.leftBefore);
            before.commit();
        }
        // Held by pointer so that the transaction can be ended in the middle of the block, before
        // the login's result is waited for.
        auto writing = std::make_unique<tokenbus::Transaction>(otherProcess);
        setTriesLeft(*writing, step.leftCommitted);
        // The login needs a thread of its own: made here, it would wait for a lock that only this
        // thread can release. Whether it reaches the counter before or after the commit is left
        // open, and the expected values hold in both orders.
        auto result = std::async(std::launch::async, [&] { return login(s, CKU_SO, step.pin); });
        writing->commit();
        writing.reset();
        EXPECT_EQ(step.expected, result.get()) << step.name;
        EXPECT_EQ(step.leftAfter, extendedInfo(t.slot).ulAdminRetryCountLeft) << step.name;
        // The result is not checked, because after a locked PIN there is no login to end. After
        // the step that succeeds the logout is needed, or the next try would be answered as
        // already logged in.
        p11->C_Logout(s);
    }
}

// A PIN length outside the token's range is refused before the PIN is
// read, since the caller's buffer may be shorter than the length says, and
// costs no try.
TEST_F(LoginTest, APinLengthOutsideTheTokensRangeIsRefusedUnreadAndCostsNoTry) {
    auto t = makeToken("C9");
    auto s = open(t.slot);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(CKR_OK, p11->C_GetTokenInfo(t.slot, &info));
    ASSERT_EQ(kUserPin.size(), info.ulMinPinLen);  // a new token's shortest PIN is the one it has
    ASSERT_EQ(32u, info.ulMaxPinLen);
    // One byte short of the shortest PIN, whatever length a case claims.
    std::string shortPin = kUserPin.substr(1);
    // The buffer holds one byte less than the shortest PIN, so with the two larger lengths a
    // module that trusted the length would read past its end.
    auto *shortBuffer = reinterpret_cast<CK_UTF8CHAR_PTR>(shortPin.data());
    struct Case {
        const char *name;
        CK_ULONG len;
    } cases[] = {
        {"one below the shortest", info.ulMinPinLen - 1},
        {"one above the longest", info.ulMaxPinLen + 1},
        {"the largest length there is", ~CK_ULONG{0}},
    };
    std::string fresh = "24682468";
    for (const auto &c : cases) {
        // Each role is offered three bad lengths, as many as its counter has tries. Were they
        // counted, the roles would be locked by the end of the loop.
        for (CK_USER_TYPE who : {CKU_USER, CKU_SO})
            EXPECT_EQ(CKR_PIN_INCORRECT, p11->C_Login(s, who, shortBuffer, c.len)) << c.name << ", user type " << who;
        EXPECT_EQ(CKR_PIN_INCORRECT, p11->C_SetPIN(s, shortBuffer, c.len, (CK_UTF8CHAR_PTR)fresh.data(), 8)) << c.name;
    }
    // Both counters are read before the login below, since a right PIN refills the user's counter
    // and would hide a try that had been taken.
    const CK_VL_TOKEN_INFO_EXTENDED after = extendedInfo(t.slot);
    EXPECT_EQ(3u, after.ulUserRetryCountLeft);
    EXPECT_EQ(3u, after.ulAdminRetryCountLeft);
    EXPECT_EQ(CKR_OK, login(s, CKU_USER, kUserPin));
}

// The lock is looked at before the length. The lengths that give CKR_PIN_INCORRECT on an open
// counter give CKR_PIN_LOCKED here, so a caller learns of the lock whatever it offers.
TEST_F(LoginTest, ALockedPinAnswersLockedWhateverLengthIsOffered) {
    auto t = makeToken("CA");
    auto s = open(t.slot);
    const std::string wrong = "00000000";
    // The results are left unchecked because the assertion that follows proves the lock: only an
    // emptied counter refuses the right PIN this way.
    for (int i = 0; i < 3; ++i) login(s, CKU_USER, wrong);
    ASSERT_EQ(CKR_PIN_LOCKED, login(s, CKU_USER, kUserPin));
    std::string shortPin = kUserPin.substr(1);
    // One byte below the shortest PIN, one above the longest of 32, and the largest value the type
    // can hold.
    for (CK_ULONG len : {CK_ULONG{shortPin.size()}, CK_ULONG{33}, ~CK_ULONG{0}})
        EXPECT_EQ(CKR_PIN_LOCKED, p11->C_Login(s, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(shortPin.data()), len))
            << "length " << len;
}

TEST_F(LoginTest, LoginIsSharedBySessionsAndEndsWithTheLast) {
    auto t = makeToken("C2");
    auto a = open(t.slot), b = open(t.slot);
    ASSERT_EQ(CKR_OK, login(a, CKU_USER, kUserPin));
    CK_SESSION_INFO info{};
    ASSERT_EQ(CKR_OK, p11->C_GetSessionInfo(b, &info));
    EXPECT_EQ(CKS_RW_USER_FUNCTIONS, info.state);
    // The second session never logged in itself, yet it is told that the user already is, because
    // the login belongs to the token.
    EXPECT_EQ(CKR_USER_ALREADY_LOGGED_IN, login(b, CKU_USER, kUserPin));

    // Closing the session that made the login does not end it while another session on the token
    // is open.
    ASSERT_EQ(CKR_OK, p11->C_CloseSession(a));
    ASSERT_EQ(CKR_OK, p11->C_GetSessionInfo(b, &info));
    EXPECT_EQ(CKS_RW_USER_FUNCTIONS, info.state);
    ASSERT_EQ(CKR_OK, p11->C_CloseSession(b));
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, p11->C_GetSessionInfo(b, &info));

    // No C_Logout was called. The new session starts out public only because closing the last
    // session ended the login.
    auto c = open(t.slot);
    ASSERT_EQ(CKR_OK, p11->C_GetSessionInfo(c, &info));
    EXPECT_EQ(CKS_RW_PUBLIC_SESSION, info.state);
}

// Each way of leaving ends with the token back in its slot, so what is tested is that its return
// revives neither the old handle nor the old login.
TEST_F(LoginTest, ATokenThatLeavesThroughAnotherProcessTakesItsSessionsAndLoginAlong) {
    struct Case {
        const char *name;
        std::function<void(tokenbus::Bus &, const std::string &)> leave;
    } cases[] = {
        {"restart", [](tokenbus::Bus &b, const std::string &serial) { b.restartToken(serial, 50); }},
        {"unplug and plug", [](tokenbus::Bus &b, const std::string &serial) {
             b.unplug(serial);
             b.plug(serial);
         }},
    };
    int n = 0;
    for (const auto &c : cases) {
        // Each case gets a serial of its own, C70 and then C71, so the second does not inherit
        // sessions or login state from the first.
        auto t = makeToken("C7" + std::to_string(n++));
        auto before = open(t.slot);
        ASSERT_EQ(CKR_OK, login(before, CKU_USER, kUserPin));
        c.leave(*bus, t.serial);  // as the vltoken tool or the device service would
        // The token may take a moment to come back, and opening a session before it is present
        // would fail for the wrong reason.
        ASSERT_TRUE(waitPresent(t.slot)) << c.name;
        CK_SESSION_INFO info{};
        EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, p11->C_GetSessionInfo(before, &info)) << c.name;
        auto after = open(t.slot);
        ASSERT_EQ(CKR_OK, p11->C_GetSessionInfo(after, &info));
        EXPECT_EQ(CKS_RW_PUBLIC_SESSION, info.state) << c.name;
        // A login that had survived would show here as CKR_USER_ALREADY_LOGGED_IN.
        EXPECT_EQ(CKR_OK, login(after, CKU_USER, kUserPin)) << c.name;
    }
}

TEST_F(LoginTest, LoginsOfOneTokenDoNotReachAnother) {
    auto t1 = makeToken("C3");
    auto t2 = makeToken("C4");
    auto a = open(t1.slot), b = open(t2.slot);
    ASSERT_EQ(CKR_OK, login(a, CKU_USER, kUserPin));
    CK_SESSION_INFO info{};
    ASSERT_EQ(CKR_OK, p11->C_GetSessionInfo(b, &info));
    EXPECT_EQ(CKS_RW_PUBLIC_SESSION, info.state);
}

// The rule is checked from both sides: an open read-only session keeps the officer out, and a
// logged-in officer keeps new read-only sessions out.
TEST_F(LoginTest, SecurityOfficerNeedsReadWriteSessions) {
    auto t = makeToken("C5");
    auto ro = open(t.slot, false);
    auto rw = open(t.slot, true);
    EXPECT_EQ(CKR_SESSION_READ_ONLY_EXISTS, login(rw, CKU_SO, kSoPin));
    ASSERT_EQ(CKR_OK, p11->C_CloseSession(ro));
    ASSERT_EQ(CKR_OK, login(rw, CKU_SO, kSoPin));
    CK_SESSION_HANDLE h = 0;
    EXPECT_EQ(CKR_SESSION_READ_WRITE_SO_EXISTS, p11->C_OpenSession(t.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h));
    // Read-write access would suit the officer, so the missing CKF_SERIAL_SESSION is the only
    // ground for refusal.
    EXPECT_EQ(CKR_SESSION_PARALLEL_NOT_SUPPORTED, p11->C_OpenSession(t.slot, CKF_RW_SESSION, nullptr, nullptr, &h));
    // The officer is still logged in, so this answer also shows that the user type is checked
    // before the login state.
    EXPECT_EQ(CKR_USER_TYPE_INVALID, login(rw, 7, kSoPin));
}

TEST_F(LoginTest, SetPinMarksTheAdministratorPinAsChanged) {
    auto t = makeToken("C6");
    EXPECT_EQ(0u, extendedInfo(t.slot).flags & VL_TOKEN_FLAG_ADMIN_PIN_CHANGED);
    auto s = open(t.slot);
    ASSERT_EQ(CKR_OK, login(s, CKU_SO, kSoPin));
    std::string fresh = "24682468";
    // The current PIN is checked again although the officer is logged in. A login alone does not
    // allow the PIN to be changed.
    EXPECT_EQ(CKR_PIN_INCORRECT, p11->C_SetPIN(s, (CK_UTF8CHAR_PTR) "99999999", 8, (CK_UTF8CHAR_PTR)fresh.data(), 8));
    ASSERT_EQ(CKR_OK, p11->C_SetPIN(s, (CK_UTF8CHAR_PTR)kSoPin.data(), 8, (CK_UTF8CHAR_PTR)fresh.data(), 8));
    EXPECT_EQ(VL_TOKEN_FLAG_ADMIN_PIN_CHANGED, extendedInfo(t.slot).flags & VL_TOKEN_FLAG_ADMIN_PIN_CHANGED);
    ASSERT_EQ(CKR_OK, p11->C_Logout(s));
    // The old PIN has to fail as well as the new one work, which shows that the PIN was replaced
    // and not just the flag set. The try it costs is refilled by the login that follows.
    EXPECT_EQ(CKR_PIN_INCORRECT, login(s, CKU_SO, kSoPin));
    EXPECT_EQ(CKR_OK, login(s, CKU_SO, fresh));
}

}  // namespace
}  // namespace vlp11test
