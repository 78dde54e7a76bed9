#pragma once
// A spooler for tests: it knows a fixed set of printers, keeps every
// finished document in memory (its printer, the access it was opened with,
// its name, data type and page boundaries) and, given a folder, also writes each one there as
// "document-<job id>.prn". Any call can be made to fail with a chosen
// error, and every call is recorded in order.
#include "platform/spooler/job_spooler.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace spooler {

struct SpooledDocument {
    DWORD jobId = 0;
    std::string printer;
    DWORD access = 0;      // the DesiredAccess the printer was opened with, 0 without defaults
    std::string name;      // UTF-8
    std::string datatype;  // as given ("RAW", say); "" for none
    std::string data;      // every byte written, in order
    // [begin, end) of each page's bytes in `data`, in page order.
    std::vector<std::pair<std::size_t, std::size_t>> pages;

    std::string page(std::size_t index) const;
};

class FileSpooler : public JobSpooler {
public:
    // printers: the names OpenPrinterW accepts (compared exactly); others
    // give ERROR_INVALID_PRINTER_NAME. folder: empty, or where finished
    // documents are written.
    explicit FileSpooler(std::vector<std::string> printers, std::string folder = {});

    // The call fails once with `error` (and does nothing) after `passing`
    // further calls of that kind have gone through.
    void failCall(SpoolerCall call, DWORD error, unsigned passing = 0);

    // Finished documents, in the order they were finished.
    std::vector<SpooledDocument> documents() const;
    // Every call made, failed ones included, by name in call order.
    std::vector<std::string> calls() const;

protected:
    // Records the call; an injected failure's error.
    DWORD beforeCall(SpoolerCall call) override;
    DWORD openQueue(const std::string &printerName, DWORD desiredAccess, std::unique_ptr<SpoolQueue> &queue) override;
    DWORD startJob(SpoolQueue &queue, const std::string &documentName, const std::string &datatype,
                   DWORD &jobId) override;
    DWORD startPage(SpoolQueue &queue) override;
    DWORD write(SpoolQueue &queue, const char *data, std::size_t size) override;
    DWORD endPage(SpoolQueue &queue) override;
    DWORD finishJob(SpoolQueue &queue) override;
    void cancelJob(SpoolQueue &queue) override;

private:
    struct Failure {
        DWORD error;
        unsigned passing;
    };
    void store(const SpooledDocument &document);

    const std::vector<std::string> printers_;
    const std::string folder_;
    mutable std::mutex mutex_;  // guards what follows; never held across a JobSpooler call
    std::multimap<SpoolerCall, Failure> failures_;
    std::vector<std::string> calls_;
    std::vector<SpooledDocument> documents_;
    DWORD nextJobId_ = 1;
};

}  // namespace spooler
