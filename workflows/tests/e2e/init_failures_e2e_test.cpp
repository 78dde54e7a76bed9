// Initialisations that fail, one cause at a time, on a real workstation:
// what each token's result, log and page texts say, what the run left on
// the bus, in the database and on the printer.
#include "services/device_service.h"
#include "testing/init_run/init_process.h"
#include "testing/temp_dir.h"
#include "testing/tokens/token_fixtures.h"
#include "testing/tokens/token_process.h"
#include "token/classes/token_monitor.h"
#include "token/exceptions.h"
#include "workflows/tests/init_driver.h"
#include "workflows/tests/run_expectations.h"

#include <QDir>
#include <QFile>
#include <QMetaMethod>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <map>

#include <gtest/gtest.h>

using namespace workflowstest;
using vlinittest::InitProcess;

namespace {

// Installed during static initialisation, before the first test runs; the tests then reach the
// process through InitProcess::current().
const auto *const process = vlinittest::installInitProcess();

// Handed to expectEnvelopes() by the two tests that check printed envelopes, and read by the ZZZ
// test as codes to look for in the logs. It lives as long as the process: when a filter runs the
// ZZZ test alone, the set is empty and the fixed secrets are all that is searched for.
std::set<std::string> printedCodes;

// The wording comes from the model itself, so a comparison with this line pins the result code,
// the serial and the layout, but not the text of the message. Both values go into one arg() call,
// so a percent sign in one of them is not taken for a placeholder.
QString failureLine(const QString &serial, int result)
{
    return QStringLiteral("Токен %1: %2.\n").arg(serial, InitTokensModel::resultText(result));
}

QString successLine(const QString &serial)
{
    return QStringLiteral("Токен %1: Успешно проинициализирован.\n").arg(serial);
}

QStringList logFiles()
{
    return QDir(QString::fromStdString(InitProcess::logsDir())).entryList(QDir::Files, QDir::Name);
}

// A GOST key of the same parameter set that signed no image.
std::string otherVerificationKey()
{
    vltest::TempDir dir;
    vltokentest::peerOpenssl({"genpkey", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out",
                              dir.file("key.pem")});
    vltokentest::peerOpenssl({"pkey", "-in", dir.file("key.pem"), "-pubout", "-outform", "DER", "-out",
                              dir.file("public.der")});
    // For a 256-bit GOST key the DER form ends with the 64 bytes of the public point, so the key
    // is cut from the end and the header needs no parsing. Output shorter than that makes substr()
    // throw.
    const std::string der = vltest::readFile(dir.file("public.der"));
    std::string hex;
    for (unsigned char byte : der.substr(der.size() - 64)) {
        static const char digits[] = "0123456789abcdef";
        // High half first: the byte 0xa7 gives "a" (10) and then "7", so 64 bytes become 128
        // digits.
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    const std::string ours = vltokentest::firmwareVerificationKey();
    // Everything up to and including the colon is taken from the fixtures' own key, so the two
    // keys differ in nothing but the hexadecimal part.
    return ours.substr(0, ours.find(':') + 1) + hex;
}

// Runs each test with a driver of its own against the one process that all tests share. What a
// test changes in that process beyond what SetUp() resets (the helper's launcher, the log folder,
// the database table) it has to put back itself.
class InitFailure : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cleaned before a test and not after it: a test that an ASSERT ended early leaves its
        // tokens, printer failures and token failures behind, and they must not reach the next
        // one.
        InitProcess::current().unplugUserTokens();
        InitProcess::current().resetSpooler();
        InitProcess::current().tokens().clearFailures();
        driver.standardInputs();
        // One second is the source of the "1000ms" in the expected log lines, and it is what the
        // tokens that take 2500 ms to come back overrun.
        driver.settings.resetDriveTimeoutS = 1;
    }

    QStringList tokenLog(const QString &serial) { return logTexts(*driver.model().tokenLog(serial)); }

    InitDriver driver;
};

