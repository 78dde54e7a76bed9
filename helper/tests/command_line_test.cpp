/*
 * Runs whole command lines through runCommandLine against an in-memory device tree and compares
 * the exit code and the exact printed text. Table rows hold arguments with the expected result,
 * and each row gets a new tree and stream, so no row sees another's effects. A well-formed server
 * command is tried only with no workstation listening.
 */
#include "helper/command_line.h"

#include "platform/devtree/memory_device_tree.h"
#include "platform/devtree/token_devices.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace devtree;

namespace {

TEST(HelperCommandLine, AnswersEachArgumentListWithItsTextAndExitCode) {
    struct Case {
        std::vector<std::string> args;
        const char *printed;
        int exitCode;
    };
    // One surplus argument after remove or restartall is ignored, while remove with two is
    // refused. Command names are case-sensitive.
    const Case cases[] = {
        {{"remove"}, "OK\n", 0},
        {{"remove", "ignored"}, "OK\n", 0},
        {{"restartall"}, "OK\n", 0},
        {{"restartall", "ignored"}, "OK\n", 0},
        {{"restartone", "00A1B2C3"}, "OK\n", 0},
        {{}, "Wrong arguments\n", 1},
        {{"REMOVE"}, "Wrong arguments\n", 1},
        {{"restart"}, "Wrong arguments\n", 1},
        {{"restartone"}, "Wrong arguments\n", 1},
        {{"server"}, "Wrong arguments\n", 1},
        {{"remove", "a", "b"}, "Wrong arguments\n", 1},
        // A serial that is not 8 upper-case hex digits would match other
        // readers (the empty one every reader) or none at all.
        {{"restartone", ""}, "Wrong arguments\n", 1},
        {{"restartone", "00a1b2c3"}, "Wrong arguments\n", 1},
        {{"restartone", "A1B2C3"}, "Wrong arguments\n", 1},
        {{"restartone", "VID_E7A4"}, "Wrong arguments\n", 1},
        // Only names the workstation generates; never a path.
        {{"server", "../../x/yz"}, "Wrong arguments\n", 1},
        {{"server", "ABCDEFGHIJ"}, "Wrong arguments\n", 1},
        {{"server", "abcdefghi"}, "Wrong arguments\n", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        MemoryDeviceTree tree;
        // The plugged token has the serial of the accepted restartone row.
        tree.addToken("00A1B2C3", true);
        std::ostringstream out;
        EXPECT_EQ(helper::runCommandLine(c.args, tree, out), c.exitCode);
        EXPECT_EQ(out.str(), c.printed);
    }
}

TEST(HelperCommandLine, FailedActionsPrintTheirErrorLinesBeforeTheVerdict) {
    struct Case {
        std::vector<std::string> args;
        const char *printed;
    };
    // The tree's error 5 prints as 0x000005, since the 0x prefix counts towards the 8 characters.
    const Case cases[] = {
        {{"remove"}, "SetupDiGetClassDevs: 0x000005\nRemove Failed\n"},
        {{"restartall"}, "SetupDiGetClassDevs: 0x000005\nRestart Failed\n"},
        {{"restartone", "00A1B2C3"}, "SetupDiGetClassDevs: 0x000005\nRestart Failed\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        MemoryDeviceTree tree;
        tree.failGetClassDevs(5);
        std::ostringstream out;
        EXPECT_EQ(helper::runCommandLine(c.args, tree, out), 1);
        EXPECT_EQ(out.str(), c.printed);
    }
}

TEST(HelperCommandLine, ServerWithoutAWorkstationExitsWithOneSilently) {
    MemoryDeviceTree tree;
    std::ostringstream out;
    // Ten digits pass the name check that refuses nine letters or ten capitals above, so the 1
    // comes from the failed connection; a refused name would also print "Wrong arguments".
    EXPECT_EQ(helper::runCommandLine({"server", "0123456789"}, tree, out), 1);
    EXPECT_EQ(out.str(), "");
}

}  // namespace
