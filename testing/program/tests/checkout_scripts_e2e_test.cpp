// scripts/run.sh, run-vnc.sh and test.sh as a user starts them from a
// checkout. A checkout whose path this project's build or the program's
// connection string cannot carry is refused in one line that names the
// folder and the character, before anything is installed or built; any
// other name gets past that check. run.sh leaves the checks of Qt's
// platform to the program: started through it, the program refuses a start
// without a display and Qt's VNC platform with its own words and status.
//
// The checkout is a temporary folder holding the scripts under test as
// they are and a stand-in for every other script (install-deps.sh,
// build.sh, the sourced demo-tokens.sh and print-server.sh, ...), which
// notes that it ran, makes nothing and succeeds, or with
// VL_STAND_IN_STATUS set ends its caller with that status; build/ holds the
// real program.
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/program/program_run.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using vlprogramtest::ProgramFolder;

const char kStandIn[] = R"(#!/usr/bin/env bash
# A stand-in for this test: notes its name, makes and runs nothing.
echo "${BASH_SOURCE[0]##*/}" >> "$VL_STAND_IN_RECORD"
[ -z "${VL_STAND_IN_STATUS:-}" ] || exit "$VL_STAND_IN_STATUS"
prepare_first_run() { :; }
start_print_server() { :; }
)";

// The scripts that run as they are; on a checkout without one of them the
// others run without it.
const std::set<std::string> kScriptsUnderTest{"run.sh", "run-vnc.sh", "test.sh", "folder-path.sh"};

class Checkout {
public:
    // `name`: the checkout's folder, below a temporary one.
    explicit Checkout(const std::string &name)
        : program_(vlprogramtest::workstationProgram(), name + "/build"),
          dir_(fs::path(program_.dir()).parent_path().string())
    {
        fs::create_directory(dir_ + "/scripts");
        for (const auto &entry : fs::directory_iterator(vltest::sourceDir() + "/scripts")) {
            const std::string script = entry.path().filename().string();
            const std::string copy = dir_ + "/scripts/" + script;
            if (kScriptsUnderTest.count(script))
                fs::copy_file(entry.path(), copy);
            else
                vltest::writeFile(copy, kStandIn);
            fs::permissions(copy, fs::perms::owner_all);
        }
    }

    const std::string &dir() const { return dir_; }

    vltest::ProcessResult run(const std::string &script, const std::vector<std::string> &arguments,
                              vltest::ProcessOptions options) const
    {
        options.env["VL_STAND_IN_RECORD"] = record_.file("ran");
        std::vector<std::string> command{dir_ + "/scripts/" + script};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return vltest::runProcess(command, options);
    }

    // The stand-ins that ran, in order.
    std::vector<std::string> standInsRun() const
    {
        if (!fs::exists(record_.file("ran")))
            return {};
        std::vector<std::string> names;
        std::string text = vltest::readFile(record_.file("ran"));
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            names.push_back(text.substr(start, end - start));
        return names;
    }

private:
    vltest::TempDir record_;
    ProgramFolder program_;
    std::string dir_;
};

struct PathCase {
    std::string name;
    std::string folder;      // the checkout's folder; "/" makes one below another
    std::string refusal;     // the end of the line after the folder; empty: not refused
    bool quoted = false;     // the line names the folder as the shell quotes it
};

void PrintTo(const PathCase &c, std::ostream *out) { *out << c.name; }

class CheckoutPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(CheckoutPath, IsRefusedInOneLineBeforeAnythingElseRunsOrNotAtAll)
{
    const PathCase &c = GetParam();
    for (const std::string script : {"run.sh", "run-vnc.sh", "test.sh"}) {
        Checkout checkout(c.folder);
        vltest::ProcessOptions options;
        options.env["VL_STAND_IN_STATUS"] = "3";
        const vltest::ProcessResult result = checkout.run(script, {}, options);
        if (c.refusal.empty()) {
            EXPECT_FALSE(checkout.standInsRun().empty()) << script << ": " << result.err;
            EXPECT_EQ(result.err.find("the checkout"), std::string::npos) << script << ": " << result.err;
            continue;
        }
        std::string named = checkout.dir();
        if (c.quoted)
            named = "$'" + named.replace(named.find('\n'), 1, "\\n") + "'";
        EXPECT_EQ(result.exitCode, 1) << script;
        EXPECT_EQ(result.err, script + ": the checkout " + named + " " + c.refusal + "\n");
        EXPECT_EQ(result.out, "") << script;
        EXPECT_EQ(checkout.standInsRun(), std::vector<std::string>{}) << script;
    }
}

