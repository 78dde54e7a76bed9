#pragma once
// A private scheduler that a test starts and stops itself (rather than the
// ctest fixture's), in a short folder of its own, run by the caller or by
// another user.
#include "testing/process.h"

#include <chrono>
#include <string>
#include <vector>

namespace vlcupstest {

// How long a test waits for the scheduler or its backend before it fails.
inline constexpr auto kPatience = std::chrono::seconds(60);

// The names in a folder, sorted.
std::vector<std::string> entriesOf(const std::string &folder);

class TestScheduler {
public:
    explicit TestScheduler(bool byOtherUser);
    ~TestScheduler();
    TestScheduler(const TestScheduler &) = delete;
    TestScheduler &operator=(const TestScheduler &) = delete;

    std::string stateDir() const { return base_ + "/s"; }
    std::string jobsDir() const { return base_ + "/jobs"; }
    // A name in the folder that holds both, which the scheduler's owner can write.
    std::string file(const std::string &name) const { return base_ + "/" + name; }

    // `argv` run by the scheduler's owner against it, in `workDir` if given.
    vltest::ProcessResult run(const std::vector<std::string> &argv, const std::string &input = {},
                              const std::string &workDir = {}) const;

    // Prints `text` raw to the queue as a job named `title` and returns the job's id.
    int print(const std::string &text, bool held = false, const std::string &title = "an envelope") const;

    // private-cupsd.sh stop; with `relativeName`, the state folder is named
    // relative to the folder that holds it, where the stop runs.
    vltest::ProcessResult stop(bool relativeName = false) const;

    // Waits until no process runs this scheduler's backend.
    void waitForTheBackendToEnd() const;

private:
    void removeAll() const;

    bool byOtherUser_;
    std::string script_;
    std::string base_;
};

}  // namespace vlcupstest
