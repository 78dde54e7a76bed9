/*
 * Stands in for a real print system by gathering each queue's document in memory between startJob
 * and finishJob. A finished document goes through store(), which optionally writes it to a folder
 * and then adds it to the shared list. beforeCall logs each call and may inject a failure before
 * any work is done. This class's mutex covers the log, failures, job numbers and finished
 * documents; a queue's unfinished document relies on the lock JobSpooler holds around the hooks.
 */
#include "platform/spooler/file_spooler.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace spooler {

namespace {

struct FileQueue : SpoolQueue {
    std::string printer;
    DWORD access = 0;
    SpooledDocument document;
};

// Whole or not at all: a reader of the folder never sees half a document.
void writeAtomically(const std::string &path, const std::string &data) {
    // The temporary file sits in the same folder, so the rename stays within one file system and
    // replaces the target in a single step.
    const std::string part = path + ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + part);
    std::size_t done = 0;
    while (done < data.size()) {
        // write() may take fewer bytes than offered, so each pass goes on from done.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so the final name is not given to data that failed to reach the
    // disk.
    const bool complete = done == data.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!complete || ::rename(part.c_str(), path.c_str()) != 0) {
        ::unlink(part.c_str());
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace

std::string SpooledDocument::page(std::size_t index) const {
    // at() throws std::out_of_range for a page that does not exist. With "abc" and "de" written on
    // two pages the ranges are [0,3) and [3,5), so page(1) is "de".
    const auto &[begin, end] = pages.at(index);
    return data.substr(begin, end - begin);
}

FileSpooler::FileSpooler(std::vector<std::string> printers, std::string folder)
    : printers_(std::move(printers)), folder_(std::move(folder)) {}

void FileSpooler::failCall(SpoolerCall call, DWORD error, unsigned passing) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A multimap, so several failures can wait for the same kind of call.
    failures_.emplace(call, Failure{error, passing});
}

std::vector<SpooledDocument> FileSpooler::documents() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return documents_;
}

std::vector<std::string> FileSpooler::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

DWORD FileSpooler::beforeCall(SpoolerCall call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(callName(call));
    DWORD error = ERROR_SUCCESS;
    auto [first, last] = failures_.equal_range(call);
    // Each call counts down the waiting entries and fires at most one that has reached zero. With
    // passing = 2, two calls go through and the third fails. A second entry already at zero stays
    // for the next call.
    for (auto it = first; it != last;) {
        if (it->second.passing == 0 && error == ERROR_SUCCESS) {
            error = it->second.error;
            it = failures_.erase(it);
        } else {
            if (it->second.passing > 0) --it->second.passing;
            ++it;
        }
    }
    return error;
}

DWORD FileSpooler::openQueue(const std::string &printerName, DWORD desiredAccess, std::unique_ptr<SpoolQueue> &queue) {
    if (std::find(printers_.begin(), printers_.end(), printerName) == printers_.end())
        return ERROR_INVALID_PRINTER_NAME;
    auto file = std::make_unique<FileQueue>();
    file->printer = printerName;
    file->access = desiredAccess;
    queue = std::move(file);
    return ERROR_SUCCESS;
}

DWORD FileSpooler::startJob(SpoolQueue &queue, const std::string &documentName, const std::string &datatype,
                           DWORD &jobId) {
    auto &file = static_cast<FileQueue &>(queue);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Numbers start at 1, as StartDocPrinterW returns 0 for failure.
        jobId = nextJobId_++;
    }
    file.document = SpooledDocument{};
    file.document.jobId = jobId;
    file.document.printer = file.printer;
    file.document.access = file.access;
    file.document.name = documentName;
    file.document.datatype = datatype;
    return ERROR_SUCCESS;
}

DWORD FileSpooler::startPage(SpoolQueue &queue) {
    auto &document = static_cast<FileQueue &>(queue).document;
    // The page starts as an empty range at the current end of the data; endPage moves its end.
    document.pages.emplace_back(document.data.size(), document.data.size());
    return ERROR_SUCCESS;
}

DWORD FileSpooler::write(SpoolQueue &queue, const char *data, std::size_t size) {
    static_cast<FileQueue &>(queue).document.data.append(data, size);
    return ERROR_SUCCESS;
}

DWORD FileSpooler::endPage(SpoolQueue &queue) {
    auto &document = static_cast<FileQueue &>(queue).document;
    // back() needs a started page; JobSpooler calls this only while its inPage flag is set.
    document.pages.back().second = document.data.size();
    return ERROR_SUCCESS;
}

DWORD FileSpooler::finishJob(SpoolQueue &queue) {
    auto &file = static_cast<FileQueue &>(queue);
    try {
        store(file.document);
    } catch (const std::exception &) {
        // On failure the document is left in place, and EndDocPrinter then drops it through
        // cancelJob.
        return ERROR_GEN_FAILURE;
    }
    file.document = SpooledDocument{};
    return ERROR_SUCCESS;
}

void FileSpooler::cancelJob(SpoolQueue &queue) { static_cast<FileQueue &>(queue).document = SpooledDocument{}; }

void FileSpooler::store(const SpooledDocument &document) {
    // The file comes first, so a document that could not be written is not listed as finished, and
    // the lock is not held during disk access.
    if (!folder_.empty())
        writeAtomically(folder_ + "/document-" + std::to_string(document.jobId) + ".prn", document.data);
    std::lock_guard<std::mutex> lock(mutex_);
    documents_.push_back(document);
}

}  // namespace spooler
