// A job that is cancelled, or whose scheduler stops, while the backend
// writes it leaves no part of itself in the jobs folder: the backend writes
// into temporary files before it names the envelope, and a cancelled
// envelope's PINs must not stay behind in one of them. A scheduler run by
// root signals a job's whole process group, one run by anyone else the
// backend alone, so both are tried.
#include "testing/cups/private_cupsd.h"
#include "testing/cups/tests/job_being_written.h"
#include "testing/cups/tests/test_scheduler.h"
#include "testing/other_user.h"
#include "testing/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace vltest;
using namespace vlcupstest;

namespace {

class PrivateCupsdCutShort : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam() && !canActAsOtherUser()) GTEST_SKIP() << kNeedsRootForOtherUser;
    }

    // A scheduler of the parameter's owner that has delivered one envelope
    // whole, before the job that is cut short.
    void startWithAnEarlierEnvelope() {
        scheduler_ = std::make_unique<TestScheduler>(GetParam());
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

    std::unique_ptr<TestScheduler> scheduler_;
    std::vector<std::string> earlier_;
};

TEST_P(PrivateCupsdCutShort, AJobCancelledWhileItIsWrittenLeavesNothing) {
    ASSERT_NO_FATAL_FAILURE(startWithAnEarlierEnvelope());
    JobBeingWritten job(*scheduler_);
    const ProcessResult cancelled = scheduler_->run({"cancel", "-a"});
    ASSERT_EQ(cancelled.exitCode, 0) << cancelled.err;
    scheduler_->waitForTheBackendToEnd();
    expectTheEarlierEnvelopeAlone();
}

// A stopping scheduler kills its backends outright; the stop has to end
// the job being written first. Named relative to the folder it is run
// from, the scheduler is found as start made it, and so is its backend,
// which the stop waits for.
TEST_P(PrivateCupsdCutShort, AJobWrittenWhenTheSchedulerStopsLeavesNothing) {
    struct Case {
        const char *name;
        bool relativeName;
    };
    for (const Case &c : {Case{"an absolute state folder", false}, Case{"a relative state folder", true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startWithAnEarlierEnvelope());
        JobBeingWritten job(*scheduler_);
        const ProcessResult stopped = scheduler_->stop(c.relativeName);
        ASSERT_EQ(stopped.exitCode, 0) << stopped.err;
        scheduler_->waitForTheBackendToEnd();
        EXPECT_FALSE(std::filesystem::exists(scheduler_->stateDir())) << "the scheduler was not stopped";
        expectTheEarlierEnvelopeAlone();
    }
}

INSTANTIATE_TEST_SUITE_P(Owner, PrivateCupsdCutShort, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "AnotherUser" : "TheCaller";
                         });

}  // namespace
