// A full initialisation of three tokens at once, on the real workstation:
// the run, its per-token tasks, the monitor's threads, the reconnection
// timer in the GUI thread, the database thread and the printing, together
// (also run under ThreadSanitizer).
#include "testing/init_run/init_process.h"
#include "workflows/tests/init_driver.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace workflowstest;
using vlinittest::InitProcess;

namespace {

const auto *const process = vlinittest::installInitProcess();

TEST(ConcurrentRun, ThreeTokensInitialiseTogether)
{
    InitDriver driver;
    driver.standardInputs();
    std::vector<QString> serials;
    for (const char *busSerial : {"00F50003", "00F50001", "00F50002"})
        serials.push_back(InitProcess::current().createUserToken(busSerial));
    std::sort(serials.begin(), serials.end());
    InitProcess::current().logInAdminToken();

    const RunResult result = driver.run(InitModeFull, std::chrono::seconds(300));
    ASSERT_TRUE(result.finished);
    QString expected;
    for (const QString &serial : serials)
        expected += QStringLiteral("Токен %1: Успешно проинициализирован.\n").arg(serial);
    EXPECT_EQ(result.text, expected);
    EXPECT_EQ(result.state, Success);
    EXPECT_EQ(InitProcess::current().spooler().documents().size(), 3u);
    for (const QString &serial : serials)
        EXPECT_EQ(driver.model().pinPukRecordCount(serial), 0u);
}

}  // namespace
