/*
 * Builds argument lists for the IPP client and turns what the finished process printed into ids
 * and records. Nothing here runs a process: a caller runs the list and hands the ProcessResult to
 * the matching reader, which checks the exit status before it looks at the output.
 */
#include "testing/cups/ipp_client.h"

#include <sstream>
#include <stdexcept>

namespace vltest {

namespace {

// Returns the very object it was given, so a reader can go straight on to .out; the reference is
// good only as long as the caller's result lives.
const ProcessResult &succeeded(const ProcessResult &r, const char *what) {
    if (r.exitCode != 0)
        throw std::runtime_error(std::string(what) + " failed (status " + std::to_string(r.exitCode) + "): " + r.err);
    return r;
}

// The tab-separated fields of each line (the client shows a tab in a value
// as '?', so none holds one).
std::vector<std::vector<std::string>> rows(const std::string &text, std::size_t fields, const char *what) {
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> row;
        for (std::size_t from = 0;;) {
            const std::size_t tab = line.find('\t', from);
            // On the last field tab is npos, and npos - from still covers the rest of the line.
            // Empty fields are kept, so "a\t\tb" gives "a", "", "b" and later columns stay in
            // place.
            row.push_back(line.substr(from, tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        if (row.size() != fields) throw std::runtime_error(std::string(what) + ": unreadable line " + line);
        out.push_back(std::move(row));
    }
    return out;
}

int number(const std::string &text, const char *what) {
    std::size_t end = 0;
    const int value = text.empty() ? 0 : std::stoi(text, &end);
    // stoi stops at the first character that is no digit, so "12x" gives 12 with end at 2 of 3 and
    // is refused here.
    if (text.empty() || end != text.size()) throw std::runtime_error(std::string(what) + ": not a number: " + text);
    return value;
}

}  // namespace

std::vector<std::string> ippPrintCommand(const std::string &queue, const std::string &title, bool held) {
    std::vector<std::string> argv{VL_IPP_CLIENT, "print", queue, title};
    if (held) argv.push_back("hold");
    return argv;
}

std::vector<std::string> ippJobsCommand(const std::string &which) { return {VL_IPP_CLIENT, "jobs", which}; }
std::vector<std::string> ippQueuesCommand() { return {VL_IPP_CLIENT, "queues"}; }
std::vector<std::string> ippConnectsCommand() { return {VL_IPP_CLIENT, "connects"}; }

int printedJobId(const ProcessResult &printed) {
    std::string id = succeeded(printed, "printing").out;
    // number() accepts no trailing characters, so "17\n" has to become "17" first.
    if (!id.empty() && id.back() == '\n') id.pop_back();
    return number(id, "printing");
}

std::vector<QueuedJob> listedJobs(const ProcessResult &listed) {
    std::vector<QueuedJob> jobs;
    for (auto &row : rows(succeeded(listed, "listing the jobs").out, 5, "listing the jobs"))
        jobs.push_back({number(row[0], "job id"), number(row[1], "job state"), row[2], row[3], row[4]});
    return jobs;
}

std::vector<QueueState> listedQueues(const ProcessResult &listed) {
    std::vector<QueueState> queues;
    for (auto &row : rows(succeeded(listed, "listing the queues").out, 5, "listing the queues"))
        queues.push_back({row[0], number(row[1], "queue state"), row[2] == "1", row[3], row[4]});
    return queues;
}

}  // namespace vltest
