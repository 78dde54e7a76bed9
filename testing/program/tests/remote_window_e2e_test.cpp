// The window seen from elsewhere (scripts/run-vnc.sh's display,
// scripts/vnc-display.sh) and the workstation's sockets: the VNC server
// listens on a socket of its owner's alone and on no network address, its
// X server takes no client without the cookie, its screen holds the whole
// window; and neither there nor in a normal run does anything of the
// workstation own a TCP, UDP or raw socket. (Qt's own VNC platform, open to
// the network, the program refuses: ui's vnc_platform_e2e_test.)
#include "testing/other_user.h"
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/program/program_run.h"
#include "testing/tokens/private_token_bus.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vlprogramtest::ProgramFolder;
using vlprogramtest::ProgramRun;
using vlprogramtest::RunOptions;

namespace fs = std::filesystem;

// The process and all its descendants.
std::set<int> processTree(int root)
{
    std::set<int> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto &entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
            const std::size_t end = line.rfind(')');
            if (end == std::string::npos)
                continue;
            std::istringstream rest(line.substr(end + 2));
            char state;
            int parent = 0;
            rest >> state >> parent;
            if (tree.count(parent) && tree.insert(std::stoi(name)).second)
                grew = true;
        }
    }
    return tree;
}

// The inodes of the sockets the processes hold.
std::set<std::string> socketInodes(const std::set<int> &pids)
{
    std::set<std::string> inodes;
    for (int pid : pids) {
        std::error_code error;
        for (const auto &fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            const std::string target = fs::read_symlink(fd.path(), error).string();
            if (target.rfind("socket:[", 0) == 0)
                inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    return inodes;
}

// The lines of /proc/net's IP socket tables that are these processes'
// sockets: listening, bound or connected, on any address.
std::vector<std::string> networkSockets(const std::set<int> &pids)
{
    const std::set<std::string> inodes = socketInodes(pids);
    std::vector<std::string> found;
    for (const char *table : {"tcp", "tcp6", "udp", "udp6", "raw", "raw6"}) {
        std::ifstream in(std::string("/proc/net/") + table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string field;
            for (int i = 0; i < 10 && fields >> field; ++i) {
            }
            if (inodes.count(field))
                found.push_back(std::string(table) + ": " + line);
        }
    }
    return found;
}

TEST(RemoteWindow, TheSocketCheckSeesAListeningSocket)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const struct Closed {
        int fd;
        ~Closed() { ::close(fd); }
    } closed{fd};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    EXPECT_EQ(networkSockets({static_cast<int>(::getpid())}).size(), 1u);
}

// The VNC display as run-vnc.sh makes it (arguments: the checkout, the
// folder walker), then the program (the last argument) on it, not exec'd:
// the display goes when the program has ended.
const char kVncLauncher[] = R"(
set -euo pipefail
source "$1/scripts/vnc-display.sh"
walker=$2
shift 2
start_vnc_display "$walker"
printf 'VNC\t%s\t%s\t%s\t%s\n' "$VNC_SOCKET" "$DISPLAY" "$XAUTHORITY" "$vnc_server_pid"
QT_QPA_PLATFORM=xcb "$@"
)";

// Waits until the X server maps the workstation's window; its xwininfo
// line. Qt also makes windows it never maps (its client leader).
const char kWaitForWindow[] = R"(
windows() {
  xwininfo -root -tree | grep '"Ruvuzu Viredevezaziz"' | while read -r id rest; do
    xwininfo -id "$id" | grep -q 'Map State: IsViewable' && echo "$id $rest"
  done | grep .
}
for i in $(seq 600); do
  windows && exit 0
  sleep 0.05
done
exit 1
)";

std::string readFrom(const std::string &socketPath, std::size_t bytes)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    std::string out;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        char buffer[64];
        while (out.size() < bytes) {
            const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, bytes - out.size()));
            if (n <= 0)
                break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return out;
}

struct Owned {
    mode_t mode;
    uid_t owner;
};

Owned ownedAs(const std::string &path)
{
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return {status.st_mode, status.st_uid};
}

