/*
 * Drives a private CUPS scheduler for tests and reads back what its queue delivered. The
 * constructor takes the server, folders and script from the environment; stop() and start() run
 * the script, while questions to the scheduler go through ask() and the readers of the IPP client.
 * Delivered jobs are not asked for over IPP: they are parsed from the jobs folder on each call, so
 * no result is cached between calls.
 */
#include "testing/cups/private_cupsd.h"

#include "testing/process.h"
#include "testing/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <utility>
#include <stdexcept>
#include <thread>

namespace vltest {

namespace {

std::string requiredEnv(const char *name) {
    const char *value = std::getenv(name);
    if (!value || !*value)
        throw std::runtime_error(std::string(name) +
                                 " is not set: register the test with vl_use_private_cupsd()");
    return value;
}

// A delivered job's file name, "<yyyymmdd>-<hhmmss>-job-<id>[-<n>].data".
struct JobFile {
    std::string stem;  // the name without ".data"
    int id = 0;        // 0: not a job's file
    int repeat = 1;    // the n of a name taken already in the same second
};

// A name of any other form gives the default JobFile, whose id 0 tells the caller to skip it. A
// name ending in "-job-17-2.data" gives id 17 and repeat 2; the third group holds "-2", hence the
// substr(1). Without that suffix repeat is 1.
JobFile jobFileOf(const std::filesystem::path &file) {
    static const std::regex name(R"((\d{8}-\d{6}-job-(\d+)(-\d+)?)\.data)");
    std::smatch match;
    const std::string text = file.filename().string();
    if (!std::regex_match(text, match, name)) return {};
    return {match[1].str(), std::stoi(match[2].str()), match[3].matched ? std::stoi(match[3].str().substr(1)) : 1};
}

std::string octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

}  // namespace

PrivateCupsd::PrivateCupsd()
    : server_(requiredEnv("CUPS_SERVER")),
      stateDir_(requiredEnv("VL_CUPSD_STATE_DIR")),
      jobsDir_(requiredEnv("VL_CUPSD_JOBS_DIR")),
      script_(requiredEnv("VL_CUPSD_SCRIPT")) {}

std::vector<PrintedJob> PrivateCupsd::jobs() const { return deliveredJobs(jobsDir_); }

std::vector<PrintedJob> deliveredJobs(const std::string &jobsDir) {
    std::vector<std::pair<JobFile, PrintedJob>> found;
    // With an error code, a folder that cannot be opened yields no entries instead of an
    // exception, so the answer is an empty list.
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(jobsDir, ec)) {
        const JobFile file = jobFileOf(entry.path());
        // The backend writes plain files only; a link is something planted.
        if (file.id == 0 || entry.is_symlink() || !entry.is_regular_file()) continue;
        PrintedJob job;
        job.id = file.id;
        job.data = readFile(entry.path().string());
        // The backend moves the description into place before the data.
        const std::string meta = readFile(jobsDir + "/" + file.stem + ".meta");
        // The first line is the title and the rest the content type, less one final newline.
        // Without a newline the whole text is the title and the content type stays empty.
        const auto lineEnd = meta.find('\n');
        job.title = meta.substr(0, lineEnd);
        if (lineEnd != std::string::npos) {
            job.contentType = meta.substr(lineEnd + 1);
            if (!job.contentType.empty() && job.contentType.back() == '\n') job.contentType.pop_back();
        }
        found.emplace_back(file, std::move(job));
    }
    // By time of delivery; within one second a name taken already comes
    // after the one that took it, and one scheduler's jobs by their ids.
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
        // The first 15 characters are the date, a hyphen and the time (8 + 1 + 6). They are digits
        // of fixed width, so comparing them as text compares the times.
        const std::string timeA = a.first.stem.substr(0, 15), timeB = b.first.stem.substr(0, 15);
        if (timeA != timeB) return timeA < timeB;
        return a.first.repeat != b.first.repeat ? a.first.repeat < b.first.repeat : a.first.id < b.first.id;
    });
    std::vector<PrintedJob> jobs;
    for (auto &[file, job] : found) jobs.push_back(std::move(job));
    return jobs;
}

std::vector<std::string> reachableByOthers(const std::string &jobsDir) {
    std::vector<std::string> found;
    const auto check = [&found](const std::string &path) {
        struct stat st {};
        // lstat looks at a link itself, not at its target, so a planted link is judged by its own
        // owner and mode. Mode 0640 & 077 leaves 040 and is reported; 0600 leaves 0 and passes if
        // the owner matches.
        if (::lstat(path.c_str(), &st) != 0)
            found.push_back(path + ": cannot be examined");
        else if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
            found.push_back(path + ": owner " + std::to_string(st.st_uid) + ", mode " + octal(st.st_mode & 07777));
    };
    check(jobsDir);
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(jobsDir, ec)) check(entry.path().string());
    return found;
}

std::vector<PrintedJob> PrivateCupsd::waitForJobs(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto found = jobs();
        // The folder is read before the clock is checked, so even a zero time-out looks once. More
        // than count jobs may come back, since all those found are returned.
        if (found.size() >= count || std::chrono::steady_clock::now() >= deadline) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Matching on the name's middle takes a job's ".meta" file along with its ".data" file. Other
// entries stay, and a failed removal is not reported.
void PrivateCupsd::removeJobs() const {
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(jobsDir_, ec)) {
        const std::string name = entry.path().filename().string();
        // ".job-" too: a backend's temporary names, under which a test plants
        // links; left behind, a repeated run would count them as its own.
        if (name.find("-job-") != std::string::npos || name.rfind(".job-", 0) == 0)
            std::filesystem::remove(entry.path(), ec);
    }
}

void PrivateCupsd::stop() const {
    auto r = runProcess({script_, "stop", stateDir_});
    if (r.exitCode != 0) throw std::runtime_error("stopping the private cupsd failed: " + r.err);
}

void PrivateCupsd::start() const {
    auto r = runProcess({script_, "start", stateDir_, jobsDir_});
    if (r.exitCode != 0) throw std::runtime_error("starting the private cupsd failed: " + r.err);
}

// Hands back the exit status unjudged: running() takes a failure as its answer, while the other
// callers throw on it themselves.
ProcessResult PrivateCupsd::ask(const std::vector<std::string> &argv, const std::string &input) const {
    ProcessOptions options;
    options.env["CUPS_SERVER"] = server_;
    options.input = input;
    return runProcess(argv, options);
}

// argv must not be empty, as its first element names the tool in the error.
std::string PrivateCupsd::runTool(const std::vector<std::string> &argv) const {
    auto r = ask(argv);
    if (r.exitCode != 0) throw std::runtime_error(argv.front() + " failed: " + r.err);
    return r.out;
}

// The text travels as the client's standard input, and the id is read from its output.
int PrivateCupsd::print(const std::string &text, const std::string &title, bool held) const {
    return printedJobId(ask(ippPrintCommand(kQueue, title, held), text));
}

std::vector<QueuedJob> PrivateCupsd::listJobs(const std::string &which) const {
    return listedJobs(ask(ippJobsCommand(which)));
}

std::vector<QueueState> PrivateCupsd::queues() const { return listedQueues(ask(ippQueuesCommand())); }

bool PrivateCupsd::running() const { return ask(ippConnectsCommand()).exitCode == 0; }

}  // namespace vltest