TEST_F(InitFailure, FormattingFailuresWithAndWithoutHopeOfAReconnection)
{
    const QString deviceError = InitProcess::current().createUserToken("00F20101");
    const QString badArguments = InitProcess::current().createUserToken("00F20102");
    // The same formatting call fails with two PKCS#11 codes: 0x30 (device error) has to end as
    // result 12, and 0x07 (bad arguments) as result 1.
    InitProcess::current().tokens().fail("00F20101", "C_EX_SlotManage:129", 0x30);
    InitProcess::current().tokens().fail("00F20102", "C_EX_SlotManage:129", 0x07);
    InitProcess::current().logInAdminToken();
    // With manual reconnection on, the count of zero prompts below shows that both tokens stopped
    // before that phase, and not merely that prompts were switched off.
    driver.settings.manualReconnect = true;
    const QStringList filesBefore = logFiles();

    const RunResult result = driver.run(InitModeFull);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.text, failureLine(deviceError, 12) + failureLine(badArguments, 1));
    EXPECT_EQ(result.state, Error);
    EXPECT_EQ(driver.view().saveRequests, 0);
    // Nobody got as far as the reconnection.
    EXPECT_EQ(driver.view().reconnectionPrompts, 0);
    EXPECT_EQ(driver.textsOf(deviceError).back(), InitTokensModel::resultText(12));
    EXPECT_EQ(driver.textsOf(badArguments).back(), InitTokensModel::resultText(1));
    for (const QString &serial : {deviceError, badArguments}) {
        const QStringList log = tokenLog(serial);
        ASSERT_GE(log.size(), 2);
        EXPECT_EQ(log.at(log.size() - 3), QStringLiteral("Форматирую устройство"));
        EXPECT_TRUE(log.at(log.size() - 2).startsWith(QStringLiteral("[Ошибка] C_EX_SlotManage failed: 0x")));
        EXPECT_EQ(log.last(), QStringLiteral("<!-- operation-end-marker -->"));
    }
    // Each token's log and the global log were written.
    QStringList written = logFiles();
    // Taking away the names listed before the run leaves the files this run added, so earlier
    // tests' logs do not count.
    for (const QString &file : filesBefore)
        written.removeAll(file);
    for (const QString &serial : {deviceError, badArguments})
        EXPECT_EQ(written.filter(QStringLiteral("_%1.log").arg(serial)).size(), 1) << written.join(' ').toStdString();
    EXPECT_FALSE(written.filter(QRegularExpression(QStringLiteral("\\d\\.log$"))).isEmpty());
    // The run logged the administrator token out: its private key is hidden again.
    EXPECT_THROW(vltokentest::waitForAdminToken()->findPrivateKey(), BadAdminTokenException);
}

TEST_F(InitFailure, AnImageSignatureThatDoesNotVerifyStopsTheTokenBeforeFormatting)
{
    // The lower serial succeeds; the higher one holds another key, so the
    // images do not verify for it. Failures come first in the summary.
    const QString good = InitProcess::current().createUserToken("00F20201");
    const QString refused =
        InitProcess::current().createUserToken("00F20202", {"--verification-key", otherVerificationKey()});
    // The partial mode is run without logInAdminToken(); each full-mode run in these tests comes
    // after that call.
    const RunResult result = driver.run(InitModePartial);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.text, failureLine(refused, 5) + successLine(good));
    // The message is spelled out here, because failureLine() takes its wording from the model and
    // would follow a change of it unnoticed.
    EXPECT_EQ(result.text.section(QLatin1Char('\n'), 0, 0),
              QStringLiteral("Токен %1: Не удаётся проверить подпись образа ПО.").arg(refused));
    const QStringList log = tokenLog(refused);
    EXPECT_FALSE(log.contains(QStringLiteral("Форматирую устройство")));
    const int refusal = log.indexOf(QStringLiteral("Не удаётся проверить подпись образа ПО"));
    // indexOf() gives -1 when the line is absent, and the two lookups below would then read
    // entries 0 and 1, so the test stops here.
    ASSERT_GE(refusal, 0) << log.join('\n').toStdString();
    EXPECT_TRUE(log.at(refusal + 1).startsWith(QStringLiteral("Ключ проверки ПО:\nПарамсет ")));
    EXPECT_TRUE(log.at(refusal + 2).startsWith(QStringLiteral("[Ошибка] vl_crypt_ec_verify failed: ")));
    // Not formatted: the token still takes its factory user PIN.
    EXPECT_EQ(pkcs11Tool("00F20202", {"--login", "--pin", vlinittest::kFactoryUserPin, "-O"}).exitCode, 0);
    // Only the token that succeeded is expected on the printer; the refused one gets no envelope.
    expectEnvelopes(printedText(), {good}, 5, &printedCodes);
}