std::string commandLine(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool isProgram(int pid, const std::string &program)
{
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == program;
}

// Ends the VNC server if the test ends before the launcher has stopped it.
struct ServerStop {
    int pid;
    std::string socket;
    bool running() const { return commandLine(pid).find(socket) != std::string::npos; }
    ~ServerStop()
    {
        if (running())
            ::kill(pid, SIGTERM);
    }
};

TEST(RemoteWindow, OnlyItsOwnerReachesTheWindowAndNothingListensOnTheNetwork)
{
    vltokentest::PrivateTokenBus bus;  // XDG_RUNTIME_DIR of the test's own
    ProgramFolder folder(vlprogramtest::workstationProgram());
    folder.writeStandardSettings();
    RunOptions options;
    options.launcher = {"bash", "-c", kVncLauncher, "remote-window", vltest::sourceDir(),
                        vltest::buildDir() + "/vlprivatefolder"};
    ProgramRun run(folder, options);
    const std::string line = run.waitForLine([](const std::string &l) { return l.rfind("VNC\t", 0) == 0; });
    ASSERT_FALSE(line.empty()) << run.errorOutput();
    const std::vector<std::string> vnc = vlprogramtest::fields(line);
    ASSERT_EQ(vnc.size(), 5u) << line;
    const std::string socket = vnc[1];
    ServerStop server{std::stoi(vnc[4]), socket};
    vltest::ProcessOptions x;
    x.env = {{"DISPLAY", vnc[2]}, {"XAUTHORITY", vnc[3]}};

    const vltest::ProcessResult window = vltest::runProcess({"sh", "-c", kWaitForWindow}, x);
    ASSERT_EQ(window.exitCode, 0) << window.out << window.err << run.errorOutput();
    std::smatch size;
    ASSERT_TRUE(std::regex_search(window.out, size, std::regex(" (\\d+)x(\\d+)\\+"))) << window.out;
    const vltest::ProcessResult screen = vltest::runProcess({"xwininfo", "-root"}, x);
    std::smatch screenSize;
    ASSERT_TRUE(std::regex_search(screen.out, screenSize, std::regex("-geometry (\\d+)x(\\d+)"))) << screen.out;
    EXPECT_GE(std::stoi(screenSize[1]), std::stoi(size[1])) << window.out << screen.out;
    EXPECT_GE(std::stoi(screenSize[2]), std::stoi(size[2])) << window.out << screen.out;

    // The launcher, the VNC X server, the program and its helper.
    const std::set<int> processes = processTree(static_cast<int>(run.pid()));
    EXPECT_GE(processes.size(), 4u);
    EXPECT_EQ(networkSockets(processes), std::vector<std::string>{});

    const Owned socketFile = ownedAs(socket), socketFolder = ownedAs(fs::path(socket).parent_path());
    EXPECT_TRUE(S_ISSOCK(socketFile.mode));
    EXPECT_EQ(socketFile.mode & 07777, mode_t(0600));
    EXPECT_EQ(socketFile.owner, ::geteuid());
    EXPECT_TRUE(S_ISDIR(socketFolder.mode));
    EXPECT_EQ(socketFolder.mode & 07777, mode_t(0700));
    EXPECT_EQ(socketFolder.owner, ::geteuid());
    EXPECT_EQ(readFrom(socket, 12), "RFB 003.008\n");
    vltest::ProcessOptions noCookie = x;
    noCookie.env["XAUTHORITY"] = "/dev/null";
    EXPECT_NE(vltest::runProcess({"xwininfo", "-root"}, noCookie).exitCode, 0);
    if (vltest::canActAsOtherUser()) {
        // The other user, even with the socket's folder opened to them.
        ::chmod(fs::path(socket).parent_path().c_str(), 0711);
        const vltest::ProcessResult other = vltest::runProcess(vltest::asOtherUser(
            {"/usr/bin/python3", "-c",
             "import socket, sys\n"
             "s = socket.socket(socket.AF_UNIX)\n"
             "try:\n"
             "    s.connect(sys.argv[1])\n"
             "except PermissionError:\n"
             "    sys.exit(0)\n"
             "sys.exit('connected: %r' % s.recv(12))\n",
             socket}));
        ::chmod(fs::path(socket).parent_path().c_str(), 0700);
        EXPECT_EQ(other.exitCode, 0) << other.err;
    }

    // The program ended, the launcher stops the server and removes its folder.
    for (int pid : processes)
        if (isProgram(pid, folder.program()))
            ::kill(pid, SIGTERM);
    EXPECT_TRUE(run.waitForExit().has_value()) << run.errorOutput();
    EXPECT_FALSE(server.running());
    EXPECT_FALSE(fs::exists(fs::path(socket).parent_path()));
    EXPECT_TRUE(folder.waitUntilNoHelper());
    if (!vltest::canActAsOtherUser())
        GTEST_SKIP() << "all but the other user's connection checked; " << vltest::kNeedsRootForOtherUser;
}

TEST(RemoteWindow, ANormalRunOfTheWorkstationOwnsNoNetworkSocket)
{
    vltokentest::PrivateTokenBus bus;
    ProgramFolder folder(vlprogramtest::workstationProgram());
    folder.writeStandardSettings();
    ProgramRun run(folder);
    // The helper is started last: then every part of the workstation runs.
    for (int i = 0; i < 600 && folder.helperProcesses().empty(); ++i)
        ::usleep(50000);
    ASSERT_FALSE(folder.helperProcesses().empty()) << run.errorOutput();
    const std::set<int> processes = processTree(static_cast<int>(run.pid()));
    EXPECT_TRUE(processes.count(folder.helperProcesses().front()));
    EXPECT_EQ(networkSockets(processes), std::vector<std::string>{});
    run.killHard();
    EXPECT_TRUE(folder.waitUntilNoHelper());
}

}  // namespace
