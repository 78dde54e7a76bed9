// Many tokens at once, and the unused-device clean-up before a run, on a
// real workstation.
#include "testing/init_run/init_process.h"
#include "testing/tokens/token_process.h"
#include "workflows/tests/init_driver.h"
#include "workflows/tests/run_expectations.h"

#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

using namespace workflowstest;
using vlinittest::InitProcess;

namespace {

const auto *const process = vlinittest::installInitProcess();

class ManyTokens : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitProcess::current().unplugUserTokens();
        InitProcess::current().resetSpooler();
        driver.standardInputs();
    }

    InitDriver driver;
};

// The most phase-2 tasks that ran at the same time, from the step texts the
// tasks reported in their own threads.
int mostCheckingAtOnce(const std::vector<TokenText> &texts)
{
    std::map<QString, bool> inPhaseTwo;
    int running = 0, most = 0;
    for (const TokenText &t : texts) {
        if (t.text == QStringLiteral("Проверка прошивки")) {
            inPhaseTwo[t.serial] = true;
            most = std::max(most, ++running);
        } else if (t.text == QStringLiteral("Завершено") && inPhaseTwo[t.serial]) {
            inPhaseTwo[t.serial] = false;
            --running;
        }
    }
    return most;
}

// The threads the token tasks reported from: each runs one task at a time,
// so more than the pool's fifteen, or the run's own thread among them (a
// task run by whoever waits for it), would mean more tasks at once.
std::set<const QThread *> taskThreads(const std::vector<TokenText> &texts)
{
    std::set<const QThread *> threads;
    for (const TokenText &t : texts)
        threads.insert(t.thread);
    return threads;
}

TEST_F(ManyTokens, SixteenTokensRunFifteenTasksAtATime)
{
    // Each token's own check of its firmware ends seconds after it came
    // back, so the phase-2 tasks pile up waiting for it.
    std::vector<QString> serials;
    for (int i = 1; i <= 16; ++i) {
        char busSerial[9];
        std::snprintf(busSerial, sizeof busSerial, "00F300%02X", i);
        serials.push_back(
            InitProcess::current().createUserToken(busSerial, {"--firmware-check-delay", "4000"}, 50));
    }
    driver.settings.resetDriveTimeoutS = 10;
    InitProcess::current().logInAdminToken();
    const RunResult result = driver.run(InitModeFull, std::chrono::seconds(120));
    ASSERT_TRUE(result.finished);
    QString expected;
    std::sort(serials.begin(), serials.end());
    for (const QString &serial : serials)
        expected += QStringLiteral("Токен %1: Успешно проинициализирован.\n").arg(serial);
    EXPECT_EQ(result.text, expected);
    std::string trace;
    for (const TokenText &t : driver.tokenTexts())
        trace += t.serial.right(2).toStdString() + ":" + t.text.toStdString() + "\n";
    EXPECT_EQ(mostCheckingAtOnce(driver.tokenTexts()), 15) << trace;
    const std::set<const QThread *> threads = taskThreads(driver.tokenTexts());
    EXPECT_LE(threads.size(), 15u);
    ASSERT_FALSE(driver.captionTimes().empty());
    EXPECT_EQ(threads.count(driver.captionTimes().front().thread), 0u) << "a task ran on the run's thread";
    expectEnvelopes(printedText(), serials, 5);
}

std::vector<std::string> phantomDevices()
{
    std::vector<std::string> phantoms;
    std::istringstream lines(InitProcess::current().tokens().vltoken({"devices"}));
    for (std::string line; std::getline(lines, line);)
        if (line.find("\tphantom\t") != std::string::npos)
            phantoms.push_back(line);
    return phantoms;
}

TEST_F(ManyTokens, UnusedDevicesAreRemovedThroughTheHelperBeforeARun)
{
    // Tokens pulled out leave their devices behind.
    for (const char *busSerial : {"00F30101", "00F30102"})
        InitProcess::current().createUserToken(busSerial);
    InitProcess::current().unplugUserTokens();
    ASSERT_GE(phantomDevices().size(), 4u);
    const QString serial = InitProcess::current().createUserToken("00F30103");
    driver.settings.maxUnusedDevices = 1;
    const RunResult result = driver.run(InitModePartial);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.text, QStringLiteral("Токен %1: Успешно проинициализирован.\n").arg(serial));
    EXPECT_TRUE(phantomDevices().empty()) << InitProcess::current().tokens().vltoken({"devices"});
    EXPECT_EQ(driver.view().captions.front(), QStringLiteral("Очистка неиспользуемых устройств"));
}

TEST_F(ManyTokens, BelowTheThresholdTheDevicesStay)
{
    InitProcess::current().createUserToken("00F30201");
    InitProcess::current().unplugUserTokens();
    const size_t phantoms = phantomDevices().size();
    ASSERT_GE(phantoms, 2u);
    InitProcess::current().createUserToken("00F30202");
    driver.settings.maxUnusedDevices = static_cast<unsigned>(phantoms) + 1;
    ASSERT_TRUE(driver.run(InitModePartial).finished);
    EXPECT_EQ(phantomDevices().size(), phantoms);
}

}  // namespace