TEST_F(InitFailure, ATokenPulledOutWhileItsCertificatesAreIssued)
{
    const QString serial = InitProcess::current().createUserToken("00F20301");
    // The step's own text is the trigger: the token is unplugged as the certificates are
    // announced, and the hook returns only after waiting for it to be gone, so that the step does
    // not still find it.
    driver.onTokenText = [&](const QString &token, const QString &text) {
        if (token == serial && text == QStringLiteral("Выпуск и запись сертификатов")) {
            InitProcess::current().tokens().unplug("00F20301");
            vltokentest::waitForTokenGone(serial);
        }
    };
    InitProcess::current().logInAdminToken();
    const RunResult result = driver.run(InitModeFull);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.text, failureLine(serial, 12));
    const QStringList log = tokenLog(serial);
    EXPECT_TRUE(log.contains(QStringLiteral("Не удалось переподключить токен")));
    EXPECT_TRUE(log.at(log.size() - 2).startsWith(QStringLiteral("[Ошибка] Отсутствует токен пользователя: ")));
    // The run broke off before the database record, so no initialisation may be counted for this
    // token.
    EXPECT_EQ(tokenRows(serial).initializations, 0);
}

TEST_F(InitFailure, AFirmwareCheckThatFailsOrNeverEnds)
{
    const QString failing = InitProcess::current().createUserToken("00F20401", {"--firmware-check", "fail"});
    const QString endless = InitProcess::current().createUserToken("00F20402", {"--firmware-check", "never"});
    InitProcess::current().logInAdminToken();
    const RunResult result = driver.run(InitModeFull);
    ASSERT_TRUE(result.finished);
    // A check that reports failure and one that does not end share result 7; the last log lines
    // tell them apart, with status 2 for the first and "Unknown" for the second.
    EXPECT_EQ(result.text, failureLine(failing, 7) + failureLine(endless, 7));
    EXPECT_EQ(tokenLog(failing).last(),
              QStringLiteral("Не удалось проверить образ ПО. Статус проверки: 2"));
    EXPECT_EQ(tokenLog(endless).last(),
              QStringLiteral("Не удалось проверить образ ПО. Статус проверки: Unknown"));
}

TEST_F(InitFailure, ATokenThatComesBackTooLate)
{
    // The token returns after 2500 ms but is awaited for 1000 ms, so its own time-out ends the
    // wait with result 11.
    const QString serial = InitProcess::current().createUserToken("00F20501", {}, 2500);
    InitProcess::current().logInAdminToken();
    const RunResult result = driver.run(InitModeFull);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.text, failureLine(serial, 11));
    // The time-outs write the log files without an error line.
    EXPECT_EQ(tokenLog(serial).last(), QStringLiteral("Время ожидания переподключения токена 1000ms истекло."));
}

