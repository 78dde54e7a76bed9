// The workstation where a user keeps a checkout: in the desktop folder of a
// Russian session, "~/Рабочий стол/telvoinit/build". scripts/run.sh's
// first-run steps make the database, settings.ini and the demo tokens
// there, and the program, started in that session's locale, lists the demo
// root from that database.
#include "testing/program/program_run.h"
#include "testing/tokens/private_token_bus.h"
#include "testing/tokens/token_fixtures.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

using vlprogramtest::ProgramFolder;
using vlprogramtest::ProgramRun;

constexpr char kSessionLocale[] = "ru_RU.UTF-8";

bool startsWith(const std::string &line, const std::string &prefix) { return line.rfind(prefix, 0) == 0; }

bool localeGenerated(const char *name)
{
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    const bool generated = std::setlocale(LC_ALL, name) != nullptr;
    std::setlocale(LC_ALL, previous.c_str());
    return generated;
}

TEST(DesktopFolder, TheFirstRunsDatabaseInARussianDesktopFolderListsTheDemoRoot)
{
    ASSERT_TRUE(localeGenerated(kSessionLocale)) << kSessionLocale << " is not generated (locale-gen)";
    vltokentest::PrivateTokenBus bus;
    ProgramFolder folder(vlprogramtest::hostProgram(), "Рабочий стол/telvoinit/build");

    vlprogramtest::RunOptions options;
    options.launcher = vlprogramtest::firstRunLauncher(folder, /*startPrintServer=*/false);
    options.env["LANG"] = kSessionLocale;
    options.env["LC_ALL"] = kSessionLocale;
    ProgramRun run(folder, options);
    // The database's box, when it fails, comes instead.
    const std::string fetched = run.waitForLine(
        [](const std::string &l) { return startsWith(l, "EVENT\tcertificates-fetched\t") || startsWith(l, "BOX\t"); },
        120000);
    ASSERT_TRUE(startsWith(fetched, "EVENT\tcertificates-fetched\t")) << fetched << "\n" << run.errorOutput();
    run.send("rows rootCertTableView");
    const std::vector<std::string> rows = vlprogramtest::fields(run.waitForEvent("rows"));
    run.send("close");
    EXPECT_EQ(run.waitForExit(), 0) << run.errorOutput();

    ASSERT_EQ(rows.size(), 4u);
    const std::string root = vltokentest::fixtureCertificate("root.pem").commonName.toStdString();
    EXPECT_NE(rows[3].find("|" + root + "|"), std::string::npos) << rows[3];
    EXPECT_EQ(rows[3].find("; "), std::string::npos) << "one root: " << rows[3];
    EXPECT_TRUE(run.boxes().empty()) << run.boxes().front();
    EXPECT_TRUE(folder.logFiles().empty());
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);  // for QProcess
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
