// Full and partial initialisations on a real workstation: the token monitor
// and helper, simulated tokens, the database through ODBC, the printers.
// What a run wrote is judged by programs nobody here wrote.
#include "platform/spooler/spooler.h"
#include "services/qtprinter/qt_envelope_printer.h"
#include "testing/cups/private_cupsd.h"
#include "testing/init_run/init_process.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/tokens/token_process.h"
#include "workflows/tests/init_driver.h"
#include "workflows/tests/run_expectations.h"

#include <QPrinter>

#include <gtest/gtest.h>

using namespace workflowstest;
using vlinittest::InitProcess;

namespace {

// Drives whole initialisation runs through InitDriver and checks them from outside: the result
// text, what the view was asked, the database rows, the printed envelopes, the token. A test plugs
// in its tokens first, and for a full run logs the administrator token in, then starts the run and
// reads the rest only once it has finished. Each test has its own driver, but the process behind
// InitProcess::current(), with its database and logs, is shared, so every test uses bus serials of
// its own. The printing tests also fill printedCodes, which the last test searches for, so they
// have to run before it in the same process.
const auto *const process = vlinittest::installInitProcess();

// Every code printed in this program, looked for in the logs at the end.
std::set<std::string> printedCodes;

class InitRun : public ::testing::Test {
protected:
    // A run takes in whatever user tokens are plugged in, so one left by the previous test would
    // add its own line to the result. Resetting the spooler makes the document counts start from
    // nothing.
    void SetUp() override
    {
        InitProcess::current().unplugUserTokens();
        InitProcess::current().resetSpooler();
        driver.standardInputs();
    }

    // The line break is part of the text, so the expected summary of several tokens is simply
    // these lines joined in order.
    static QString successLine(const QString &serial)
    {
        return QStringLiteral("Токен %1: Успешно проинициализирован.\n").arg(serial);
    }

    // Checks the rows by the serial that createUserToken returned, not by the bus serial. The
    // count of one initialisation holds because no two tests share a token.
    void expectRows(const QString &serial, bool full)
    {
        const TokenRows rows = tokenRows(serial);
        EXPECT_EQ(rows.firmware, expectedFirmwareColumns(driver.firmwares)) << serial.toStdString();
        EXPECT_EQ(rows.profilesCount, "5");
        EXPECT_EQ(rows.initializations, 1);
        if (full) {
            // Type 5 is the one the administrator certificate gets when it is imported. A partial
            // run has neither it nor types 1 and 2.
            EXPECT_EQ(rows.certificateTypes, (std::vector<int>{1, 2, 3, 4, 5}));
            EXPECT_EQ(rows.adminSerial, InitProcess::current().adminSerial().toStdString());
            EXPECT_EQ(rows.adminCertIdIsNull, "f");
            std::vector<std::string> thumbprints;
            for (const BusinessSystem &system : driver.businessSystems)
                thumbprints.push_back(system.thumbprint.toStdString());
            // The vectors are compared element by element, so the expected thumbprints are sorted
            // rather than left in the order of the driver's list.
            std::sort(thumbprints.begin(), thumbprints.end());
            EXPECT_EQ(rows.businessSystems, thumbprints);
        } else {
            // A partial run records the run's roots and CA certificates
            // only: the administrator certificate is none of them.
            EXPECT_EQ(rows.certificateTypes, (std::vector<int>{3, 4}));
            EXPECT_EQ(rows.adminSerial, "NULL");
            EXPECT_EQ(rows.adminCertIdIsNull, "t");
        }
    }

    InitDriver driver;
};

TEST_F(InitRun, AFullRunInitialisesAToken)
{
    const QString serial = InitProcess::current().createUserToken("00F10001");
    // The codes the model holds as each of the token's tasks ends.
    std::vector<std::size_t> codesHeld;
    // Set before the run starts. "Завершено" is reported three times for a token in a full run,
    // after preparation, after reconnection and after issuing, so codesHeld gets three entries.
    driver.onTokenText = [&](const QString &, const QString &text) {
        if (text == QStringLiteral("Завершено"))
            codesHeld.push_back(driver.model().pinPukRecordCount(serial));
    };
    InitProcess::current().logInAdminToken();
    const RunResult result = driver.run(InitModeFull);
    // An assertion rather than an expectation: without a finished run the checks below would only
    // report follow-on failures.
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.text, successLine(serial));
    EXPECT_EQ(result.state, Success);
    EXPECT_EQ(driver.view().saveRequests, 1);
    ASSERT_EQ(driver.view().pinRequests.size(), 1u);
    EXPECT_EQ(driver.view().pinRequests[0],
              std::make_pair(InitProcess::current().adminSerial(), QStringLiteral("RuvevInit")));

