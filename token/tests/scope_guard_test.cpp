/*
 * Checks when a scope guard runs its action, that a dismissed guard stays quiet, and that an
 * exception thrown by the action stays inside the guard. The action runs in the guard's
 * destructor, so each test lets the scope end first and only then looks at a flag or at the
 * captured standard error. The flags are declared outside the guarded scope for that reason.
 */
#include "token/scope_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Leaves a scope holding a guard of the given kind, normally or by an exception.
bool guardRan(ScopeExitRun when, bool throwing)
{
    bool ran = false;
    try {
        // Built inside the try block, so that a throw destroys the guard during unwinding, before
        // the handler is entered.
        ScopeGuard guard(when, [&] { ran = true; });
        if (throwing)
            throw std::runtime_error("leaving");
    } catch (const std::runtime_error &) {
    }
    return ran;
}

TEST(ScopeGuard, RunsOnTheRightWayOut)
{
    struct Case {
        ScopeExitRun when;
        bool throwing;
        bool runs;
    };
    const Case cases[] = {
        {ScopeExitRun::Always, false, true},    {ScopeExitRun::Always, true, true},
        {ScopeExitRun::OnFailure, false, false}, {ScopeExitRun::OnFailure, true, true},
        {ScopeExitRun::OnSuccess, false, true},  {ScopeExitRun::OnSuccess, true, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(guardRan(c.when, c.throwing), c.runs)
            << "kind " << static_cast<int>(c.when) << (c.throwing ? " throwing" : " normal");
}

TEST(ScopeGuard, CleanUpRunDuringUnwindingIsNotTakenForAFailure)
{
    // A destructor that runs while another exception unwinds, and that itself
    // finishes normally, must see success in its own scope.
    struct CleanUp {
        bool *failureGuardRan;
        bool *successGuardRan;
        ~CleanUp()
        {
            // The outer exception is already in flight when both guards are built. A guard that
            // only asked whether some exception is in flight would take this normal exit for a
            // failure.
            auto onFailure = onScopeFailure([this] { *failureGuardRan = true; });
            auto onSuccess = onScopeSuccess([this] { *successGuardRan = true; });
        }
    };
    bool failureGuardRan = false;
    bool successGuardRan = false;
    try {
        CleanUp cleanUp{&failureGuardRan, &successGuardRan};
        throw std::runtime_error("outer");
    } catch (const std::runtime_error &) {
    }
    EXPECT_FALSE(failureGuardRan);
    EXPECT_TRUE(successGuardRan);
}

TEST(ScopeGuard, DismissedGuardDoesNotRun)
{
    bool ran = false;
    {
        auto guard = onScopeExit([&] { ran = true; });
        guard.dismiss();
    }
    EXPECT_FALSE(ran);
}

TEST(ScopeGuard, NeverLetsAnExceptionOutAndReportsItOnStandardError)
{
    struct Case {
        void (*body)();
        const char *stderrText;
    };
    const Case cases[] = {
        {[] { throw std::runtime_error("C_CloseSession failed: 0xb3"); }, "C_CloseSession failed: 0xb3\n"},
        {[] { throw 42; }, "An error occured in scope guard\n"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        // The guard dies at the closing brace inside the macro, so the body throws while standard
        // error is still captured.
        EXPECT_NO_THROW({ auto guard = onScopeExit(c.body); });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText);
    }

    // While unwinding: the original exception goes on, the guard's is reported.
    testing::internal::CaptureStderr();
    try {
        // An exception leaving a destructor during unwinding would end the process through
        // std::terminate, so reaching the handler already shows that the guard held it back.
        auto guard = onScopeFailure([] { throw std::runtime_error("clean-up failed"); });
        throw std::invalid_argument("original");
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "original");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "clean-up failed\n");
}

}  // namespace
