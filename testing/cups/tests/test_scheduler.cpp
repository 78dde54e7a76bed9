/*
 * Starts a scheduler through the script named by VL_CUPSD_SCRIPT, in a fresh folder under /tmp,
 * and takes both down again when the object dies. Starting, stopping and printing go through
 * run(), so they share the socket path and the choice of user. Waiting for the backend takes
 * another way: it searches /proc for a matching command line.
 */
#include "testing/cups/tests/test_scheduler.h"

#include "testing/cups/ipp_client.h"
#include "testing/cups/private_cupsd.h"
#include "testing/other_user.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

using namespace vltest;

namespace vlcupstest {

namespace {

const std::string kQueue = PrivateCupsd::kQueue;

std::string scriptPath() {
    const char *script = std::getenv("VL_CUPSD_SCRIPT");
    if (!script) throw std::runtime_error("VL_CUPSD_SCRIPT is not set");
    return script;
}

// The command line of a process, empty once it is gone (as it may go while
// it is read).
std::string commandLineOf(const std::filesystem::path &process) {
    const int fd = ::open((process / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string cmdline;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) cmdline.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return n < 0 ? std::string() : cmdline;
}

// Whether a process runs the backend script at `path`: the kernel starts a
// script as "<interpreter> <path> <arguments>".
bool backendRunning(const std::string &path) {
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
        // Entries of /proc that are not processes have no cmdline inside, so they give an empty
        // string, in which no NUL is found below.
        const std::string cmdline = commandLineOf(entry.path());
        const auto first = cmdline.find('\0');
        // NULs separate the arguments, so the comparison starts after the first one, past the
        // interpreter. It includes the NUL that closes the path: without it, /a/vlcapture would
        // also match a script named /a/vlcapture2.
        if (first != std::string::npos && cmdline.compare(first + 1, path.size() + 1, path + '\0') == 0) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> entriesOf(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TestScheduler::TestScheduler(bool byOtherUser) : byOtherUser_(byOtherUser), script_(scriptPath()) {
    char name[] = "/tmp/vl-cupsd-own.XXXXXX";
    if (!::mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
    base_ = name;
    std::string failure;
    // mkdtemp makes the folder for its creator alone (mode 0700), so it must change hands before
    // the start command runs as the other user.
    if (byOtherUser_ && ::chown(name, otherUserId(), otherGroupId()) != 0)
        failure = "cannot hand the folder to the other user";
    else if (const ProcessResult started = run({script_, "start", stateDir(), jobsDir()}); started.exitCode != 0)
        failure = "cannot start the scheduler: " + started.err;
    // A constructor that throws gets no destructor call, so the clean-up is done here first.
    if (!failure.empty()) {
        removeAll();
        throw std::runtime_error(failure);
    }
}

TestScheduler::~TestScheduler() { removeAll(); }

ProcessResult TestScheduler::run(const std::vector<std::string> &argv, const std::string &input,
                                 const std::string &workDir) const {
    ProcessOptions options;
    options.env["CUPS_SERVER"] = stateDir() + "/socket";
    options.input = input;
    options.workDir = workDir;
    return runProcess(byOtherUser_ ? asOtherUser(argv) : argv, options);
}

int TestScheduler::print(const std::string &text, bool held, const std::string &title) const {
    return printedJobId(run(ippPrintCommand(kQueue, title, held), text));
}

ProcessResult TestScheduler::stop(bool relativeName) const {
    // Here the script gets just "s" as the folder and runs in base_, where that name resolves.
    if (relativeName) return run({script_, "stop", std::filesystem::path(stateDir()).filename().string()}, {}, base_);
    return run({script_, "stop", stateDir()});
}

void TestScheduler::waitForTheBackendToEnd() const {
    const std::string backend = stateDir() + "/server/bin/backend/vlcapture";
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (backendRunning(backend)) {
        if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("the backend did not end");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void TestScheduler::removeAll() const {
    // The scheduler goes first, since its state and socket lie in the folder deleted next. The
    // exit code is not looked at, so the folder goes even when there was nothing to stop.
    stop();
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
}

}  // namespace vlcupstest