    // The bus serial names the simulated token here, while the row and envelope checks take the
    // serial the application shows.
    expectFullyInitialised("00F10001", driver.businessSystemList, 2);
    expectRows(serial, true);
    expectEnvelopes(printedText(), {serial}, 5, &printedCodes);

    // The 17 texts fall into three tasks, each closed by "Завершено": 5 for preparation, 4 for
    // reconnection and 8 for issuing. A new step has to be added in the right group.
    const std::vector<QString> expectedTexts = {
        "Проверка подписей образов ПО", "Форматирование", "Импорт корневых сертификатов", "Запись прошивок",
        "Завершено", "Ожидание других токенов", "Отключение токена", "Ожидание подключения токена", "Завершено",
        "Проверка прошивки", "Генерация ключевых пар", "Выпуск и запись сертификатов", "Импорт сертификатов УЦ",
        "Импорт CRL", "Импорт списка бизнес-систем", "Добавление информации в базу данных", "Завершено"};
    EXPECT_EQ(driver.textsOf(serial), expectedTexts);
    EXPECT_EQ(driver.view().captions,
              (std::vector<QString>{"Очистка неиспользуемых устройств", "Подготовка токенов", "Переподключение токенов",
                                    "Выпуск и запись сертификатов", "Инициализация завершена"}));

    // The log, without the requests and certificates that follow their titles.
    QStringList titles;
    // Keeps the first line of each entry: "Запрос на Транспортный сертификат:" stays, while the
    // request below it, made from keys generated in this run, is dropped.
    for (const QString &text : logTexts(*driver.model().tokenLog(serial)))
        titles << text.section(QLatin1Char('\n'), 0, 0);
    // The whole list is compared, so an extra entry, such as an error, fails the test too.
    // Printing comes after the database entry. The first "ОК" is in Cyrillic letters and the
    // others in Latin ones, which matters when editing the list.
    EXPECT_EQ(titles, (QStringList{"Проверяю подписи образов ПО", "ОК", "Форматирую устройство", "OK",
                                   "Импортирую корневые сертификаты", "OK", "Записываю прошивки", "OK",
                                   "Ожидание других токенов", "Переподключение токена", "OK", "Проверяю образ ПО",
                                   "Генерирую ключевые пары", "Запрос на Первичное подключение TLS:",
                                   "Запрос на Транспортный сертификат:", "Генерация ключевых пар...OK",
                                   "Выпускаю и записываю сертификаты", "Сертификат Первичного подключения TLS:",
                                   "Транспортный Сертификат:", "Выпуск и запись сертификатов...OK",
                                   "Импортирую сертификаты УЦ", "Сертификат Vovoru Администратора:", "OK",
                                   "Записываю CRL", "OK", "Импортирую список бизнес-систем", "OK",
                                   "Заношу информацию в базу данных", "OK", "Печатаю PIN- и PUK-коды", "OK",
                                   "КОНЕЦ ИНИЦИАЛИЗАЦИИ", "<!-- operation-end-marker -->"}));
    // Held from the formatting on, wiped by the task that printed them.
    EXPECT_EQ(codesHeld, (std::vector<std::size_t>{5, 5, 0}));
    EXPECT_EQ(driver.model().pinPukRecordCount(serial), 0u);
}

TEST_F(InitRun, ThreeTokensAreInitialisedTogetherAndSummedUpInSerialOrder)
{
    // Created out of order: the summary follows the serials.
    const QString third = InitProcess::current().createUserToken("00F10203");
    const QString first = InitProcess::current().createUserToken("00F10201");
    const QString second = InitProcess::current().createUserToken("00F10202");
    InitProcess::current().logInAdminToken();
    const RunResult result = driver.run(InitModeFull);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.text, successLine(first) + successLine(second) + successLine(third));
    EXPECT_EQ(result.state, Success);
    for (const char *busSerial : {"00F10201", "00F10202", "00F10203"})
        expectFullyInitialised(busSerial, driver.businessSystemList, 2);
    for (const QString &serial : {first, second, third})
        expectRows(serial, true);
    expectEnvelopes(printedText(), {first, second, third}, 5, &printedCodes);
    EXPECT_EQ(InitProcess::current().spooler().documents().size(), 3u);  // one job per token
}

