// The model's wiring: the page stand-in, the settings it takes, and the
// whole-phase reconnection timer that lives in the GUI thread.
#include "services/action_log.h"
#include "services/exceptions.h"
#include "services/settings.h"
#include "workflows/init_tokens_model.h"
#include "workflows/tests/qt_application.h"
#include "workflows/tests/stand_ins.h"

#include <QSignalSpy>
#include <QTextCodec>

#include <gtest/gtest.h>

#include <thread>

using workflowstest::IncompleteViewStandIn;
using workflowstest::ViewStandIn;

namespace {

// Settings is one object for the whole process, so its signals reach whichever model is alive;
// each test therefore builds its own model and lets it go at the end. The view is a fixture member
// and outlives a model declared in a test body.
class InitTokensModelWiring : public ::testing::Test {
protected:
    void SetUp() override { workflowstest::ensureApplication(); }

    Settings &settings = Settings::instance();
    ViewStandIn view;
};

TEST_F(InitTokensModelWiring, APageWithoutTheReconnectionPromptIsRefused)
{
    IncompleteViewStandIn incomplete;
    try {
        InitTokensModel model(&incomplete);
        FAIL() << "constructed";
    } catch (const std::logic_error &e) {
        // Only the missing signature is looked for, so the wording around it may change freely.
        EXPECT_NE(std::string(e.what()).find("showReconnectTokenMessage()"), std::string::npos) << e.what();
    }
}

TEST_F(InitTokensModelWiring, TheModelIsAChildOfItsPage)
{
    // Not deleted here: the view, as parent, deletes the model when the fixture is destroyed.
    auto *model = new InitTokensModel(&view);
    EXPECT_EQ(model->parent(), &view);
}

TEST_F(InitTokensModelWiring, TakesTheRunsSettings)
{
    InitTokensModel model(&view);
    // Nothing has been emitted yet, so these two are the values the model starts with.
    EXPECT_EQ(model.rawCodec()->name(), QByteArray("IBM866"));
    EXPECT_TRUE(model.printsRaw());

    emit settings.resetDriveTimeout(60);
    emit settings.resetAllDrivesTimeout(180);
    emit settings.maxUnusedDevices(7);
    emit settings.resetTokensManual(true);
    emit settings.printInRawMode(false);
    emit settings.setParamsetForUserKeyPair(QStringLiteral("XB"));
    emit settings.rawPrintEncoding(QStringLiteral("KOI8-R"));

    // The getters are read without a turn of the event loop, so the slots must have run inside the
    // emits. The time-outs arrive in seconds and are kept in milliseconds: 60 becomes 60000.
    EXPECT_EQ(model.resetDriveTimeoutMs(), 60000);
    EXPECT_EQ(model.resetAllDrivesTimeoutMs(), 180000);
    EXPECT_EQ(model.maxUnusedDevices(), 7u);
    EXPECT_TRUE(model.manualReconnect());
    EXPECT_FALSE(model.printsRaw());
    EXPECT_EQ(model.userParamset(), QStringLiteral("XB"));
    EXPECT_EQ(model.rawCodec()->name(), QByteArray("KOI8-R"));

    // An empty name keeps the codec already chosen; it does not go back to IBM866.
    emit settings.rawPrintEncoding(QString());
    EXPECT_EQ(model.rawCodec()->name(), QByteArray("KOI8-R"));
}

TEST_F(InitTokensModelWiring, AnUnknownPrinterEncodingEndsTheReadingOfTheSettings)
{
    InitTokensModel model(&view);
    try {
        // The exception has to leave through the emit to be caught here, which works only while
        // the slot is called directly in this thread.
        emit settings.rawPrintEncoding(QStringLiteral("XYZ"));
        FAIL() << "accepted";
    } catch (const SettingsException &e) {
        EXPECT_STREQ(e.what(),
                     "Неизвестная кодировка принтера в settings.ini\nИспользуйте: IBM866, Windows-1251, UTF-8, UTF-16");
    }
    EXPECT_EQ(model.rawCodec()->name(), QByteArray("IBM866"));
}

TEST_F(InitTokensModelWiring, TheWholePhaseTimeOutStopsTheWaitsAndSaysSo)
{
    InitTokensModel model(&view);
    emit settings.resetAllDrivesTimeout(2);
    QSignalSpy stopped(&model, &InitTokensModel::stopReset);
    // The run asks for the timer from its own thread.
    std::thread run([&model] { emit model.startReset(20); });
    // Joining first does not lose the request: it waits in the GUI thread's event queue until the
    // spy's wait runs the loop.
    run.join();
    ASSERT_TRUE(stopped.wait(5000));
    // The front of the line changes from run to run, so only its end is compared; the setting of 2
    // seconds shows up as 2000.
    EXPECT_TRUE(ActionLog::instance().lines().last().endsWith("] Истек общий таймаут переподключения токенов 2000"))
        << ActionLog::instance().lines().last().toStdString();
}

TEST_F(InitTokensModelWiring, StopResetStopsTheTimer)
{
    InitTokensModel model(&view);
    QSignalSpy stopped(&model, &InitTokensModel::stopReset);
    std::thread run([&model] {
        emit model.startReset(100);
        emit model.stopReset();
    });
    run.join();
    // The spy has recorded the run's own stopReset by the time join returns, so this wait ends
    // early only for a second one, which a timer still running would send.
    EXPECT_FALSE(stopped.wait(400));
    EXPECT_EQ(stopped.count(), 1);  // the run's own stopReset only
}

}  // namespace
