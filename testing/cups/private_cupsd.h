#pragma once
// The private print server a test program gets from vl_use_private_cupsd()
// (testing/cups/CMakeLists.txt). CUPS_SERVER points at it, so libcups and
// Qt's printer list find it; it has one raw queue, "Envelopes", and keeps
// every job it delivers as a file, which these helpers read back.
#include "testing/cups/ipp_client.h"
#include "testing/process.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace vltest {

struct PrintedJob {
    int id = 0;
    std::string title;        // the job name given to the scheduler
    std::string contentType;  // as the scheduler typed the document
    std::string data;         // the bytes the queue delivered
};

// The jobs a private scheduler's queue delivered into that folder, in the
// order they were delivered (by time, then job id).
std::vector<PrintedJob> deliveredJobs(const std::string &jobsDir);

// What of a jobs folder, the folder itself and each entry in it, another
// local user could reach or could have planted: each as "<path>: owner
// <uid>, mode <octal>" unless the current user owns it and it is closed to
// group and others. Empty when the envelopes are the current user's alone.
std::vector<std::string> reachableByOthers(const std::string &jobsDir);

class PrivateCupsd {
public:
    static constexpr const char *kQueue = "Envelopes";

    // The server of this test program; throws std::runtime_error when the
    // test was not registered with vl_use_private_cupsd().
    PrivateCupsd();

    const std::string &server() const { return server_; }  // the CUPS_SERVER value
    const std::string &jobsDir() const { return jobsDir_; }

    // deliveredJobs() of this server's folder.
    std::vector<PrintedJob> jobs() const;
    // Waits until `count` jobs in all have been delivered and returns them
    // (fewer after the time-out).
    std::vector<PrintedJob> waitForJobs(std::size_t count,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Forgets the delivered jobs (their files are removed).
    void removeJobs() const;

    // Takes the scheduler away, and brings it back with the same socket and
    // queue, an empty job history and an empty job folder.
    void stop() const;
    void start() const;

    // Runs a CUPS command-line tool (lp, cupsreject, ...) against this
    // server; throws when it fails. What it prints is in the caller's
    // language: ask with the functions below instead.
    std::string runTool(const std::vector<std::string> &argv) const;

    // Prints `text` raw to the queue as a job named `title`, held until
    // released when `held`, and returns the job's id.
    int print(const std::string &text, const std::string &title, bool held = false) const;
    // The jobs the scheduler lists: "all", "completed" or "not-completed".
    std::vector<QueuedJob> listJobs(const std::string &which) const;
    std::vector<QueueState> queues() const;
    // Whether the scheduler's socket takes a connection.
    bool running() const;

private:
    ProcessResult ask(const std::vector<std::string> &argv, const std::string &input = {}) const;

    std::string server_;
    std::string stateDir_;
    std::string jobsDir_;
    std::string script_;
};

}  // namespace vltest
