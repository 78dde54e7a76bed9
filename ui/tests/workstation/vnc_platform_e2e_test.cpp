// Qt's VNC platform, open to the network, however it is asked for: run.sh's
// early check (check_display) refuses it, and so does the program itself,
// with the same text and a non-zero status, before Qt loads a platform. A
// library preloaded into the program records every listen() call, so that a
// port open for a moment counts as well as one that stays open.
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/program/program_run.h"
#include "testing/temp_dir.h"
#include "testing/tokens/private_token_bus.h"
#include "ui/vnc_platform_refusal.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using vlprogramtest::ProgramFolder;
using vlprogramtest::ProgramRun;
using vlprogramtest::RunOptions;

constexpr char kRecorder[] = VL_LISTEN_RECORDER;
constexpr char kRefusal[] = "Qt's VNC platform serves the window, without a password, to anyone who\n";
constexpr char kInstead[] = "    ./scripts/run-vnc.sh\n";

// A TCP port that nothing listens on now: the one the kernel picks.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t size = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), size) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0;
    ::close(fd);
    return bound ? ntohs(address.sin_port) : 5987;
}

std::string withPort(std::string text, int port)
{
    const std::string mark = "{port}";
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
        text.replace(at, mark.size(), std::to_string(port));
    return text;
}

struct Request {
    const char *name;
    std::string platform;                // QT_QPA_PLATFORM; "{port}" is a free port
    std::vector<std::string> arguments;  // the program's
    bool withDisplay;                    // an X display is named (DISPLAY)
    bool refused;
};

void PrintTo(const Request &r, std::ostream *out) { *out << r.name; }

class PlatformRequest : public ::testing::TestWithParam<Request> {
protected:
    void SetUp() override
    {
        const Request &r = GetParam();
        const int port = freePort();
        platform_ = withPort(r.platform, port);
        for (const std::string &argument : r.arguments)
            arguments_.push_back(withPort(argument, port));
    }
    // The environment the request is made in, also for the program.
    std::map<std::string, std::string> environment() const
    {
        std::map<std::string, std::string> env;
        if (GetParam().withDisplay)
            env["DISPLAY"] = ":5";
        if (!platform_.empty())
            env["QT_QPA_PLATFORM"] = platform_;
        return env;
    }
    // What the environment() leaves unset.
    std::vector<std::string> unsetEnvironment() const
    {
        std::vector<std::string> names;
        const std::map<std::string, std::string> env = environment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            if (!env.count(name))
                names.push_back(name);
        return names;
    }

    std::string platform_;
    std::vector<std::string> arguments_;
};

TEST_P(PlatformRequest, IsRefusedExactlyWhenItNamesTheVncPlatformForQt)
{
    const Request &r = GetParam();
    std::vector<const char *> argv{"telvoinit"};
    for (const std::string &argument : arguments_)
        argv.push_back(argument.c_str());
    EXPECT_EQ(requestsVncPlatform(QByteArray::fromStdString(platform_), static_cast<int>(argv.size()), argv.data()),
              r.refused);

    // As run.sh calls it, with the arguments it passes on to the program.
    vltest::ProcessOptions options;
    options.unsetEnv = unsetEnvironment();
    options.env = environment();
    std::vector<std::string> command{"bash", "-c",
                                     "root=$0; source \"$root/scripts/demo-tokens.sh\"; check_display \"$@\"",
                                     vltest::sourceDir()};
    command.insert(command.end(), arguments_.begin(), arguments_.end());
    const vltest::ProcessResult checked = vltest::runProcess(command, options);
    EXPECT_EQ(checked.exitCode, r.refused ? 1 : 0) << checked.err;
    EXPECT_EQ(checked.err.find(kRefusal) != std::string::npos, r.refused) << checked.err;
}

class VncRequest : public PlatformRequest {};

// The program as run.sh starts it: no socket listens at any moment.
TEST_P(VncRequest, TheProgramEndsWithRunShsTextBeforeAnythingListens)
{
    vltokentest::PrivateTokenBus bus;
    ProgramFolder folder(vlprogramtest::workstationProgram());
    folder.writeStandardSettings();
    const std::string record = folder.file("listened");
    RunOptions options;
    options.unsetEnv = unsetEnvironment();
    options.env = environment();
    options.env["LD_PRELOAD"] = kRecorder;
    options.env["VL_LISTEN_RECORD"] = record;
    options.arguments = arguments_;
    ProgramRun run(folder, options);

    EXPECT_EQ(run.waitForExit(), 255);
    const std::string said = run.errorOutput();
    EXPECT_NE(said.find(kRefusal), std::string::npos) << said;
    EXPECT_NE(said.find(kInstead), std::string::npos) << said;
    EXPECT_NE(::access(record.c_str(), F_OK), 0) << vltest::readFile(record);
}

const Request kVncRequests[] = {
    // Qt reads the name in any case.
    {"CapitalsInTheVariable", "VNC:port={port}", {}, true, true},
    // Without an X display Qt goes on to the next entry of the list.
    {"AFallbackWithoutADisplay", "xcb;vnc:port={port}", {}, false, true},
    {"AnArgument", "offscreen", {"-platform", "vnc:port={port}"}, true, true},
    {"AnArgumentWithTwoDashes", "", {"--platform", "Vnc:port={port}"}, true, true},
    {"AFallbackInAnArgument", "", {"-platform", "xcb;vNc:port={port}"}, false, true},
    // Qt reads every argument, also after "--".
    {"AnArgumentAfterOthers", "", {"--", "-platform", "vnc:port={port}"}, true, true},
};

// What Qt does not take as a request for its VNC platform.
const Request kOtherRequests[] = {
    {"AnotherPlatform", "offscreen", {}, true, false},
    {"ANameWithABlank", " vnc", {}, true, false},
    {"ALongerName", "vncx", {}, true, false},
    {"AnArgumentWithAnEqualsSign", "", {"-platform=vnc"}, true, false},
    {"AnArgumentInCapitals", "", {"-PLATFORM", "vnc"}, true, false},
    {"AnArgumentWithoutAValue", "", {"-platform"}, true, false},
    // The value after -platform is taken whatever it is.
    {"AnArgumentAsTheValue", "", {"-platform", "-platform", "vnc"}, true, false},
};

std::string nameOf(const ::testing::TestParamInfo<Request> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Vnc, PlatformRequest, ::testing::ValuesIn(kVncRequests), nameOf);
INSTANTIATE_TEST_SUITE_P(Other, PlatformRequest, ::testing::ValuesIn(kOtherRequests), nameOf);
INSTANTIATE_TEST_SUITE_P(Vnc, VncRequest, ::testing::ValuesIn(kVncRequests), nameOf);

// The check above can see a listening socket at all: a program that
// listens, with the same library preloaded.
TEST(ListenRecorder, SeesAProgramListen)
{
    vltest::TempDir dir;
    const std::string record = dir.file("listened");
    vltest::ProcessOptions options;
    options.env = {{"LD_PRELOAD", kRecorder}, {"VL_LISTEN_RECORD", record}};
    const vltest::ProcessResult listened = vltest::runProcess(
        {"/usr/bin/python3", "-c", "import socket; s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen()"},
        options);
    ASSERT_EQ(listened.exitCode, 0) << listened.err;
    EXPECT_NE(vltest::readFile(record).find(" listen\n"), std::string::npos);
}

}  // namespace
