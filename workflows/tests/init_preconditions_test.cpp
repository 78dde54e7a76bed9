// What the model checks before it starts a run, on a workstation with the
// real token monitor and a prepared administrator token.
#include "services/action_log.h"
#include "testing/init_run/init_process.h"
#include "testing/tokens/token_process.h"
#include "workflows/tests/init_driver.h"
#include "workflows/tests/run_expectations.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace workflowstest;
using vlinittest::InitProcess;

namespace {

// Initialised before main() starts the tests, so InitProcess::current() is ready for the first of
// them.
const auto *const process = vlinittest::installInitProcess();

const QString kNoToken = QStringLiteral("Не удаётся обнаружить токен для инициализации");
const QString kBadParamset =
    QStringLiteral("Не верно указан парамсет ключевой пары.\nИсправьте файл конфигурации и перезапустите приложение");
const QString kUnknownAdminCertificate = QStringLiteral(
    "Не нашелся сертификат Администратора среди сертификатов УЦ.\nЗапустите процедуру подготовки токена "
    "Администратора");

// Each test starts with no user token and complete inputs, then spoils the one thing it is about,
// so a refusal can be traced to that.
class Preconditions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tokens live in the process, not in the fixture: one left by an earlier test would let a
        // run get past the check for a token.
        InitProcess::current().unplugUserTokens();
        driver.standardInputs();
        // With no PIN check and no PIN entered, a full run gets no further than the PIN request.
        driver.view().pinCheck = nullptr;
        driver.view().enterPin = false;  // the operator dismisses the PIN request
    }

    InitDriver driver;
};

TEST_F(Preconditions, NoUserTokenNoRun)
{
    // Both runs share one driver; the second result is its own because start() counts the results
    // already there.
    for (InitMode mode : {InitModePartial, InitModeFull}) {
        const RunResult result = driver.run(mode, std::chrono::seconds(5));
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.text, kNoToken);
        EXPECT_EQ(result.state, Error);
    }
    EXPECT_TRUE(driver.view().captions.empty());  // nothing ran
    EXPECT_TRUE(driver.view().pinRequests.empty());
}

TEST_F(Preconditions, AnUnknownParamsetIsRefusedAKnownOnePasses)
{
    InitProcess::current().createUserToken("00F40101");
    // A token is connected and the administrator certificate is listed, so the parameter set is
    // the only reason to refuse.
    driver.settings.userParamset = QStringLiteral("D");
    RunResult result = driver.run(InitModeFull, std::chrono::seconds(5));
    EXPECT_EQ(result.text, kBadParamset);
    EXPECT_EQ(result.state, Error);

    // "XB" passes this check and reaches the next one.
    driver.settings.userParamset = QStringLiteral("XB");
    // The next obstacle is put up on purpose: the changed refusal text proves that "XB" was
    // accepted, and that the parameter set is checked before the certificate.
    driver.cas = {driver.cas.front()};  // without the administrator certificate
    result = driver.run(InitModeFull, std::chrono::seconds(5));
    EXPECT_EQ(result.text, kUnknownAdminCertificate);
}

TEST_F(Preconditions, AFullRunNeedsTheAdministratorCertificateAmongTheCas)
{
    InitProcess::current().createUserToken("00F40201");
    driver.cas = {driver.cas.front()};
    const RunResult result = driver.run(InitModeFull, std::chrono::seconds(5));
    EXPECT_EQ(result.text, kUnknownAdminCertificate);
    EXPECT_EQ(result.state, Error);
    // The certificate is checked first, so the operator is not asked for a PIN in a run that
    // cannot start.
    EXPECT_TRUE(driver.view().pinRequests.empty());
}

TEST_F(Preconditions, WithoutAnAdministratorTokenTheCertificateIsNotFound)
{
    InitProcess::current().createUserToken("00F40301");
    InitProcess &process = InitProcess::current();
    process.tokens().unplug(vlinittest::kAdminBusSerial);
    // The monitor notices the removal with a delay; without the wait the run could still find the
    // token.
    ASSERT_TRUE(vltokentest::waitForTokenGone(process.adminSerial()));
    // The log and its directory are shared by the whole process, so the state before the run is
    // noted and only what is added counts.
    const int globalLines = ActionLog::instance().lines().size();
    const int files = QDir(QString::fromStdString(InitProcess::logsDir())).entryList(QDir::Files).size();

    const RunResult result = driver.run(InitModeFull, std::chrono::seconds(5));
    // The token is put back and logged in again before the checks, because the tests that follow
    // use the same process.
    process.tokens().plug(vlinittest::kAdminBusSerial);
    vltokentest::waitForAdminToken();
    process.logInAdminToken();

    EXPECT_EQ(result.text, kUnknownAdminCertificate);
    // One line in the global log (the monitor's own lines aside), and the
    // global log written.
    const QStringList added = logTexts(ActionLog::instance()).mid(globalLines);
    // The result text is the same as for an unlisted certificate; this log line is what tells the
    // two cases apart.
    EXPECT_EQ(added.count(QStringLiteral("Отсутствует токен администратора")), 1) << added.join('\n').toStdString();
    EXPECT_GT(QDir(QString::fromStdString(InitProcess::logsDir())).entryList(QDir::Files).size(), files);
}

TEST_F(Preconditions, AFullRunAsksForTheAdministratorsPin)
{
    InitProcess::current().createUserToken("00F40401");
    const RunResult result = driver.run(InitModeFull, std::chrono::seconds(5));
    // ASSERT, not EXPECT: the next check reads element 0, which must exist.
    ASSERT_EQ(driver.view().pinRequests.size(), 1u);
    EXPECT_EQ(driver.view().pinRequests[0],
              std::make_pair(InitProcess::current().adminSerial(), QStringLiteral("RuvevInit")));
    // Dismissed: only a cancelled result, no run.
    EXPECT_EQ(result.state, Cancelled);
    EXPECT_TRUE(driver.view().captions.empty());
}

TEST_F(Preconditions, AnyOtherModeDoesNothing)
{
    InitProcess::current().createUserToken("00F40501");
    // No result is expected, so the wait always lasts its full time; hence the short limit. An
    // unfinished result here means that nothing was reported.
    const RunResult result = driver.run(static_cast<InitMode>(2), std::chrono::milliseconds(500));
    EXPECT_FALSE(result.finished);
    EXPECT_TRUE(driver.view().pinRequests.empty());
    EXPECT_TRUE(driver.view().captions.empty());
}

}  // namespace
