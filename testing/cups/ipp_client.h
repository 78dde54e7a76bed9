#pragma once
// What a test asks of a private scheduler, through vl_ipp_client
// (ipp_client_main.cpp): numbers and names, never the words that lp and
// lpstat choose in the caller's language. Each command line is run by
// whoever should ask (the scheduler's owner, or another user) with
// CUPS_SERVER naming the scheduler; its answer is read here.
#include "testing/process.h"

#include <string>
#include <vector>

namespace vltest {

// IPP's numbers for the states that tests look for.
inline constexpr int kJobHeld = 4;
inline constexpr int kJobCompleted = 9;
inline constexpr int kQueueStopped = 5;

struct QueuedJob {
    int id = 0;
    int state = 0;
    std::string queue;
    std::string user;  // who printed it
    std::string title;
};

struct QueueState {
    std::string name;
    int state = 0;
    bool accepting = false;
    std::string deviceUri;
    std::string message;  // why it is stopped, say
};

// Prints standard input raw to `queue` as one job named `title`, held until
// released (lp -i ID -H resume) when `held`.
std::vector<std::string> ippPrintCommand(const std::string &queue, const std::string &title, bool held = false);
// The jobs the scheduler lists: "all", "completed" or "not-completed".
std::vector<std::string> ippJobsCommand(const std::string &which);
std::vector<std::string> ippQueuesCommand();
// Ends with status 0 when the scheduler's socket takes a connection.
std::vector<std::string> ippConnectsCommand();

// The answers of those commands; each throws std::runtime_error, with what
// the command said, when it failed.
int printedJobId(const ProcessResult &printed);
std::vector<QueuedJob> listedJobs(const ProcessResult &listed);
std::vector<QueueState> listedQueues(const ProcessResult &listed);

}  // namespace vltest
