// run-vnc.sh's display (scripts/vnc-display.sh) keeps its folder, with the
// X server's cookie and the VNC socket, only in a runtime folder of the
// user's that no one else can write into, as the folder walker judges it;
// else in /tmp. In a runtime folder others can write into, another account
// could move the new folder aside and put its own, with its own cookie, in
// its place.
#include "testing/other_user.h"
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

namespace {

// The display started as run-vnc.sh starts it, its socket printed; stopped
// again when the shell ends.
constexpr char kStartDisplay[] = R"(
set -euo pipefail
source "$1/scripts/vnc-display.sh"
start_vnc_display "$2"
printf '%s\n' "$VNC_SOCKET"
)";

std::string folder(const std::string &path, mode_t mode) {
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    return path;
}

struct Case {
    const char *name;
    // Makes the runtime folder below the test's private folder; returns it.
    std::function<std::string(const std::string &top)> runtimeFolder;
    bool used;  // else /tmp
    bool otherUser = false;
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class VncDisplayFolder : public ::testing::TestWithParam<Case> {};

TEST_P(VncDisplayFolder, IsMadeOnlyInARuntimeFolderNoOneElseCanWriteInto) {
    const Case &c = GetParam();
    if (c.otherUser && !vltest::canActAsOtherUser()) GTEST_SKIP() << vltest::kNeedsRootForOtherUser;
    vltest::TempDir tmp;
    const std::string runtime = c.runtimeFolder(tmp.path());
    vltest::ProcessOptions options;
    options.env["XDG_RUNTIME_DIR"] = runtime;
    const vltest::ProcessResult started = vltest::runProcess(
        {"bash", "-c", kStartDisplay, "vnc-display", vltest::sourceDir(), vltest::buildDir() + "/vlprivatefolder"},
        options);
    ASSERT_EQ(started.exitCode, 0) << started.err;
    const std::filesystem::path socket = started.out.substr(0, started.out.find('\n'));
    EXPECT_EQ(socket.filename(), "socket");
    EXPECT_EQ(socket.parent_path().parent_path(), c.used ? runtime : "/tmp") << started.err;
    // The display's folder went with the shell.
    EXPECT_FALSE(std::filesystem::exists(socket.parent_path()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, VncDisplayFolder,
    ::testing::Values(
        Case{"Private", [](const std::string &top) { return folder(top + "/run", 0700); }, true},
        Case{"OpenToAll", [](const std::string &top) { return folder(top + "/run", 0777); }, false},
        Case{"OpenToAllWithTheStickyBit", [](const std::string &top) { return folder(top + "/run", 01777); }, false},
        Case{"BelowAFolderOpenToAll",
             [](const std::string &top) { return folder(folder(top + "/open", 0777) + "/run", 0700); }, false},
        Case{"AnotherAccounts",
             [](const std::string &top) {
                 const std::string run = folder(top + "/run", 0700);
                 EXPECT_EQ(::chown(run.c_str(), vltest::otherUserId(), vltest::otherGroupId()), 0);
                 return run;
             },
             false, true}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
