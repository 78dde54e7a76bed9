// scripts/demo-tokens.sh, the first-run steps of scripts/run.sh that make the
// simulated tokens and the CA host: a first run makes them, a later run
// reuses them, and nothing an administrator set is overwritten.
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/program/program_run.h"
#include "testing/temp_dir.h"
#include "testing/tokens/private_token_bus.h"

#include <QCoreApplication>
#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// Runs one function of demo-tokens.sh as run.sh does, with the
// environment of the test (VLTOKEN_BUS of the private bus).
vltest::ProcessResult runStep(const std::string &call)
{
    return vltest::runProcess(
        {"bash", "-c", "set -euo pipefail; root=\"$1\"; source \"$root/scripts/demo-tokens.sh\"; " + call, "step",
         vltest::sourceDir()});
}

std::string quoted(const std::string &path) { return "'" + path + "'"; }

// QProcess and QSettings want an application object.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "demo_tokens_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

TEST(DemoTokens, AFirstRunMakesTheDemoSetOnTheCallersBusAndALaterRunReusesIt)
{
    ensureApplication();
    vltokentest::PrivateTokenBus bus;
    vlprogramtest::ProgramFolder folder;
    folder.databaseConnectionString();

    const vltest::ProcessResult first = runStep("prepare_token_bus " + quoted(folder.dir()));
    ASSERT_EQ(first.exitCode, 0) << first.err << first.out;
    const std::string made = bus.list();
    // On the bus the caller named: the administrator token and three user tokens.
    EXPECT_NE(made.find("RuvevInit"), std::string::npos) << made;
    EXPECT_EQ(std::count(made.begin(), made.end(), '\n'), 4) << made;
    const std::string certificates = folder.query("SELECT COUNT(*) FROM Certificates;");
    EXPECT_EQ(certificates, "2\n");  // the demo root and CA

    const vltest::ProcessResult again = runStep("prepare_token_bus " + quoted(folder.dir()));
    ASSERT_EQ(again.exitCode, 0) << again.err << again.out;
    EXPECT_EQ(bus.list(), made);
    EXPECT_EQ(folder.query("SELECT COUNT(*) FROM Certificates;"), certificates);
}

// The CA host the program reads from a settings.ini after the step.
std::string caHostAfterStep(const std::string &ini)
{
    vltest::TempDir dir;
    const std::string settings = dir.file("settings.ini");
    vltest::writeFile(settings, ini);
    const vltest::ProcessResult step = runStep("ensure_demo_ca_host " + quoted(settings));
    if (step.exitCode != 0)
        return "step failed: " + step.err;
    return QSettings(QString::fromStdString(settings), QSettings::IniFormat)
        .value(QStringLiteral("Certificate/CaHost"))
        .toString()
        .toStdString();
}

TEST(DemoTokens, TheDemoCaHostGoesOnlyIntoASettingsFileWithoutOne)
{
    ensureApplication();
    const std::string database = "[Database]\nConnectionString=x\n";
    struct Case {
        std::string ini;
        std::string host;
    };
    for (const Case &c : {Case{database, "ca.bank.local"},
                          Case{database + "[Certificate]\nCaHost=ca.bank.test\n", "ca.bank.test"},
                          // Spaced as administrators write it: still theirs.
                          Case{database + "[Certificate]\nCaHost = ca.real.bank\n", "ca.real.bank"},
                          // A CaHost of another group is not the CA's host.
                          Case{"[Other]\nCaHost=elsewhere\n" + database, "ca.bank.local"}})
        EXPECT_EQ(caHostAfterStep(c.ini), c.host) << c.ini;
}

}  // namespace