TEST_F(InitRun, WithManualReconnectionTheOperatorReconnectsTheTokens)
{
    const QString serial = InitProcess::current().createUserToken("00F10301");
    // Taken before the run, as the base for counting how often the token was plugged in again.
    const auto generation = InitProcess::current().tokens().bus().token("00F10301")->generation;
    InitProcess::current().logInAdminToken();
    driver.settings.manualReconnect = true;
    // Keeps the view from confirming by itself, so that the run stays at the prompt while the test
    // handles the token.
    driver.view().confirmReconnection = false;
    // Started without waiting, because the test has to act in the middle of the run;
    // waitForResult() below collects the outcome.
    driver.start(InitModeFull);

    ASSERT_TRUE(vltokentest::waitUntil([&] { return driver.view().reconnectionPrompts == 1; }));
    EXPECT_EQ(driver.textsOf(serial).back(), QStringLiteral("Переподключение"));
    // The operator unplugs the token and plugs it in again, then confirms.
    InitProcess::current().tokens().unplug("00F10301");
    // The monitor must have noticed the removal before the token returns, and the return before
    // the confirmation; otherwise the run could go on with a stale view of the token.
    ASSERT_TRUE(vltokentest::waitForTokenGone(serial));
    InitProcess::current().tokens().plug("00F10301");
    vltokentest::waitForUserToken(serial);
    emit driver.view().tokenReconnectionFinished();

    const RunResult result = driver.waitForResult();
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.text, successLine(serial));
    EXPECT_EQ(driver.view().reconnectionPrompts, 1);
    // The run restarted nothing itself: only the operator's unplugging counts.
    EXPECT_EQ(InitProcess::current().tokens().bus().token("00F10301")->generation, generation + 1);
    const QStringList log = logTexts(*driver.model().tokenLog(serial));
    EXPECT_FALSE(log.contains(QStringLiteral("Переподключение токена")));
    // In an automatic run the OK at this place closes "Переподключение токена". With that title
    // gone, the firmware check must still follow directly on a finished step.
    EXPECT_EQ(log.at(log.indexOf(QStringLiteral("Проверяю образ ПО")) - 1), QStringLiteral("OK"));
    expectFullyInitialised("00F10301", driver.businessSystemList, 2);
    expectEnvelopes(printedText(), {serial}, 5, &printedCodes);
}

TEST_F(InitRun, APartialRunFormatsLocksRecordsAndPrints)
{
    const QString first = InitProcess::current().createUserToken("00F10401");
    const QString second = InitProcess::current().createUserToken("00F10402");
    // No administrator token is logged in here: a partial run has to manage without one.
    const RunResult result = driver.run(InitModePartial);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.text, successLine(first) + successLine(second));
    EXPECT_EQ(result.state, Success);
    EXPECT_TRUE(driver.view().pinRequests.empty());  // no PIN for a partial run
    for (const char *busSerial : {"00F10401", "00F10402"})
        expectPartiallyInitialised(busSerial);
    for (const QString &serial : {first, second})
        expectRows(serial, false);
    const QString adminThumbprint = Certificate::fromPem(InitProcess::current().adminCertificate()).thumbprint;
    // expectRows sees only the types, so an administrator certificate stored as type 4 would pass
    // there; the thumbprint tells it apart. The query covers the whole table, and its answer is
    // text ending in a line break.
    EXPECT_EQ(InitProcess::current().database().query("SELECT COUNT(*) FROM Certificates WHERE Type = 4 AND Thumbprint = '" +
                                                      adminThumbprint.toStdString() + "';"),
              "0\n");
    expectEnvelopes(printedText(), {first, second}, 5, &printedCodes);
    // Two captions fewer than in a full run: there is no reconnection and no issuing.
    EXPECT_EQ(driver.view().captions,
              (std::vector<QString>{"Очистка неиспользуемых устройств", "Подготовка токенов",
                                    "Инициализация завершена"}));
}