TEST_F(InitFailure, TheWholePhaseTimeOutEndsTheWaitingTokenAndSkipsTheRest)
{
    // Each token takes longer to come back than the whole phase may last:
    // the one that is waiting when the phase times out stops waiting, the
    // others are never restarted. Which one waits is the pool's choice.
    const std::vector<std::string> busSerials = {"00F20601", "00F20602", "00F20603"};
    std::vector<QString> serials;
    // The generation of each token on the bus before the run; a value unchanged afterwards shows
    // that the token was not restarted.
    std::map<std::string, std::int64_t> generations;
    for (const std::string &busSerial : busSerials) {
        serials.push_back(InitProcess::current().createUserToken(busSerial, {}, 5000));
        generations[busSerial] = InitProcess::current().tokens().bus().token(busSerial)->generation;
    }
    // The three times are spaced so that only the phase can end the wait: it lasts 1 s, the
    // token's own time-out 4 s, and the token needs 5 s to return. With the fixture's 1 s the
    // first two would race.
    driver.settings.resetDriveTimeoutS = 4;
    driver.settings.resetAllDrivesTimeoutS = 1;
    InitProcess::current().logInAdminToken();
    const RunResult result = driver.run(InitModeFull);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.text, failureLine(serials[0], 11) + failureLine(serials[1], 11) + failureLine(serials[2], 11));
    int restarted = 0;
    for (size_t i = 0; i < serials.size(); ++i) {
        // Result 11 also stands for a token's own time-out, so the log line has to show that it
        // was the phase that ended.
        EXPECT_EQ(tokenLog(serials[i]).last(),
                  QStringLiteral("Общее время ожидания переподключения токенов 1000ms истекло."));
        const std::vector<TokenText> texts = driver.tokenTexts();
        auto waiting = std::find_if(texts.begin(), texts.end(), [&](const TokenText &t) {
            return t.serial == serials[i] && t.text == QStringLiteral("Ожидание подключения токена");
        });
        // No text about waiting means that the task did not get to the restart, so the bus must
        // still show the earlier generation.
        if (waiting == texts.end()) {
            EXPECT_EQ(InitProcess::current().tokens().bus().token(busSerials[i])->generation,
                      generations[busSerials[i]]);
            continue;
        }
        ++restarted;
        // Its wait ended with the phase, well before its own 4 s time-out.
        auto done = std::find_if(waiting, texts.end(), [&](const TokenText &t) {
            return t.serial == serials[i] && t.text == QStringLiteral("Завершено");
        });
        // The search starts at the waiting entry, so a completion text from before the wait cannot
        // be taken for its end.
        ASSERT_NE(done, texts.end());
        // A wait ended by the phase lasts about 1000 ms at the most, one ended by its own time-out
        // about 4000 ms; the limit of 3000 ms separates them with room for a slow machine.
        EXPECT_LT(done->at - waiting->at, std::chrono::milliseconds(3000));
    }
    EXPECT_EQ(restarted, 1);
    const QStringList global = logTexts(ActionLog::instance());
    EXPECT_TRUE(global.contains(QStringLiteral("Истек общий таймаут переподключения токенов 1000")));
}

// A model whose whole-phase time-out fires at the moment a token's wait
// begins to listen for it, after the task has seen the flag clear.
class TimeOutAsTheWaitListens : public InitTokensModel {
public:
    using InitTokensModel::InitTokensModel;
    // Atomic because the hook that sets it and the connection that reads it may be in different
    // threads: Qt calls connectNotify() in the thread that makes the connection, here a task of
    // the run.
    std::atomic<bool> armed{false};

protected:
    void connectNotify(const QMetaMethod &signal) override
    {
        // The constructor of ReconnectionWait connects to stopReset, and that brings control here.
        // exchange() disarms in the same step, so the time-out fires once, however many
        // connections follow.
        if (signal == QMetaMethod::fromSignal(&InitTokensModel::stopReset) && armed.exchange(false))
            onStopReset();
    }
};

TEST_F(InitFailure, AWholePhaseTimeOutJustBeforeTheWaitLeavesTheTokenAlone)
{
    TimeOutAsTheWaitListens *model = nullptr;
    // The factory stores the model it creates, since the test needs the derived type to arm it.
    // The fixture's own driver is not run here.
    InitDriver timed([&model](QObject *view) { return model = new TimeOutAsTheWaitListens(view); });
    // SetUp() prepared only the fixture's driver, so the inputs and the 1 s time-out are given to
    // this one again.
    timed.standardInputs();
    timed.settings.resetDriveTimeoutS = 1;
    const QString serial = InitProcess::current().createUserToken("00F20C01");
    const auto generation = InitProcess::current().tokens().bus().token("00F20C01")->generation;
    // Arming waits for this token's disconnection text; connections to stopReset made earlier in
    // the run leave the time-out alone.
    timed.onTokenText = [&](const QString &token, const QString &text) {
        if (token == serial && text == QStringLiteral("Отключение токена"))
            model->armed = true;
    };
    InitProcess::current().logInAdminToken();
    const RunResult result = timed.run(InitModeFull);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.text, failureLine(serial, 11));
    // The line quotes the configured 60000 ms although the time-out was fired by hand long before
    // that.
    EXPECT_EQ(logTexts(*model->tokenLog(serial)).last(),
              QStringLiteral("Общее время ожидания переподключения токенов 60000ms истекло."));
    // Not restarted: it would only come back to a run that no longer waits.
    EXPECT_EQ(InitProcess::current().tokens().bus().token("00F20C01")->generation, generation);
    const std::vector<QString> texts = timed.textsOf(serial);
    // The task must notice the stop between setting up the wait and restarting the token, so it
    // does not get as far as announcing the wait.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), QStringLiteral("Ожидание подключения токена")), 0);
}

