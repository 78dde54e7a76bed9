// A whole working session of the program as a process: started on a
// prepared workstation (the administrator token in, the CA tables filled,
// user tokens connected), the firmware of the user tokens updated, and
// closed. Also run in the ASan tree, where the program's own memory must
// come out clean.
#include "testing/temp_dir.h"
#include "testing/tokens/private_token_bus.h"
#include "testing/tokens/token_fixtures.h"
#include "testing/program/program_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using vlprogramtest::ProgramFolder;
using vlprogramtest::ProgramRun;
using Entries = std::vector<std::string>;

bool countIs(const std::string &line, int count)
{
    return line.rfind("EVENT\ttoken-count\t" + std::to_string(count) + "\t", 0) == 0;
}

// Writes a signed firmware image into the folder; its path.
std::string imageFile(ProgramFolder &folder, const std::string &name, std::uint64_t timestamp)
{
    vltokentest::FirmwareImageSpec spec;
    spec.timestamp = timestamp;
    vltest::writeFile(folder.file(name), vltokentest::makeSignedFirmwareImage(spec).toStdString());
    return folder.file(name);
}

TEST(StartClose, ANormalCloseAfterAFirmwareUpdateWritesNoLogAndLeavesNoHelper)
{
    vltokentest::PrivateTokenBus bus;
    ProgramFolder folder;
    folder.makeDemoTokens(2);
    folder.writeStandardSettings();
    ProgramRun run(folder);
    ASSERT_FALSE(run.waitForEvent("database-connected").empty()) << run.errorOutput();
    ASSERT_FALSE(run.waitForLine([](const std::string &line) { return countIs(line, 2); }).empty());
    EXPECT_FALSE(folder.helperProcesses().empty());

    run.send("page 2");
    run.send("firmware-add " + imageFile(folder, "first.bin", 1700000001));
    run.send("firmware-add " + imageFile(folder, "second.bin", 1700000002));
    run.send("firmware-start");
    const std::string result = run.waitForLine([](const std::string &line) { return line.rfind("BOX\t", 0) == 0; });
    ASSERT_FALSE(result.empty()) << run.errorOutput();
    const std::string updated = "Токен успешно обновлён. Переподключите токен вручную";
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = result.find(updated, at)) != std::string::npos; at += updated.size())
        ++lines;
    EXPECT_EQ(lines, 2u) << result;

    run.send("close");
    EXPECT_EQ(run.waitForExit(), 0) << run.errorOutput();
    EXPECT_EQ(run.boxes().size(), 1u);
    EXPECT_TRUE(folder.logFiles().empty());
    EXPECT_TRUE(folder.waitUntilNoHelper());
    const Entries log = run.reportedLog();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(Entries(log.end() - 4, log.end()),
              (Entries{"Финализация Pkcs11...", "OK", "Финализация vlEngine...", "OK"}));
}

}  // namespace
