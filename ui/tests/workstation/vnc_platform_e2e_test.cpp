// Qt's VNC platform, open to the network, however it is asked for: the
// program refuses it before Qt loads a platform, with a word on standard
// error and a non-zero status, and so it refuses a start without a display
// (run.sh leaves both to the program; testing/program's script tests run
// them through run.sh). A library preloaded into the program records every
// listen() call, so that a port open for a moment counts as well as one
// that stays open, and every load of Qt's VNC plugin, which opens its port
// only once events run. The same library in a Qt program that only takes
// its platform shows what Qt itself makes of each request.
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/program/program_run.h"
#include "testing/temp_dir.h"
#include "testing/tokens/private_token_bus.h"
#include "ui/no_display_refusal.h"
#include "ui/vnc_platform_refusal.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QProcessEnvironment>

#include <cctype>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using vlprogramtest::ProgramFolder;
using vlprogramtest::ProgramRun;
using vlprogramtest::RunOptions;

constexpr char kRecorder[] = VL_LISTEN_RECORDER;
constexpr char kQtProbe[] = VL_QT_PLATFORM_PROBE;
constexpr char kRefusal[] = "Qt's VNC platform serves the window, without a password, to anyone who\n";
constexpr char kInstead[] = "    ./scripts/run-vnc.sh\n";
constexpr char kNoDisplay[] = "There is no display to show the workstation's window on.";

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

// What the program makes of a request before Qt loads a platform.
enum class Check { Passes, Refused, NoDisplay };

struct Request {
    std::string name;
    std::string platform;                // QT_QPA_PLATFORM; "{port}" is a free port
    std::vector<std::string> arguments;  // the program's
    bool withDisplay;                    // an X display is named (DISPLAY)
    Check check;                         // what the program makes of it
    bool qtLoadsVnc;                     // Qt itself, left to it, loads its VNC plugin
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
        // The session type would choose Qt's platform where no request does.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
            if (!env.count(name))
                names.push_back(name);
        return names;
    }

    std::string platform_;
    std::vector<std::string> arguments_;
};

// In the order the program asks: the VNC platform first, then a display.
TEST_P(PlatformRequest, IsRefusedExactlyWhenItNamesTheVncPlatformForQt)
{
    std::vector<const char *> argv{"telvoinit"};
    for (const std::string &argument : arguments_)
        argv.push_back(argument.c_str());
    const int argc = static_cast<int>(argv.size());
    QProcessEnvironment env;
    for (const auto &[name, value] : environment())
        env.insert(QString::fromStdString(name), QString::fromStdString(value));
    const Check made = requestsVncPlatform(QByteArray::fromStdString(platform_), argc, argv.data()) ? Check::Refused
                       : lacksDisplay(env, argc, argv.data())                                      ? Check::NoDisplay
                                                                                                   : Check::Passes;
    EXPECT_EQ(made, GetParam().check);
}

// The table holds what Qt does: every request Qt loads its VNC plugin for
// is refused. (A refusal where Qt would not load it is one the checks make
// since Qt's reading depends on the session.)
TEST_P(PlatformRequest, QtLoadsItsVncPluginOnlyForARequestThatIsRefused)
{
    const Request &r = GetParam();
    vltest::TempDir dir;
    const std::string record = dir.file("loaded");
    vltest::ProcessOptions options;
    options.unsetEnv = unsetEnvironment();
    options.env = environment();
    options.env["LD_PRELOAD"] = kRecorder;
    options.env["VL_LISTEN_RECORD"] = record;
    std::vector<std::string> command{kQtProbe};
    command.insert(command.end(), arguments_.begin(), arguments_.end());
    const vltest::ProcessResult probed = vltest::runProcess(command, options);
    ASSERT_TRUE(probed.exitCode == 0 || probed.exitCode == 2) << probed.err;

    const std::string recorded = ::access(record.c_str(), F_OK) == 0 ? vltest::readFile(record) : std::string();
    EXPECT_EQ(recorded.find(" dlopen ") != std::string::npos, r.qtLoadsVnc) << recorded;
    EXPECT_EQ(recorded.find(" listen\n"), std::string::npos) << recorded;
    if (r.qtLoadsVnc) {
        EXPECT_EQ(r.check, Check::Refused);
    }
}

class VncRequest : public PlatformRequest {};

// The program itself: Qt loads no VNC plugin, and no socket
// listens at any moment.
TEST_P(VncRequest, TheProgramEndsWithItsWordBeforeQtLoadsItsVncPlugin)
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

class NoDisplayRequest : public PlatformRequest {};

// Without a display, and without a platform chosen, the program says how to
// run it instead of leaving Qt to abort.
TEST_P(NoDisplayRequest, TheProgramSaysHowToRunItBeforeQtLoadsAPlatform)
{
    vltokentest::PrivateTokenBus bus;
    ProgramFolder folder(vlprogramtest::workstationProgram());
    folder.writeStandardSettings();
    RunOptions options;
    options.unsetEnv = unsetEnvironment();
    options.env = environment();
    options.arguments = arguments_;
    ProgramRun run(folder, options);

    EXPECT_EQ(run.waitForExit(), 255);
    const std::string said = run.errorOutput();
    EXPECT_EQ(said.rfind(kNoDisplay, 0), 0u) << said;
    EXPECT_NE(said.find(kInstead), std::string::npos) << said;
    EXPECT_EQ(said.find("qt.qpa"), std::string::npos) << said;
}

