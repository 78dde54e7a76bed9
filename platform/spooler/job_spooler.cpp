/*
 * Implements the printer calls as a state machine over hooks that a derived spooler supplies. Each
 * call first consults beforeCall without the lock, then takes mutex_, looks the handle up in
 * open_, checks the document and page flags and passes the work to a hook. A connection moves from
 * open to in a document to in a page and back, and calls out of that order are refused. Results
 * are reported through a last-error code kept per thread. Connections are owned here from
 * OpenPrinterW until ClosePrinter or the destructor.
 */
#include "platform/spooler/job_spooler.h"

#include <cctype>

namespace spooler {

namespace {

// Shared by all JobSpooler objects used on one thread, but not between threads, so another
// thread's failure cannot overwrite it.
thread_local DWORD threadLastError = ERROR_SUCCESS;

bool fail(DWORD code) {
    threadLastError = code;
    return false;
}

// For calls that return a job number, where 0 means failure.
DWORD failJob(DWORD code) {
    threadLastError = code;
    return 0;
}

// Also clears the code an earlier failure left on this thread.
bool succeed() {
    threadLastError = ERROR_SUCCESS;
    return true;
}

bool isRawDatatype(const WCHAR *datatype) {
    if (!datatype) return true;  // the printer's default, raw here
    const std::string name = utf8FromWide(datatype);
    // Length is checked first so the loop can index three bytes: "raw" and "Raw" pass, "TEXT" and
    // an empty name do not.
    if (name.size() != 3) return false;
    for (std::size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != "RAW"[i]) return false;
    return true;
}

// Writes one to four bytes by the size of c. For example U+20AC takes the three-byte branch and
// gives E2 82 AC. Surrogates must not arrive here; utf8FromWide replaces them beforehand.
void appendUtf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

const char *callName(SpoolerCall call) {
    switch (call) {
    case SpoolerCall::OpenPrinter: return "OpenPrinterW";
    case SpoolerCall::StartDoc: return "StartDocPrinterW";
    case SpoolerCall::StartPage: return "StartPagePrinter";
    case SpoolerCall::WritePrinter: return "WritePrinter";
    case SpoolerCall::EndPage: return "EndPagePrinter";
    case SpoolerCall::EndDoc: return "EndDocPrinter";
    case SpoolerCall::ClosePrinter: return "ClosePrinter";
    }
    // Reached only for a value that is none of the enumerators.
    return "?";
}

std::string utf8FromWide(const WCHAR *text) {
    std::string out;
    // Null and empty text give the same result, so callers need to test only for an empty string.
    if (!text) return out;
    for (const WCHAR *p = text; *p; ++p) {
        char32_t c = *p;
        // Reading p[1] stays within the text: *p is not the terminator, so p[1] is at worst the
        // terminator, which fails the range test. The pair D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Half of a pair on its own has no valid UTF-8 form, so it becomes the replacement
            // character.
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    return out;
}

// Incomplete for the callers: a HANDLE is only passed back.
struct PrinterConnection {
    std::unique_ptr<SpoolQueue> queue;
    bool inDocument = false;
    // Set only while inDocument is set; EndDocPrinter clears both.
    bool inPage = false;
};

JobSpooler::JobSpooler() = default;

JobSpooler::~JobSpooler() {
    // Unfinished jobs are not cancelled through cancelJob here: the derived spooler is already
    // destroyed, so its hooks can no longer be reached. Deleting a connection still destroys its
    // queue.
    for (HANDLE printer : open_) delete printer;
}

void JobSpooler::setLastError(DWORD code) { threadLastError = code; }

DWORD JobSpooler::GetLastError() { return threadLastError; }

// Needs mutex_ held. The handle is compared with the set before it is dereferenced, so an unknown
// pointer is refused without being read. On null the last error is already set, and callers just
// return.
PrinterConnection *JobSpooler::find(HANDLE handle) {
    if (open_.count(handle) == 0) {
        setLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return handle;
}

PrinterConnection *JobSpooler::findInDocument(HANDLE handle) {
    PrinterConnection *printer = find(handle);
    if (printer && !printer->inDocument) {
        setLastError(ERROR_SPL_NO_STARTDOC);
        return nullptr;
    }
    return printer;
}

std::size_t JobSpooler::openPrinterCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_.size();
}

bool JobSpooler::OpenPrinterW(const WCHAR *printerName, HANDLE *printer, const PRINTER_DEFAULTSW *defaults) {
    // Cleared before anything can fail, so a failed open leaves a null handle.
    if (printer) *printer = nullptr;
    if (DWORD error = beforeCall(SpoolerCall::OpenPrinter)) return fail(error);
    if (!printer) return fail(ERROR_INVALID_PARAMETER);
    const std::string name = utf8FromWide(printerName);
    if (name.empty()) return fail(ERROR_INVALID_PRINTER_NAME);
    std::lock_guard<std::mutex> lock(mutex_);
    auto record = std::make_unique<PrinterConnection>();
    // On failure the record is destroyed with its queue and nothing enters open_.
    if (DWORD error = openQueue(name, defaults ? defaults->DesiredAccess : 0, record->queue)) return fail(error);
    *printer = record.release();
    open_.insert(*printer);
    return succeed();
}

DWORD JobSpooler::StartDocPrinterW(HANDLE handle, DWORD level, const DOC_INFO_1W *docInfo) {
    if (DWORD error = beforeCall(SpoolerCall::StartDoc)) return failJob(error);
    std::lock_guard<std::mutex> lock(mutex_);
    PrinterConnection *printer = find(handle);
    if (!printer) return 0;
    if (level != 1) return failJob(ERROR_INVALID_LEVEL);
    if (!docInfo) return failJob(ERROR_INVALID_PARAMETER);
    // One document at a time for each connection; the current one must end first.
    if (printer->inDocument) return failJob(ERROR_INVALID_PRINTER_STATE);
    if (docInfo->pOutputFile) return failJob(ERROR_NOT_SUPPORTED);
    if (!isRawDatatype(docInfo->pDatatype)) return failJob(ERROR_INVALID_DATATYPE);
    DWORD jobId = 0;
    if (DWORD error =
            startJob(*printer->queue, utf8FromWide(docInfo->pDocName), utf8FromWide(docInfo->pDatatype), jobId))
        return failJob(error);
    // Set only once the job exists, so ClosePrinter does not cancel a job that never started.
    printer->inDocument = true;
    succeed();
    return jobId;
}

bool JobSpooler::StartPagePrinter(HANDLE handle) {
    if (DWORD error = beforeCall(SpoolerCall::StartPage)) return fail(error);
    std::lock_guard<std::mutex> lock(mutex_);
    PrinterConnection *printer = findInDocument(handle);
    if (!printer) return false;
    if (printer->inPage) return fail(ERROR_INVALID_PRINTER_STATE);
    if (DWORD error = startPage(*printer->queue)) return fail(error);
    printer->inPage = true;
    return succeed();
}

bool JobSpooler::WritePrinter(HANDLE handle, const void *buffer, DWORD count, DWORD *written) {
    if (written) *written = 0;
    if (DWORD error = beforeCall(SpoolerCall::WritePrinter)) return fail(error);
    std::lock_guard<std::mutex> lock(mutex_);
    PrinterConnection *printer = findInDocument(handle);
    if (!printer) return false;
    // A null buffer is accepted for a count of zero, which then succeeds without calling the hook.
    if (!written || (!buffer && count > 0)) return fail(ERROR_INVALID_PARAMETER);
    if (count > 0) {
        if (DWORD error = write(*printer->queue, static_cast<const char *>(buffer), count)) return fail(error);
    }
    *written = count;
    return succeed();
}

bool JobSpooler::EndPagePrinter(HANDLE handle) {
    if (DWORD error = beforeCall(SpoolerCall::EndPage)) return fail(error);
    std::lock_guard<std::mutex> lock(mutex_);
    PrinterConnection *printer = findInDocument(handle);
    if (!printer) return false;
    if (!printer->inPage) return fail(ERROR_INVALID_PRINTER_STATE);
    // Cleared before the hook runs, so even if endPage fails the page is over and EndDocPrinter
    // will not end it again.
    printer->inPage = false;
    if (DWORD error = endPage(*printer->queue)) return fail(error);
    return succeed();
}

bool JobSpooler::EndDocPrinter(HANDLE handle) {
    if (DWORD error = beforeCall(SpoolerCall::EndDoc)) return fail(error);
    std::lock_guard<std::mutex> lock(mutex_);
    PrinterConnection *printer = findInDocument(handle);
    if (!printer) return false;
    // The document is over whether or not the steps below succeed; the connection can then start
    // another, and ClosePrinter will not cancel this one a second time.
    printer->inDocument = false;
    DWORD error = ERROR_SUCCESS;
    // A page left open is ended on the caller's behalf, so its end is recorded before the job
    // finishes.
    if (printer->inPage) {
        printer->inPage = false;
        error = endPage(*printer->queue);
    }
    // Skipped when ending the page failed; either error leads to cancelJob and is the one
    // reported.
    if (!error) error = finishJob(*printer->queue);
    if (error) {
        cancelJob(*printer->queue);
        return fail(error);
    }
    return succeed();
}

bool JobSpooler::ClosePrinter(HANDLE handle) {
    // A failure here leaves the handle open and still valid for another attempt.
    if (DWORD error = beforeCall(SpoolerCall::ClosePrinter)) return fail(error);
    std::lock_guard<std::mutex> lock(mutex_);
    PrinterConnection *printer = find(handle);
    if (!printer) return false;
    // Closing in the middle of a document discards it instead of finishing it.
    if (printer->inDocument) cancelJob(*printer->queue);
    // Removed from the set as well as deleted, since find() would otherwise accept a pointer to
    // freed memory.
    open_.erase(handle);
    delete printer;
    return succeed();
}

}  // namespace spooler
