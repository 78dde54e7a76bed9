// When run.sh ends, its print server lets the scheduler write every
// envelope it holds before it stops it: an operator may close the
// workstation a moment after an initialisation handed its envelopes over.
// What cannot be printed (a held job, a stopped queue, a job that does not
// end in time) is not waited for but named, so the operator knows which
// envelopes are missing.
#include "testing/cups/private_cupsd.h"
#include "testing/cups/tests/job_being_written.h"
#include "testing/cups/tests/test_scheduler.h"
#include "testing/other_user.h"
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace vltest;
using namespace vlcupstest;

namespace {

// run.sh's own stop of its print server, as its EXIT trap runs it, on the
// test's scheduler; its standard error goes to a file, which the test reads
// while it runs.
const char kStopPrintServer[] = R"(
root=$1
source "$root/scripts/print-server.sh"
print_server_state=$2
stop_print_server 2>"$3"
)";

std::string textOf(const std::string &file) {
    return std::filesystem::exists(file) ? readFile(file) : std::string();
}

struct DrainCase {
    const char *name;
    bool byOtherUser;
    bool rejecting;  // the queue takes no new jobs, but still prints those it has
};

void PrintTo(const DrainCase &c, std::ostream *out) { *out << c.name; }

class PrivateCupsdDrain : public ::testing::TestWithParam<DrainCase> {
protected:
    void SetUp() override {
        if (GetParam().byOtherUser && !canActAsOtherUser()) GTEST_SKIP() << kNeedsRootForOtherUser;
        scheduler_ = std::make_unique<TestScheduler>(GetParam().byOtherUser);
        log_ = scheduler_->file("stop.log");
    }

    std::future<ProcessResult> stopPrintServer() const {
        return std::async(std::launch::async, [this] {
            return scheduler_->run({"bash", "-c", kStopPrintServer, "stop", sourceDir(), scheduler_->stateDir(), log_});
        });
    }

    // Whether the stop says it waits for the job before it ends.
    bool saysItWaits(std::future<ProcessResult> &stopping) const {
        const std::string waiting = "waiting for 1 envelope still being written to " + scheduler_->jobsDir();
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (textOf(log_).find(waiting) == std::string::npos) {
            if (stopping.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready ||
                std::chrono::steady_clock::now() >= deadline)
                return textOf(log_).find(waiting) != std::string::npos;
        }
        return true;
    }

    std::unique_ptr<TestScheduler> scheduler_;
    std::string log_;
};

TEST_P(PrivateCupsdDrain, AJobBeingWrittenWhenRunShStopsItsPrintServerIsWrittenWholeFirst) {
    JobBeingWritten job(*scheduler_, 1u << 20);
    if (GetParam().rejecting) {
        const ProcessResult rejected = scheduler_->run({"cupsreject", PrivateCupsd::kQueue});
        ASSERT_EQ(rejected.exitCode, 0) << rejected.err;
    }
    std::future<ProcessResult> stopping = stopPrintServer();
    const bool waited = saysItWaits(stopping);
    // The rest of the document comes while the stop waits.
    if (waited) job.feed(1u << 20);
    job.end();
    const ProcessResult stopped = stopping.get();
    ASSERT_TRUE(waited) << "the stop did not wait for the job: " << textOf(log_);
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    EXPECT_EQ(textOf(log_).find("not printed"), std::string::npos) << textOf(log_);
    EXPECT_FALSE(std::filesystem::exists(scheduler_->stateDir())) << "the scheduler was not stopped";

    // Written when the stop returned: the description and every byte, under
    // their names, and no temporary file.
    const std::vector<PrintedJob> jobs = deliveredJobs(scheduler_->jobsDir());
    ASSERT_EQ(jobs.size(), 1u) << "the job was not written";
    EXPECT_EQ(jobs[0].id, job.id());
    EXPECT_EQ(jobs[0].data.size(), job.size());
    EXPECT_EQ(jobs[0].data.find_first_not_of('P'), std::string::npos);
    EXPECT_FALSE(jobs[0].contentType.empty()) << "no description";
    const std::vector<std::string> entries = entriesOf(scheduler_->jobsDir());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].substr(0, entries[0].size() - 5) + ".meta", entries[1]);
}

INSTANTIATE_TEST_SUITE_P(Owner, PrivateCupsdDrain,
                         ::testing::Values(DrainCase{"TheCaller", false, false},
                                           DrainCase{"AnotherUser", true, false},
                                           DrainCase{"ARejectingQueue", false, true}),
                         [](const ::testing::TestParamInfo<DrainCase> &info) { return info.param.name; });

// Jobs that cannot print before someone acts are not waited for: the stop
// ends without the waiting message, naming each job it leaves, which is
// then cancelled.
TEST(PrivateCupsdDrainLeaves, AJobThatCannotPrintIsNamedNotWaitedFor) {
    struct Case {
        const char *name;
        std::vector<std::string> before;  // run on the scheduler before the job is printed
        bool held;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"a held job", {}, true, "held"},
        {"a stopped queue", {"cupsdisable", "-r", "out of envelopes", PrivateCupsd::kQueue}, false,
         "the queue Envelopes is stopped: out of envelopes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestScheduler scheduler(false);
        if (!c.before.empty()) {
            const ProcessResult done = scheduler.run(c.before);
            ASSERT_EQ(done.exitCode, 0) << done.err;
        }
        const int id = scheduler.print("an envelope that stays unprinted", c.held, "Envelope of token 17");
        const std::string log = scheduler.file("stop.log");
        const ProcessResult stopped =
            scheduler.run({"bash", "-c", kStopPrintServer, "stop", sourceDir(), scheduler.stateDir(), log});
        EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
        EXPECT_EQ(textOf(log), "private-cupsd: 1 envelope not printed: job " + std::to_string(id) +
                                   " \"Envelope of token 17\" (" + c.reason + ")\n");
        EXPECT_FALSE(std::filesystem::exists(scheduler.stateDir())) << "the scheduler was not stopped";
        EXPECT_TRUE(deliveredJobs(scheduler.jobsDir()).empty());
    }
}

// The wait is bounded: a job still being written when the time is up is
// named, and left to the stop, which cancels it.
TEST(PrivateCupsdDrainLeaves, AJobNotWrittenInTimeIsNamedAndLeftToTheStop) {
    TestScheduler scheduler(false);
    JobBeingWritten job(scheduler, 1u << 20);
    const ProcessResult drained =
        scheduler.run({std::getenv("VL_CUPSD_SCRIPT"), "drain", scheduler.stateDir(), "1"});
    EXPECT_EQ(drained.exitCode, 1);
    EXPECT_EQ(drained.err, "private-cupsd: waiting for 1 envelope still being written to " + scheduler.jobsDir() +
                               " (at most 1 s)\nprivate-cupsd: 1 envelope not printed: job " +
                               std::to_string(job.id()) + " \"an envelope\" (not written within 1 s)\n");
    const ProcessResult stopped = scheduler.stop();
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    scheduler.waitForTheBackendToEnd();
    EXPECT_EQ(entriesOf(scheduler.jobsDir()), std::vector<std::string>{});
}

}  // namespace