TEST_F(InitRun, ATokenRemovedBeforeThePartialPhaseIsReportedMissing)
{
    const QString kept = InitProcess::current().createUserToken("00F10501");
    const QString removed = InitProcess::current().createUserToken("00F10502");
    // When the token's phase-1 task ends, the operator pulls it out.
    driver.onTokenText = [&](const QString &serial, const QString &text) {
        if (serial == removed && text == QStringLiteral("Завершено")) {
            // The callback returns only after the monitor has lost the token, so the next phase
            // cannot still find it.
            InitProcess::current().tokens().unplug("00F10502");
            vltokentest::waitForTokenGone(removed);
        }
    };
    const RunResult result = driver.run(InitModePartial);
    ASSERT_TRUE(result.finished);
    // The missing token comes first although its serial is the higher one (00F10502 after
    // 00F10501), so serial order alone does not decide the summary.
    EXPECT_EQ(result.text, QStringLiteral("Токен %1: Отсутствует.\n").arg(removed) + successLine(kept));
    // One missing token turns the state of the whole run to Error, even though the other one
    // succeeded.
    EXPECT_EQ(result.state, Error);
    EXPECT_EQ(driver.view().saveRequests, 0);
    expectEnvelopes(printedText(), {kept}, 5, &printedCodes);
}

TEST_F(InitRun, RawEnvelopesReachAPrintServer)
{
    const vltest::PrivateCupsd cupsd;
    // Clears earlier jobs, so that the one job awaited below can only be this test's.
    cupsd.removeJobs();
    const QString serial = InitProcess::current().createUserToken("00F10601");
    spooler::setDefaultSpooler(nullptr);  // CUPS, on the test's scheduler
    const RunResult result = driver.run(InitModePartial);
    // Put back before the first assertion, since a failing one leaves the test at once.
    InitProcess::current().resetSpooler();
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.text, successLine(serial));
    const std::vector<vltest::PrintedJob> jobs = cupsd.waitForJobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].title, "Confidential Data");
    // The raw job carries its text in code page 866, so it is decoded before the same envelope
    // check as elsewhere.
    expectEnvelopes(decodeIbm866(jobs[0].data), {serial}, 5, &printedCodes);
}

TEST_F(InitRun, EnvelopesPrintThroughAQtPrinterWhenRawPrintingIsOff)
{
    const vltest::PrivateCupsd cupsd;
    cupsd.removeJobs();
    const QString serial = InitProcess::current().createUserToken("00F10701");
    QPrinter printer;
    printer.setPrinterName(QString::fromLatin1(vltest::PrivateCupsd::kQueue));
    // QPrinter ignores the name of a printer it does not know, so reading the name back proves
    // that the queue was found.
    ASSERT_EQ(printer.printerName(), QString::fromLatin1(vltest::PrivateCupsd::kQueue));
    QtEnvelopePrinter qtPrinter(printer);
    // The driver is given only a pointer; both printer objects are locals that outlive the run.
    driver.printerOverride = &qtPrinter;
    driver.settings.rawPrint = false;
    const RunResult result = driver.run(InitModePartial);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.text, successLine(serial));
    EXPECT_TRUE(InitProcess::current().spooler().documents().empty());  // nothing went raw
    const std::vector<vltest::PrintedJob> jobs = cupsd.waitForJobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    vltest::TempDir dir;
    vltest::writeFile(dir.file("job.pdf"), jobs[0].data);
    // The job arrives as a PDF. pdftotext turns it back into text, with -layout keeping the
    // arrangement on the page and the final "-" sending the result to standard output.
    const vltest::ProcessResult text = vltest::runProcess({"pdftotext", "-layout", dir.file("job.pdf"), "-"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    expectEnvelopes(text.out, {serial}, 5, &printedCodes);
}

// Last: every code printed above, the factory PINs and the database password.
TEST_F(InitRun, NoLogHoldsACodeAFactoryPinOrTheDatabasePassword)
{
    // Run on its own, or ahead of the printing tests, this test would have no codes to look for;
    // it then fails instead of passing without having checked them.
    ASSERT_FALSE(printedCodes.empty());
    std::set<std::string> secrets = printedCodes;
    // The password is read from default-constructed options, which fits because
    // installInitProcess() above is called without any of its own.
    secrets.insert({vlinittest::kFactoryUserPin, vlinittest::kFactoryAdminPin,
                    vlinittest::InitProcessOptions().databasePassword});
    expectLogsHoldNone(secrets);
}

}  // namespace
