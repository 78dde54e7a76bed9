#include "platform/spooler/job_spooler.h"

#include <cctype>

namespace spooler {

namespace {

thread_local DWORD threadLastError = ERROR_SUCCESS;

bool isRawDatatype(const WCHAR *datatype) {
    if (!datatype) return true;  // the printer's default, raw here
    const std::string name = utf8FromWide(datatype);
    if (name.size() != 3) return false;
    for (std::size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != "RAW"[i]) return false;
    return true;
}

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

std::string utf8FromWide(const WCHAR *text) {
    std::string out;
    if (!text) return out;
    for (const WCHAR *p = text; *p; ++p) {
        char32_t c = *p;
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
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
    bool inPage = false;
};

namespace {

bool fail(DWORD code) {
    threadLastError = code;
    return false;
}

DWORD failJob(DWORD code) {
    threadLastError = code;
    return 0;
}

}  // namespace

JobSpooler::JobSpooler() = default;

JobSpooler::~JobSpooler() {
    for (HANDLE printer : open_) delete printer;
}

void JobSpooler::setLastError(DWORD code) { threadLastError = code; }

DWORD JobSpooler::GetLastError() { return threadLastError; }

PrinterConnection *JobSpooler::find(HANDLE handle) {
    if (open_.count(handle) == 0) {
        setLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return handle;
}

std::size_t JobSpooler::openPrinterCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_.size();
}

bool JobSpooler::OpenPrinterW(const WCHAR *printerName, HANDLE *printer, const PRINTER_DEFAULTSW *) {
    if (!printer) return fail(ERROR_INVALID_PARAMETER);
    *printer = nullptr;
    const std::string name = utf8FromWide(printerName);
    if (name.empty()) return fail(ERROR_INVALID_PRINTER_NAME);
    std::lock_guard<std::mutex> lock(mutex_);
    auto record = std::make_unique<PrinterConnection>();
    if (DWORD error = openQueue(name, record->queue)) return fail(error);
    HANDLE handle = record.release();
    open_.insert(handle);
    *printer = handle;
    setLastError(ERROR_SUCCESS);
    return true;
}

DWORD JobSpooler::StartDocPrinterW(HANDLE handle, DWORD level, const DOC_INFO_1W *docInfo) {
    std::lock_guard<std::mutex> lock(mutex_);
    PrinterConnection *printer = find(handle);
    if (!printer) return 0;
    if (level != 1) return failJob(ERROR_INVALID_LEVEL);
    if (!docInfo) return failJob(ERROR_INVALID_PARAMETER);
    if (printer->inDocument) return failJob(ERROR_INVALID_PRINTER_STATE);
    if (docInfo->pOutputFile) return failJob(ERROR_NOT_SUPPORTED);
    if (!isRawDatatype(docInfo->pDatatype)) return failJob(ERROR_INVALID_DATATYPE);
    DWORD jobId = 0;
    if (DWORD error = startJob(*printer->queue, utf8FromWide(docInfo->pDocName), jobId)) return failJob(error);
    printer->inDocument = true;
    setLastError(ERROR_SUCCESS);
    return jobId;
}

bool JobSpooler::StartPagePrinter(HANDLE handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    PrinterConnection *printer = find(handle);
    if (!printer) return false;
    if (!printer->inDocument) return fail(ERROR_SPL_NO_STARTDOC);
    if (printer->inPage) return fail(ERROR_INVALID_PRINTER_STATE);
    if (DWORD error = startPage(*printer->queue)) return fail(error);
    printer->inPage = true;
    setLastError(ERROR_SUCCESS);
    return true;
}

bool JobSpooler::WritePrinter(HANDLE handle, const void *buffer, DWORD count, DWORD *written) {
    std::lock_guard<std::mutex> lock(mutex_);
    PrinterConnection *printer = find(handle);
    if (!printer) return false;
    if (!written || (!buffer && count > 0)) return fail(ERROR_INVALID_PARAMETER);
    *written = 0;
    if (!printer->inDocument) return fail(ERROR_SPL_NO_STARTDOC);
    if (count > 0) {
        if (DWORD error = write(*printer->queue, static_cast<const char *>(buffer), count)) return fail(error);
    }
    *written = count;
    setLastError(ERROR_SUCCESS);
    return true;
}

bool JobSpooler::EndPagePrinter(HANDLE handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    PrinterConnection *printer = find(handle);
    if (!printer) return false;
    if (!printer->inDocument) return fail(ERROR_SPL_NO_STARTDOC);
    if (!printer->inPage) return fail(ERROR_INVALID_PRINTER_STATE);
    printer->inPage = false;
    if (DWORD error = endPage(*printer->queue)) return fail(error);
    setLastError(ERROR_SUCCESS);
    return true;
}

bool JobSpooler::EndDocPrinter(HANDLE handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    PrinterConnection *printer = find(handle);
    if (!printer) return false;
    if (!printer->inDocument) return fail(ERROR_SPL_NO_STARTDOC);
    if (printer->inPage) {
        printer->inPage = false;
        if (DWORD error = endPage(*printer->queue)) {
            cancelJob(*printer->queue);
            printer->inDocument = false;
            return fail(error);
        }
    }
    printer->inDocument = false;
    if (DWORD error = finishJob(*printer->queue)) {
        cancelJob(*printer->queue);
        return fail(error);
    }
    setLastError(ERROR_SUCCESS);
    return true;
}

bool JobSpooler::ClosePrinter(HANDLE handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    PrinterConnection *printer = find(handle);
    if (!printer) return false;
    if (printer->inDocument) cancelJob(*printer->queue);
    open_.erase(handle);
    delete printer;
    setLastError(ERROR_SUCCESS);
    return true;
}

}  // namespace spooler