constexpr char kBuildCannot[] = ", which CMake cannot build in; move or rename it";

INSTANTIATE_TEST_SUITE_P(
    Table, CheckoutPath,
    ::testing::Values(
        PathCase{"AHash", "Öffentlich/tel voinit #2", std::string("holds '#'") + kBuildCannot},
        // Only the build fails there, after a configure that passed.
        PathCase{"ADollarSign", "tel$voinit", std::string("holds '$'") + kBuildCannot},
        PathCase{"ASemicolon", "tel;voinit",
                 "holds ';', which neither CMake nor a connection string can carry; move or rename it"},
        PathCase{"ABrace", "tel{voinit}", "holds '{', which a connection string cannot carry; move or rename it"},
        // The first of several, in the path's order.
        PathCase{"TheFirstOfSeveral", "a,b#c", std::string("holds ','") + kBuildCannot},
        PathCase{"ALineBreak", "tel\nvoinit", std::string("holds the control character $'\\n'") + kBuildCannot,
                 true},
        PathCase{"ANameThatIsNotUtf8", "\xD6" "ffentlich/telvoinit",
                 "is not UTF-8 text, and the program could not find its own files there; name it in UTF-8"},
        // Names people give folders, which the build and the program take.
        PathCase{"BlanksAndCyrillic", "Рабочий стол/telvoinit", ""},
        PathCase{"ACopysName", "telvoinit (copy)", ""},
        PathCase{"QuotesAndSigns", "it's+tel voinit!~@%^:*?", ""},
        PathCase{"ATab", "tel\tvoinit", ""}),
    [](const ::testing::TestParamInfo<PathCase> &info) { return info.param.name; });

struct PlatformCase {
    std::string name;
    std::map<std::string, std::string> env;
    std::vector<std::string> arguments;  // run.sh's, for the program
    std::string says;                    // how the program's word begins
};

void PrintTo(const PlatformCase &c, std::ostream *out) { *out << c.name; }

class PlatformThroughRunSh : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(PlatformThroughRunSh, TheProgramRefusesItWithItsOwnWordAndStatus)
{
    const PlatformCase &c = GetParam();
    Checkout checkout("telvoinit");
    vltest::ProcessOptions options;
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"};
    options.env = c.env;
    const vltest::ProcessResult result = checkout.run("run.sh", c.arguments, options);
    EXPECT_EQ(result.exitCode, 255) << result.err;
    EXPECT_EQ(result.err.rfind(c.says, 0), 0u) << result.err;
    EXPECT_NE(result.err.find("    ./scripts/run-vnc.sh\n"), std::string::npos) << result.err;
}

constexpr char kVncRefusal[] = "Qt's VNC platform serves the window, without a password, to anyone who\n";
constexpr char kNoDisplay[] = "There is no display to show the workstation's window on.";

INSTANTIATE_TEST_SUITE_P(
    Table, PlatformThroughRunSh,
    ::testing::Values(
        PlatformCase{"QtsVncPlatform", {{"QT_QPA_PLATFORM", "vnc:size=1280x1024"}, {"DISPLAY", ":5"}}, {},
                     kVncRefusal},
        PlatformCase{"QtsVncPlatformInAnArgumentBehindAnotherOption",
                     {{"DISPLAY", ":5"}},
                     {"-qwindowtitle", "-platform", "-platform", "vnc"},
                     kVncRefusal},
        PlatformCase{"NoDisplay", {}, {}, kNoDisplay},
        PlatformCase{"NoDisplayAndAPlatformOptionAsAWindowTitle",
                     {},
                     {"-qwindowtitle", "-platform", "offscreen"},
                     kNoDisplay}),
    [](const ::testing::TestParamInfo<PlatformCase> &info) { return info.param.name; });

}  // namespace
