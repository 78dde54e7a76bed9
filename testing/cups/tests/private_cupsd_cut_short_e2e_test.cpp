// A job that is cancelled, or whose scheduler stops, while the backend
// writes it leaves no part of itself in the jobs folder: the backend writes
// into temporary files before it names the envelope, and a cancelled
// envelope's PINs must not stay behind in one of them. A scheduler run by
// root signals a job's whole process group, one run by anyone else the
// backend alone, so both are tried.
#include "testing/cups/private_cupsd.h"
#include "testing/other_user.h"
#include "testing/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace vltest;

namespace {

const std::string kQueue = PrivateCupsd::kQueue;
constexpr auto kPatience = std::chrono::seconds(60);

std::vector<std::string> entriesOf(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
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
        const std::string cmdline = commandLineOf(entry.path());
        const auto first = cmdline.find('\0');
        if (first != std::string::npos && cmdline.compare(first + 1, path.size() + 1, path + '\0') == 0) return true;
    }
    return false;
}

// A private scheduler of the test's own in a short folder (the socket's
// path is limited), run by the caller or by another user.
class Scheduler {
public:
    explicit Scheduler(bool byOtherUser) : byOtherUser_(byOtherUser), script_(scriptPath()) {
        char name[] = "/tmp/vl-cupsd-cut.XXXXXX";
        if (!::mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
        base_ = name;
        std::string failure;
        if (byOtherUser_ && ::chown(name, otherUserId(), otherGroupId()) != 0)
            failure = "cannot hand the folder to the other user";
        else if (const ProcessResult started = run({script_, "start", stateDir(), jobsDir()}); started.exitCode != 0)
            failure = "cannot start the scheduler: " + started.err;
        if (!failure.empty()) {
            removeAll();
            throw std::runtime_error(failure);
        }
    }
    ~Scheduler() { removeAll(); }
    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

    std::string stateDir() const { return base_ + "/s"; }
    std::string jobsDir() const { return base_ + "/jobs"; }

    // `argv` run by the scheduler's owner against it.
    ProcessResult run(const std::vector<std::string> &argv, const std::string &input = {}) const {
        ProcessOptions options;
        options.env["CUPS_SERVER"] = stateDir() + "/socket";
        options.input = input;
        return runProcess(byOtherUser_ ? asOtherUser(argv) : argv, options);
    }

    // Returns the job's id.
    int print(const std::string &text, bool held = false) const {
        std::vector<std::string> argv{"lp", "-d", kQueue, "-o", "raw"};
        if (held) argv.insert(argv.end(), {"-H", "hold"});
        const ProcessResult printed = run(argv, text);
        const std::string prefix = "request id is " + kQueue + "-";
        const auto at = printed.out.find(prefix);
        if (printed.exitCode != 0 || at == std::string::npos) throw std::runtime_error("lp failed: " + printed.err);
        return std::stoi(printed.out.substr(at + prefix.size()));
    }

    ProcessResult stop() const { return run({script_, "stop", stateDir()}); }

    // Waits until no process runs this scheduler's backend.
    void waitForTheBackendToEnd() const {
        const std::string backend = stateDir() + "/server/bin/backend/vlcapture";
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (backendRunning(backend)) {
            if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("the backend did not end");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    static std::string scriptPath() {
        const char *script = std::getenv("VL_CUPSD_SCRIPT");
        if (!script) throw std::runtime_error("VL_CUPSD_SCRIPT is not set");
        return script;
    }

    void removeAll() const {
        stop();
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }

    bool byOtherUser_;
    std::string script_;
    std::string base_;
};

// A job that the backend is copying into the jobs folder, and that cannot
// end before the test lets it, however fast the disk: while the job is
// held, its spooled document is swapped for a pipe, which the test feeds.
class JobBeingWritten {
public:
    explicit JobBeingWritten(const Scheduler &scheduler) {
        id_ = scheduler.print("the start of a large envelope\n", true);
        char document[32];
        std::snprintf(document, sizeof document, "/d%05d-001", id_);
        const std::string spooled = scheduler.stateDir() + "/server/spool" + document;
        struct stat st {};
        if (::stat(spooled.c_str(), &st) != 0 || ::unlink(spooled.c_str()) != 0 ||
            ::mkfifo(spooled.c_str(), 0640) != 0 || ::chown(spooled.c_str(), st.st_uid, st.st_gid) != 0)
            throw std::runtime_error("cannot swap " + spooled + " for a pipe");
        // Read and write: the open does not wait for the backend, and the
        // backend's reader never sees the end of the document.
        pipe_ = ::open(spooled.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (pipe_ < 0) throw std::runtime_error("cannot open " + spooled);

        const ProcessResult released = scheduler.run({"lp", "-i", kQueue + "-" + std::to_string(id_), "-H", "resume"});
        if (released.exitCode != 0) throw std::runtime_error("cannot release the job: " + released.err);
        feed(256u << 20);
        waitForTemporaryFile(scheduler.jobsDir());
    }
    ~JobBeingWritten() { ::close(pipe_); }
    JobBeingWritten(const JobBeingWritten &) = delete;
    JobBeingWritten &operator=(const JobBeingWritten &) = delete;

private:
    // Streams `size` bytes to the backend's copy, a chunk at a time.
    void feed(std::size_t size) const {
        static const std::string chunk(1u << 20, 'P');
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (std::size_t written = 0; written < size;) {
            const ssize_t n = ::write(pipe_, chunk.data(), std::min(chunk.size(), size - written));
            if (n > 0) {
                written += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN) throw std::runtime_error("cannot feed the job");
            if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("the backend reads nothing");
            pollfd writable{pipe_, POLLOUT, 0};
            ::poll(&writable, 1, 100);
        }
    }

    // The backend's temporary copy of this job, grown.
    void waitForTemporaryFile(const std::string &jobsDir) const {
        const std::string prefix = ".job-" + std::to_string(id_) + ".";
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            std::error_code ec;
            for (const auto &entry : std::filesystem::directory_iterator(jobsDir, ec))
                if (entry.path().filename().string().rfind(prefix, 0) == 0 && entry.file_size(ec) > 0) return;
            if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("the job is not being written");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    int id_ = 0;
    int pipe_ = -1;
};

class PrivateCupsdCutShort : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam() && !canActAsOtherUser()) GTEST_SKIP() << kNeedsRootForOtherUser;
        scheduler_ = std::make_unique<Scheduler>(GetParam());
        // An envelope delivered whole before the job that is cut short.
        scheduler_->print("earlier envelope");
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (deliveredJobs(scheduler_->jobsDir()).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        scheduler_->waitForTheBackendToEnd();
        earlier_ = entriesOf(scheduler_->jobsDir());
        ASSERT_EQ(deliveredJobs(scheduler_->jobsDir()).size(), 1u);
    }

    void expectTheEarlierEnvelopeAlone() const {
        EXPECT_EQ(entriesOf(scheduler_->jobsDir()), earlier_);
        const std::vector<PrintedJob> jobs = deliveredJobs(scheduler_->jobsDir());
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0].data, "earlier envelope");
    }

    std::unique_ptr<Scheduler> scheduler_;
    std::vector<std::string> earlier_;
};

TEST_P(PrivateCupsdCutShort, AJobCancelledWhileItIsWrittenLeavesNothing) {
    JobBeingWritten job(*scheduler_);
    const ProcessResult cancelled = scheduler_->run({"cancel", "-a"});
    ASSERT_EQ(cancelled.exitCode, 0) << cancelled.err;
    scheduler_->waitForTheBackendToEnd();
    expectTheEarlierEnvelopeAlone();
}

// A stopping scheduler kills its backends outright; the stop has to end
// the job being written first.
TEST_P(PrivateCupsdCutShort, AJobWrittenWhenTheSchedulerStopsLeavesNothing) {
    JobBeingWritten job(*scheduler_);
    const ProcessResult stopped = scheduler_->stop();
    ASSERT_EQ(stopped.exitCode, 0) << stopped.err;
    scheduler_->waitForTheBackendToEnd();
    expectTheEarlierEnvelopeAlone();
}

INSTANTIATE_TEST_SUITE_P(Owner, PrivateCupsdCutShort, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "AnotherUser" : "TheCaller";
                         });

}  // namespace