TEST_F(InitFailure, AReportThatComesBeforeTheWaitBeginsIsNotLost)
{
    // The token takes longer than its time-out to come back, but a report
    // for it arrives just before the task starts waiting: it must end the wait.
    const QString serial = InitProcess::current().createUserToken("00F20701", {}, 2500);
    // The signal is emitted by hand while the token is still away. ReconnectionWait receives it
    // through a queued connection, so it stays pending until the loop runs; a direct quit() at
    // this moment would be lost.
    driver.onTokenText = [&](const QString &token, const QString &text) {
        if (token == serial && text == QStringLiteral("Ожидание подключения токена"))
            emit TokenMonitor::instance().tokenConnected(serial);
    };
    InitProcess::current().logInAdminToken();
    const RunResult result = driver.run(InitModeFull);
    ASSERT_TRUE(result.finished);
    const QStringList log = tokenLog(serial);
    const int reconnection = log.indexOf(QStringLiteral("Переподключение токена"));
    ASSERT_GE(reconnection, 0);
    // With a return after 2500 ms and a time-out of 1000 ms, nothing but the early report can lead
    // to "OK". The run's result is not checked, as the token is really still absent when the wait
    // ends.
    EXPECT_EQ(log.at(reconnection + 1), QStringLiteral("OK")) << log.join('\n').toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Время ожидания переподключения токена 1000ms истекло.")));
}

TEST_F(InitFailure, APrinterThatFailsLeavesTheRecordedToken)
{
    const QString serial = InitProcess::current().createUserToken("00F20801");
    InitProcess::current().spooler().failCall(spooler::SpoolerCall::WritePrinter, spooler::ERROR_GEN_FAILURE);
    const RunResult result = driver.run(InitModePartial);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.text, failureLine(serial, 6));
    // The database record comes before the printing, so it stays when the printer fails.
    EXPECT_EQ(tokenRows(serial).initializations, 1);
    const QStringList log = tokenLog(serial);
    EXPECT_EQ(log.at(log.size() - 3), QStringLiteral("Печатаю PIN- и PUK-коды"));
    // 31 is the value of ERROR_GEN_FAILURE, the error given to the simulated spooler above.
    EXPECT_EQ(log.at(log.size() - 2), QStringLiteral("[Ошибка] WritePrinter failed: 31"));
    EXPECT_EQ(driver.model().pinPukRecordCount(serial), 0u);
}

TEST_F(InitFailure, WithoutTheHelperATimedOutCheckCannotRestartTheReader)
{
    // The operator declines the helper's elevation: the run goes on, but a
    // check that needs the reader restarted fails.
    DeviceServiceClient &service = DeviceServiceClient::instance();
    // The command "false" exits with a failure at once, which stands in for the declined
    // elevation.
    service.setLauncher(QStringLiteral("false"));
    service.setLauncherWaitMs(2000);
    service.start();
    ASSERT_FALSE(service.isRunning());
    const QString passing = InitProcess::current().createUserToken("00F20901");
    const QString endless = InitProcess::current().createUserToken("00F20902", {"--firmware-check", "never"});
    InitProcess::current().logInAdminToken();
    const RunResult result = driver.run(InitModeFull);
    // Put back before the result is asserted: a failing ASSERT leaves the test at once, and later
    // tests would run without the helper.
    service.setLauncher(QString());
    service.start();
    ASSERT_TRUE(result.finished);
    // The token whose check passes succeeds without the helper, so its absence fails just the
    // token that needs it.
    EXPECT_EQ(result.text, failureLine(endless, 7) + successLine(passing));
    expectEnvelopes(printedText(), {passing}, 5, &printedCodes);
}

