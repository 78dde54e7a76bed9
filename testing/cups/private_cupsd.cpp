#include "testing/cups/private_cupsd.h"

#include "testing/process.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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

// "job-12.data" -> 12; 0 for anything else.
int jobIdOf(const std::filesystem::path &file) {
    const std::string name = file.filename().string();
    const std::string prefix = "job-", suffix = ".data";
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stoi(digits);
}

}  // namespace

PrivateCupsd::PrivateCupsd()
    : server_(requiredEnv("CUPS_SERVER")),
      stateDir_(requiredEnv("VL_CUPSD_STATE_DIR")),
      jobsDir_(requiredEnv("VL_CUPSD_JOBS_DIR")),
      script_(requiredEnv("VL_CUPSD_SCRIPT")) {}

std::vector<PrintedJob> PrivateCupsd::jobs() const {
    std::vector<PrintedJob> found;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(jobsDir_, ec)) {
        const int id = jobIdOf(entry.path());
        if (id == 0) continue;
        PrintedJob job;
        job.id = id;
        job.data = readFile(entry.path().string());
        // The backend moves the description into place before the data.
        const std::string meta = readFile(jobsDir_ + "/job-" + std::to_string(id) + ".meta");
        const auto lineEnd = meta.find('\n');
        job.title = meta.substr(0, lineEnd);
        if (lineEnd != std::string::npos) {
            job.contentType = meta.substr(lineEnd + 1);
            if (!job.contentType.empty() && job.contentType.back() == '\n') job.contentType.pop_back();
        }
        found.push_back(std::move(job));
    }
    std::sort(found.begin(), found.end(), [](const PrintedJob &a, const PrintedJob &b) { return a.id < b.id; });
    return found;
}

std::vector<PrintedJob> PrivateCupsd::waitForJobs(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto found = jobs();
        if (found.size() >= count || std::chrono::steady_clock::now() >= deadline) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void PrivateCupsd::removeJobs() const {
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(jobsDir_, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("job-", 0) == 0) std::filesystem::remove(entry.path(), ec);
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

std::string PrivateCupsd::runTool(const std::vector<std::string> &argv) const {
    ProcessOptions options;
    options.env["CUPS_SERVER"] = server_;
    auto r = runProcess(argv, options);
    if (r.exitCode != 0) throw std::runtime_error(argv.front() + " failed: " + r.err);
    return r.out;
}

}  // namespace vltest