// Options that take the next word as their value whatever it is, so that
// "-platform" after them is no option of Qt's while the one after that is.
std::vector<Request> behindValueTakingOptions()
{
    std::vector<Request> requests;
    for (const std::string option : {"platformpluginpath", "platformtheme", "qwindowgeometry", "qwindowicon",
                                     "qwindowtitle",
                                     // These only on Qt's xcb platform, its
                                     // default without a session type.
                                     "geometry", "icon", "title"}) {
        std::string name = "Behind" + option;
        name[6] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[6])));
        for (const std::string dashes : {"-", "--"}) {
            requests.push_back({name + (dashes == "-" ? "" : "WithTwoDashes"), "",
                                {dashes + option, "-platform", "-platform", "vnc:port={port}"}, true,
                                Check::Refused, true});
        }
    }
    return requests;
}

std::vector<Request> vncRequests()
{
    std::vector<Request> requests{
        // Qt reads the name in any case.
        {"CapitalsInTheVariable", "VNC:port={port}", {}, true, Check::Refused, true},
        // Without an X display Qt goes on to the next entry of the list.
        {"AFallbackWithoutADisplay", "xcb;vnc:port={port}", {}, false, Check::Refused, true},
        {"AnArgument", "offscreen", {"-platform", "vnc:port={port}"}, true, Check::Refused, true},
        {"AnArgumentWithTwoDashes", "", {"--platform", "Vnc:port={port}"}, true, Check::Refused, true},
        {"AFallbackInAnArgument", "", {"-platform", "xcb;vNc:port={port}"}, false, Check::Refused, true},
        // Qt reads every argument, also after "--".
        {"AnArgumentAfterOthers", "", {"--", "-platform", "vnc:port={port}"}, true, Check::Refused, true},
        // Off xcb, -title is a word like any other.
        {"ATitleOffXcb", "offscreen", {"-title", "-platform", "vnc:port={port}"}, true, Check::Refused, true},
        {"ATitleAfterAnotherPlatform",
         "",
         {"-platform", "offscreen", "-title", "-platform", "vnc:port={port}"},
         true,
         Check::Refused,
         true},
        // Qt's default is xcb here, but on a Wayland session it is not.
        {"ATitleWhereTheSessionDecides", "", {"-title", "-platform", "vnc:port={port}"}, true, Check::Refused, false},
    };
    for (const Request &request : behindValueTakingOptions())
        requests.push_back(request);
    return requests;
}

// What Qt does not take as a request for its VNC platform.
const Request kOtherRequests[] = {
    {"AnotherPlatform", "offscreen", {}, true, Check::Passes, false},
    {"ANameWithABlank", " vnc", {}, true, Check::Passes, false},
    {"ALongerName", "vncx", {}, true, Check::Passes, false},
    {"AnArgumentWithAnEqualsSign", "", {"-platform=vnc"}, true, Check::Passes, false},
    {"AnArgumentWithAnEqualsSignAndTwoDashes", "", {"--platform=vnc"}, true, Check::Passes, false},
    {"AnArgumentInCapitals", "", {"-PLATFORM", "vnc"}, true, Check::Passes, false},
    {"AnArgumentWithoutAValue", "", {"-platform"}, true, Check::Passes, false},
    // The value after -platform is taken whatever it is.
    {"AnArgumentAsTheValue", "", {"-platform", "-platform", "vnc"}, true, Check::Passes, false},
    {"AnArgumentAsAWindowTitle", "", {"-qwindowtitle", "-platform", "vnc"}, true, Check::Passes, false},
    {"AnArgumentAsATitleOnXcb", "xcb", {"-title", "-platform", "vnc"}, true, Check::Passes, false},
    // A platform that needs no display, chosen by an argument.
    {"AnotherPlatformInAnArgumentWithoutADisplay", "", {"-platform", "offscreen"}, false, Check::Passes, false},
    {"AnotherPlatformWithoutADisplay", "offscreen", {}, false, Check::Passes, false},
};

// No display, and no platform chosen, however it looks.
const Request kNoDisplayRequests[] = {
    {"NothingAtAll", "", {}, false, Check::NoDisplay, false},
    {"AnArgumentAsAWindowTitleWithoutADisplay",
     "",
     {"-qwindowtitle", "-platform", "offscreen"},
     false,
     Check::NoDisplay,
     false},
    {"AnEmptyPlatformArgument", "", {"-platform", ""}, false, Check::NoDisplay, false},
};

std::string nameOf(const ::testing::TestParamInfo<Request> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Vnc, PlatformRequest, ::testing::ValuesIn(vncRequests()), nameOf);
INSTANTIATE_TEST_SUITE_P(Other, PlatformRequest, ::testing::ValuesIn(kOtherRequests), nameOf);
INSTANTIATE_TEST_SUITE_P(NoDisplay, PlatformRequest, ::testing::ValuesIn(kNoDisplayRequests), nameOf);
INSTANTIATE_TEST_SUITE_P(Vnc, VncRequest, ::testing::ValuesIn(vncRequests()), nameOf);
INSTANTIATE_TEST_SUITE_P(NoDisplay, NoDisplayRequest, ::testing::ValuesIn(kNoDisplayRequests), nameOf);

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