TEST_F(InitFailure, AFailureWhileHandlingAFailureChangesNothing)
{
    // "logs" is a file: no log file can be written.
    const QString logs = QString::fromStdString(InitProcess::logsDir());
    const QString kept = logs + QStringLiteral(".kept");
    // The folder is moved aside, not deleted, because the ZZZ test searches the logs of the
    // earlier tests.
    QDir().rename(logs, kept);
    vltest::writeFile(InitProcess::logsDir(), "not a folder");
    const QString serial = InitProcess::current().createUserToken("00F20A01");
    InitProcess::current().tokens().fail("00F20A01", "C_EX_SlotManage:129", 0x07);
    testing::internal::CaptureStderr();
    const RunResult result = driver.run(InitModePartial);
    const std::string errors = testing::internal::GetCapturedStderr();
    // The file has to go first, since QDir::rename() does not replace an existing target. Both
    // steps come before the assertions, so a failed one cannot leave the folder away.
    QFile::remove(logs);
    QDir().rename(kept, logs);
    ASSERT_TRUE(result.finished);
    // The result is still the one for the refused formatting (0x07 gives 1); the failure to write
    // the log shows on stderr only.
    EXPECT_EQ(result.text, failureLine(serial, 1));
    EXPECT_NE(errors.find("Невозможно создать подпапку с журналами действий по пути:"), std::string::npos) << errors;
}

// The database goes away while a token is being recorded: PostgreSQL loses
// the workstation's connection (nothing reconnects: the last test here),
// SQLite loses the table.
TEST_F(InitFailure, ZZ_AFailedDatabaseRecordPrintsNothing)
{
    const QString serial = InitProcess::current().createUserToken("00F20B01");
    vltest::TestDatabase &database = InitProcess::current().database();
    driver.onTokenText = [&](const QString &token, const QString &text) {
        // Every other text passes by, so the database is broken just as this token's record is
        // announced and the steps before it have worked normally.
        if (token != serial || text != QStringLiteral("Добавление информации в базу данных"))
            return;
        // Ends each session on this database except the one that runs the query, which would
        // otherwise cut itself off.
        if (database.dbms() == "postgresql")
            database.query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                           "WHERE datname = current_database() AND pid <> pg_backend_pid();");
        else
            database.query("ALTER TABLE Initializations RENAME TO InitializationsAway;");
    };
    InitProcess::current().logInAdminToken();
    const RunResult result = driver.run(InitModeFull);
    // Renamed back before the first assertion, so that the table is there again whatever the
    // outcome.
    if (database.dbms() == "sqlite")
        database.query("ALTER TABLE InitializationsAway RENAME TO Initializations;");
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.text, failureLine(serial, 10));
    // The log is neither ended nor written, and nothing is printed.
    const QStringList log = tokenLog(serial);
    // The last entry is the step itself: no error line and no end marker follow it.
    EXPECT_EQ(log.last(), QStringLiteral("Заношу информацию в базу данных"));
    EXPECT_TRUE(logFiles().filter(QStringLiteral("_%1.log").arg(serial)).isEmpty());
    EXPECT_TRUE(InitProcess::current().spooler().documents().empty());
    // The codes that were never printed are not kept either.
    EXPECT_EQ(driver.model().pinPukRecordCount(serial), 0u);
}

// Has to run after the others, because it searches the logs they wrote for the codes they printed.
// GoogleTest runs the tests of a suite in the order of their definition unless shuffled, so new
// tests belong above it.
TEST_F(InitFailure, ZZZ_NoLogHoldsACodeAFactoryPinOrTheDatabasePassword)
{
    // Without any log file the search below would pass without having looked at anything.
    ASSERT_FALSE(logFiles().isEmpty());
    std::set<std::string> secrets = printedCodes;
    secrets.insert({vlinittest::kFactoryUserPin, vlinittest::kFactoryAdminPin,
                    vlinittest::InitProcessOptions().databasePassword});
    expectLogsHoldNone(secrets);
}

}  // namespace
