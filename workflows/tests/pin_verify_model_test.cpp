// The administrator PIN check on a simulated administrator token, through
// the real token monitor.
#include "testing/freed_secrets.h"
#include "testing/tokens/token_process.h"
#include "token/classes/token_monitor.h"
#include "workflows/pin_verify_model.h"
#include "workflows/tests/stand_ins.h"

#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

using workflowstest::PinDialogStandIn;

namespace {

const auto *const tokenProcess = vltokentest::installTokenProcess();

const QString kPin = QStringLiteral("12345678");
const QString kWrongPin = QStringLiteral("00000000");

class PinCheck : public ::testing::Test {
protected:
    // A fresh administrator token for every test (the previous one pulled out).
    void SetUp() override
    {
        static int next = 1;
        auto &tokens = vltokentest::TokenProcess::current().tokens();
        for (const tokenbus::TokenState &token : tokens.bus().tokens())
            if (token.plugged)
                tokens.unplug(token.serial);
        ASSERT_TRUE(vltokentest::waitUntil([] { return TokenMonitor::instance().tokenCount() == 0; }));
        busSerial = "0A0E00" + std::to_string(10 + next++);
        tokens.create(busSerial, {"--label", "RuvevInit", "--user-retries", "3"});
        serial = vltokentest::waitForAdminToken()->serial();
    }

    PinDialogStandIn dialog;
    PinVerifyModel model{&dialog, nullptr};
    std::string busSerial;
    QString serial;
};

TEST_F(PinCheck, TheRightPinIsAcceptedAndLeavesTheTokenLoggedIn)
{
    EXPECT_EQ(model.verifyPin(serial, kPin), LoginOk);
    // A later check on the logged-in token still passes.
    EXPECT_EQ(TokenMonitor::instance().adminToken()->checkPin(kPin.toStdString()), LoginOk);
    EXPECT_EQ(model.verifyPin(serial, kPin), LoginOk);
}

TEST_F(PinCheck, AWrongPinIsRefusedAlsoAfterARightOne)
{
    EXPECT_EQ(model.verifyPin(serial, kWrongPin), LoginWrongPin);
    EXPECT_EQ(model.verifyPin(serial, kPin), LoginOk);
    EXPECT_EQ(model.verifyPin(serial, kWrongPin), LoginWrongPin);
}

TEST_F(PinCheck, ALockedPinIsReportedAsLocked)
{
    for (int attempt = 0; attempt < 3; ++attempt)
        model.verifyPin(serial, kWrongPin);
    EXPECT_EQ(model.verifyPin(serial, kPin), LoginPinLocked);
}

TEST_F(PinCheck, NoAdministratorTokenOrAnotherOne)
{
    // A PIN meant for one administrator token is never tried on another.
    EXPECT_EQ(model.verifyPin(QStringLiteral("0000000001"), kWrongPin), LoginNoAdminToken);
    EXPECT_EQ(model.verifyPin(QStringLiteral("0000000001"), kPin), LoginNoAdminToken);
    vltokentest::TokenProcess::current().tokens().unplug(busSerial);
    ASSERT_TRUE(vltokentest::waitForTokenGone(serial));
    EXPECT_EQ(model.verifyPin(serial, kPin), LoginNoAdminToken);
}

TEST_F(PinCheck, TheDialogIsToldTheOutcomeOfAnAsynchronousCheck)
{
    QSignalSpy verified(&model, &PinVerifyModel::pinVerified);
    model.verifyPinAsync(serial, kWrongPin);
    ASSERT_TRUE(verified.wait(10000));
    model.verifyPinAsync(serial, kPin);
    ASSERT_TRUE(verified.wait(10000));
    EXPECT_EQ(dialog.verified, (std::vector<LoginResult>{LoginWrongPin, LoginOk}));
}

// The copy of the PIN an asynchronous check keeps is overwritten before its
// memory goes back, also when the caller's copy went first.
TEST_F(PinCheck, TheAsynchronousCheckWipesItsCopyOfThePin)
{
    if (!vltest::freedSecretWatchAvailable())
        GTEST_SKIP() << "no watch over freed memory in this build";
    {
        // The watch sees a text freed as it was.
        QString unwiped = QString::fromLatin1("31415926");
        std::vector<std::string> secrets{vltest::utf16Bytes(unwiped)};
        vltest::FreedSecretWatch watch(std::move(secrets));
        unwiped = QString();
        ASSERT_EQ(watch.freedWithSecret(), 1);
    }
    // The check waits in the pool until the watch has begun: the pool's only
    // thread is held until then.
    QThreadPool &pool = *QThreadPool::globalInstance();
    const int threads = pool.maxThreadCount();
    pool.setMaxThreadCount(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    pool.start([released] { released.wait(); });
    QSignalSpy verified(&model, &PinVerifyModel::pinVerified);
    model.verifyPinAsync(serial, QString::fromLatin1(kPin.toLatin1()));  // the caller's copy goes at once
    {
        std::vector<std::string> secrets{vltest::utf16Bytes(kPin)};
        vltest::FreedSecretWatch watch(std::move(secrets));
        release.set_value();
        ASSERT_TRUE(verified.wait(10000));
        pool.waitForDone();
        EXPECT_EQ(watch.freedWithSecret(), 0);
    }
    pool.setMaxThreadCount(threads);
    EXPECT_EQ(dialog.verified, std::vector<LoginResult>{LoginOk});
}

TEST_F(PinCheck, DestroyingTheModelWaitsForARunningCheck)
{
    PinDialogStandIn otherDialog;
    auto *other = new PinVerifyModel(&otherDialog, nullptr);
    other->verifyPinAsync(serial, kPin);
    delete other;  // must not leave the check running on a deleted model
    EXPECT_EQ(model.verifyPin(serial, kPin), LoginOk);
}

TEST(PinVerifyModelWiring, ADialogWithoutTheResultSlotIsRefused)
{
    QObject notADialog;
    EXPECT_THROW(PinVerifyModel(&notADialog, nullptr), std::logic_error);
}

}  // namespace
