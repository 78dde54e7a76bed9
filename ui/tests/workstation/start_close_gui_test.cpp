// A whole working session of the program as a process: started on a
// prepared workstation (the administrator token in, the CA tables filled,
// user tokens connected), used, and closed. Also run in the ASan tree,
// where the program's own memory must come out clean.
#include "testing/tokens/private_token_bus.h"
#include "testing/program/program_run.h"

#include <gtest/gtest.h>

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

TEST(StartClose, ANormalCloseWritesNoLogAndLeavesNoHelper)
{
    vltokentest::PrivateTokenBus bus;
    ProgramFolder folder;
    folder.makeDemoTokens(2);
    folder.writeStandardSettings();
    ProgramRun run(folder);
    ASSERT_FALSE(run.waitForEvent("database-connected").empty()) << run.errorOutput();
    ASSERT_FALSE(run.waitForLine([](const std::string &line) { return countIs(line, 2); }).empty());
    EXPECT_FALSE(folder.helperProcesses().empty());

    run.send("close");
    EXPECT_EQ(run.waitForExit(), 0) << run.errorOutput();
    EXPECT_TRUE(run.boxes().empty());
    EXPECT_TRUE(folder.logFiles().empty());
    EXPECT_TRUE(folder.waitUntilNoHelper());
    const Entries log = run.reportedLog();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(Entries(log.end() - 4, log.end()),
              (Entries{"Финализация Pkcs11...", "OK", "Финализация vlEngine...", "OK"}));
}

}  // namespace
