#include "testing/cups/private_cupsd.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace vltest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Field;

namespace {

void printRaw(const PrivateCupsd &cupsd, const std::string &path, const std::string &title) {
    cupsd.runTool({"lp", "-d", PrivateCupsd::kQueue, "-t", title, "-o", "raw", path});
}

}  // namespace

TEST(PrivateCupsd, DeliversTheExactBytesOfARawJobWithItsTitle) {
    PrivateCupsd cupsd;
    cupsd.removeJobs();
    TempDir dir;
    const std::string bytes("\x1bJ\n\x00\xff\r\n end", 10);
    writeFile(dir.file("job.bin"), bytes);

    printRaw(cupsd, dir.file("job.bin"), "Confidential Data");

    auto jobs = cupsd.waitForJobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].data, bytes);
    EXPECT_EQ(jobs[0].title, "Confidential Data");
    EXPECT_EQ(jobs[0].contentType, "application/vnd.cups-raw");
    EXPECT_EQ(reachableByOthers(cupsd.jobsDir()), std::vector<std::string>{});
    EXPECT_THAT(cupsd.listJobs("completed"), Contains(Field(&QueuedJob::id, jobs[0].id)));
}

TEST(PrivateCupsd, KeepsNoDocumentInItsSpool) {
    PrivateCupsd cupsd;
    TempDir dir;
    writeFile(dir.file("job.bin"), "123456");
    printRaw(cupsd, dir.file("job.bin"), "spool check");
    ASSERT_FALSE(cupsd.waitForJobs(1).empty());
    // Document files are spool/d<job>-<n> (control files c<job> stay); the
    // scheduler removes them once the backend has finished.
    std::string documents;
    for (int i = 0; i < 250; ++i) {
        documents = runProcess({"sh", "-c", "ls \"$VL_CUPSD_STATE_DIR/server/spool\" | grep '^d' || true"}).out;
        if (documents.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(documents, "");
}

TEST(PrivateCupsd, ComesBackAfterAStopWithAnEmptyJobFolder) {
    PrivateCupsd cupsd;
    cupsd.stop();
    EXPECT_FALSE(cupsd.running());
    cupsd.start();
    EXPECT_TRUE(cupsd.jobs().empty());
    EXPECT_THAT(cupsd.queues(), ElementsAre(Field(&QueueState::name, PrivateCupsd::kQueue)));
}

// Every new scheduler numbers its jobs from 1 again (as each start of
// scripts/run.sh makes one): the second scheduler's job 1 must not replace
// the first one's, whose file is the only copy of what was printed.
TEST(PrivateCupsd, ARestartedSchedulerKeepsTheJobsOfTheOneBefore) {
    char base[] = "/tmp/vl-cupsd-restart.XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string state = std::string(base) + "/s", jobsDir = std::string(base) + "/jobs";
    const std::string script = std::getenv("VL_CUPSD_SCRIPT");
    TempDir dir;
    for (const std::string text : {"first server's job", "second server's job"}) {
        const ProcessResult started = runProcess({script, "start", state, jobsDir});
        ASSERT_EQ(started.exitCode, 0) << started.err;
        writeFile(dir.file("job.bin"), text);
        ProcessOptions options;
        options.env["CUPS_SERVER"] = state + "/socket";
        EXPECT_EQ(runProcess({"lp", "-d", PrivateCupsd::kQueue, "-o", "raw", dir.file("job.bin")}, options).exitCode, 0);
        for (int i = 0; i < 500 && deliveredJobs(jobsDir).size() < (text[0] == 'f' ? 1u : 2u); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(runProcess({script, "stop", state}).exitCode, 0);
    }
    const std::vector<PrintedJob> jobs = deliveredJobs(jobsDir);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].id, jobs[1].id);  // both schedulers' first job
    EXPECT_EQ(jobs[0].data, "first server's job");
    EXPECT_EQ(jobs[1].data, "second server's job");
    std::filesystem::remove_all(base);
}

// The operator's session may be in another language, in which the CUPS
// tools word their answers too: the start must still see its scheduler
// answer rather than stop it and fail.
TEST(PrivateCupsd, StartsWhateverLanguageItsCallerSpeaks) {
    const std::string script = std::getenv("VL_CUPSD_SCRIPT");
    for (const char *language : {"ru_RU.UTF-8", "de_DE.UTF-8"}) {
        SCOPED_TRACE(language);
        char base[] = "/tmp/vl-cupsd-lang.XXXXXX";
        ASSERT_NE(mkdtemp(base), nullptr);
        const std::string state = std::string(base) + "/s";
        ProcessOptions options;
        options.env["LANG"] = language;
        options.unsetEnv = {"LC_ALL", "LC_MESSAGES"};
        const ProcessResult started = runProcess({script, "start", state, std::string(base) + "/jobs"}, options);
        EXPECT_EQ(started.exitCode, 0) << started.err;
        EXPECT_EQ(started.out, "CUPS_SERVER=" + state + "/socket\n");
        EXPECT_EQ(runProcess({script, "stop", state}).exitCode, 0);
        std::filesystem::remove_all(base);
    }
}
