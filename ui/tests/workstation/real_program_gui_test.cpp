// The real program on an X server of the test's own: its window as the X
// server lists it, and a second start that ends at once.
#include "testing/process.h"
#include "testing/tokens/private_token_bus.h"
#include "testing/program/program_run.h"
#include "testing/program/x_server.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

// Starts the program, waits until the X server lists its window, prints
// the window's line, starts the program a second time and prints its exit
// code, then ends the first. Only windows on the screen count: Qt also
// makes windows it never maps (its client leader, the database box). The
// wait has no limit of its own but the first start's end: a second start
// made before the first holds its lock would be the one instance and never
// end, however slowly a loaded machine brings the first one up. The
// programs' standard error stays the script's.
const char kScript[] = R"(
./telvoinit & first=$!
windows() {
  xwininfo -root -tree | grep '"Ruvuzu Viredevezaziz"' | while read -r id rest; do
    xwininfo -id "$id" | grep -q 'Map State: IsViewable' && echo "$id $rest"
  done | grep .
}
until windows >/dev/null; do
  if ! kill -0 $first 2>/dev/null; then
    wait $first
    echo "the first start ended without a window, exit status $?"
    exit 1
  fi
  sleep 0.05
done
windows
./telvoinit
echo "second exit $?"
kill $first
wait $first
exit 0
)";

TEST(RealProgram, ShowsItsWindowOnAnXServerAndStartsOnlyOnce)
{
    vltokentest::PrivateTokenBus bus;
    vlprogramtest::XServer x;
    ASSERT_TRUE(x.running()) << "Xvfb did not start";
    vlprogramtest::ProgramFolder folder(vlprogramtest::workstationProgram());
    folder.writeStandardSettings();
    vltest::ProcessOptions options;
    options.workDir = folder.dir();
    options.env["QT_QPA_PLATFORM"] = "xcb";
    options.env["DISPLAY"] = x.display();
    // Both starts with the lock of the folder's runs, not the user's own.
    std::vector<std::string> command = vlprogramtest::instanceLockLauncher(folder);
    for (const char *part : {"sh", "-c", kScript})
        command.push_back(part);
    const vltest::ProcessResult result = vltest::runProcess(command, options);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;

    std::smatch window;
    ASSERT_TRUE(std::regex_search(result.out, window, std::regex("\"Ruvuzu Viredevezaziz\".* (\\d+)x(\\d+)\\+")))
        << result.out;
    EXPECT_EQ(window[1].str() + "x" + window[2].str(), "1153x720");
    EXPECT_NE(result.out.find("second exit 0"), std::string::npos) << result.out;
}

}  // namespace
