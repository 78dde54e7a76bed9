/*
 * Holds a print job in the middle of being delivered by putting a FIFO where the scheduler spooled
 * its document. The order matters: the job is printed held, its spool file swapped, the pipe
 * opened, and only then is the job released and fed. The descriptor kept open here is what stops
 * the reader from reaching the end, until end() or the destructor closes it.
 */
#include "testing/cups/tests/job_being_written.h"

#include "testing/cups/private_cupsd.h"
#include "testing/cups/tests/test_scheduler.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace vlcupstest {

namespace {

const std::string kQueue = vltest::PrivateCupsd::kQueue;

// The backend's temporary copy of the job, grown.
void waitForTemporaryFile(const std::string &jobsDir, int id) {
    // The closing dot keeps job 1 from matching a file of job 17.
    const std::string prefix = ".job-" + std::to_string(id) + ".";
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(jobsDir, ec))
            if (entry.path().filename().string().rfind(prefix, 0) == 0 && entry.file_size(ec) > 0) return;
        if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("the job is not being written");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

JobBeingWritten::JobBeingWritten(const TestScheduler &scheduler, std::size_t firstPart) {
    // Held, so that the spooled file is not read before it has been swapped.
    id_ = scheduler.print("the start of a large envelope\n", true);
    char document[32];
    // Job 17 gives "/d00017-001", the spooled name of its first document.
    std::snprintf(document, sizeof document, "/d%05d-001", id_);
    const std::string spooled = scheduler.stateDir() + "/server/spool" + document;
    struct stat st {};
    // The owner is noted before the unlink, because the new FIFO belongs to this process until
    // chown gives it back. mkfifo fails on a path that exists, so the file has to go first.
    if (::stat(spooled.c_str(), &st) != 0 || ::unlink(spooled.c_str()) != 0 ||
        ::mkfifo(spooled.c_str(), 0640) != 0 || ::chown(spooled.c_str(), st.st_uid, st.st_gid) != 0)
        throw std::runtime_error("cannot swap " + spooled + " for a pipe");
    // Read and write: the open does not wait for the backend, and the
    // backend's reader never sees the end of the document before end().
    pipe_ = ::open(spooled.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (pipe_ < 0) throw std::runtime_error("cannot open " + spooled);

    const vltest::ProcessResult released =
        scheduler.run({"lp", "-i", kQueue + "-" + std::to_string(id_), "-H", "resume"});
    if (released.exitCode != 0) {
        ::close(pipe_);
        throw std::runtime_error("cannot release the job: " + released.err);
    }
    // A destructor does not run for an object whose constructor throws, so the pipe must be closed
    // here.
    try {
        feed(firstPart);
        waitForTemporaryFile(scheduler.jobsDir(), id_);
    } catch (...) {
        ::close(pipe_);
        throw;
    }
}

JobBeingWritten::~JobBeingWritten() { end(); }

void JobBeingWritten::feed(std::size_t size) {
    static const std::string chunk(1u << 20, 'P');
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (std::size_t written = 0; written < size;) {
        // The pipe does not block, so a write may take only part of the chunk; the loop counts
        // what was taken and goes on from there. A full pipe gives EAGAIN, and poll then waits up
        // to 100 ms for room.
        const ssize_t n = ::write(pipe_, chunk.data(), std::min(chunk.size(), size - written));
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            fed_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN) throw std::runtime_error("cannot feed the job");
        // One deadline covers the whole call, but it is checked only when a write makes no
        // progress.
        if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("the backend reads nothing");
        pollfd writable{pipe_, POLLOUT, 0};
        ::poll(&writable, 1, 100);
    }
}

void JobBeingWritten::end() {
    if (pipe_ >= 0) ::close(pipe_);
    // Resetting to -1 lets the destructor call this again after a test has, without closing a
    // descriptor number that may since have been reused.
    pipe_ = -1;
}

}  // namespace vlcupstest
