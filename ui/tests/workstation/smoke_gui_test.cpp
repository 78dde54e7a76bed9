// The program from start to close as an operator meets it (run a second
// time on an X server by scripts/test.sh): the demo workstation with two
// user tokens, each page, a firmware update of both tokens, the close; and
// a start on an unreachable database and what it tells whom. Pictures of
// each state go to build/screenshots/workstation/ for a reviewer.
#include "testing/temp_dir.h"
#include "testing/tokens/private_token_bus.h"
#include "testing/tokens/token_fixtures.h"
#include "testing/program/program_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vlprogramtest::ProgramFolder;
using vlprogramtest::ProgramRun;
using vlprogramtest::RunOptions;

bool startsWith(const std::string &line, const std::string &prefix) { return line.rfind(prefix, 0) == 0; }
bool endsWith(const std::string &line, const std::string &suffix)
{
    return line.size() >= suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(Smoke, StartCountUpdateTheFirmwareOfTwoTokensAndClose)
{
    vltokentest::PrivateTokenBus bus;
    ProgramFolder folder;
    folder.makeDemoTokens(2);
    folder.writeStandardSettings();
    for (int i = 1; i <= 2; ++i) {
        vltokentest::FirmwareImageSpec spec;
        spec.timestamp += i;
        vltest::writeFile(folder.file("image" + std::to_string(i) + ".bin"),
                          vltokentest::makeSignedFirmwareImage(spec).toStdString());
    }
    RunOptions options;
    options.env["VL_HOST_SHOTS"] = "smoke-firmware-result";
    ProgramRun run(folder, options);
    ASSERT_FALSE(run.waitForEvent("database-connected").empty()) << run.errorOutput();
    ASSERT_FALSE(run.waitForLine([](const std::string &l) { return startsWith(l, "EVENT\ttoken-count\t2\t"); }).empty());

    for (const char *command : {"shot smoke-initialisation-page", "page 1", "shot smoke-admin-page", "page 2"})
        run.send(command);
    run.send("firmware-add " + folder.file("image1.bin"));
    run.send("firmware-add " + folder.file("image2.bin"));
    run.send("shot smoke-firmware-page");
    run.send("firmware-start");
    const std::string result = run.waitForLine([](const std::string &l) { return startsWith(l, "BOX\t"); }, 60000);
    ASSERT_FALSE(result.empty()) << run.errorOutput();
    EXPECT_NE(result.find("Токен успешно обновлён"), std::string::npos) << result;
    run.send("shot smoke-firmware-updated");
    run.send("close");
    EXPECT_EQ(run.waitForExit(), 0) << run.errorOutput();
    EXPECT_TRUE(folder.logFiles().empty());
}

TEST(Smoke, AnUnreachableDatabaseLeavesTheWindowCovered)
{
    vltokentest::PrivateTokenBus bus;
    ProgramFolder folder;
    folder.writeSettings("[Database]\nConnectionString=\"DRIVER={SQLite3};Database=" + folder.file("missing/x.db") +
                         ";NoCreat=1\"\n[Certificate]\nCaHost=ca.bank.test\n");
    RunOptions options;
    options.env["VL_HOST_SHOTS"] = "smoke-database-failure";
    ProgramRun run(folder, options);
    const std::string box = run.waitForLine([](const std::string &l) { return startsWith(l, "BOX\t"); });
    EXPECT_NE(box.find("Произошла ошибка подключения к базе данных. Требуется перезапуск Ruvuzu Viredevezaziz."),
              std::string::npos)
        << box;
    run.send("shot smoke-database-failure-cover");
    // The cover fits the window as it was finally laid out, its text in the middle.
    run.send("cover");
    const std::vector<std::string> cover = vlprogramtest::fields(run.waitForEvent("cover"));
    ASSERT_EQ(cover.size(), 6u);
    EXPECT_EQ(cover[2], "1");
    EXPECT_EQ(cover[4], cover[3]);
    const int width = std::stoi(cover[3]);
    EXPECT_NEAR(std::stoi(cover[5]), width / 2, 1) << cover[3];
    run.send("close");
    EXPECT_EQ(run.waitForExit(), 0) << run.errorOutput();
    // Only the operator's text is fixed: why goes where an administrator looks.
    const std::string shown = "Произошла ошибка подключения к базе данных. Требуется перезапуск Ruvuzu Viredevezaziz.";
    EXPECT_TRUE(endsWith(box, "\t" + shown)) << box;
    // The driver's words, then Qt's (translated into the program's language).
    const std::string reason = "Не удается подключится к базе данных: [SQLite]connect failed QODBC3: ";
    EXPECT_NE(run.errorOutput().find(reason), std::string::npos) << run.errorOutput();
    EXPECT_TRUE(startsWith(folder.lastLogEntry(), "[Ошибка] : " + reason)) << folder.lastLogEntry();
}

}  // namespace
