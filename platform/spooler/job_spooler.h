#pragma once
// The bookkeeping every spooler shares: open printers, the document and page
// state of each, the checks of handles and arguments, and the thread's last
// error. A concrete spooler only says how a printer is found and where a
// document's bytes go, through the hooks below.
#include "platform/spooler/spooler.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace spooler {

enum class SpoolerCall {
    OpenPrinter,
    StartDoc,
    StartPage,
    WritePrinter,
    EndPage,
    EndDoc,
    ClosePrinter,
};

// The call's name: "OpenPrinterW", "StartDocPrinterW", ...
const char *callName(SpoolerCall call);

// A concrete spooler's state for one open printer.
struct SpoolQueue {
    virtual ~SpoolQueue() = default;
};

class JobSpooler : public PrintSpooler {
public:
    JobSpooler();
    // Printers still open are freed without their hooks (the concrete
    // spooler is gone by then): their queues' destructors drop what they hold.
    ~JobSpooler() override;

    bool OpenPrinterW(const WCHAR *printerName, HANDLE *printer, const PRINTER_DEFAULTSW *defaults) override;
    DWORD StartDocPrinterW(HANDLE printer, DWORD level, const DOC_INFO_1W *docInfo) override;
    bool StartPagePrinter(HANDLE printer) override;
    bool WritePrinter(HANDLE printer, const void *buffer, DWORD count, DWORD *written) override;
    bool EndPagePrinter(HANDLE printer) override;
    bool EndDocPrinter(HANDLE printer) override;
    bool ClosePrinter(HANDLE printer) override;
    DWORD GetLastError() override;

    std::size_t openPrinterCount() const;

protected:
    // Called first by every call, before any check: an error it returns
    // makes the call fail with it, having done nothing.
    virtual DWORD beforeCall(SpoolerCall) { return ERROR_SUCCESS; }

    // Each hook returns ERROR_SUCCESS or the error its call reports. Hooks
    // run one at a time (under the spooler's mutex) and only in a valid
    // order: a job is started on an open queue, written and finished or
    // cancelled, pages only inside a job.
    // desiredAccess: the defaults' DesiredAccess, 0 without defaults.
    virtual DWORD openQueue(const std::string &printerName, DWORD desiredAccess,
                            std::unique_ptr<SpoolQueue> &queue) = 0;
    // datatype: as the caller gave it ("" for none), a raw one by now.
    virtual DWORD startJob(SpoolQueue &queue, const std::string &documentName, const std::string &datatype,
                           DWORD &jobId) = 0;
    virtual DWORD startPage(SpoolQueue &) { return ERROR_SUCCESS; }
    virtual DWORD write(SpoolQueue &queue, const char *data, std::size_t size) = 0;
    virtual DWORD endPage(SpoolQueue &) { return ERROR_SUCCESS; }
    // The job is printable once this succeeds; when it fails the job is
    // cancelled next.
    virtual DWORD finishJob(SpoolQueue &queue) = 0;
    // Drops a job that was started and not finished; nothing of it prints.
    virtual void cancelJob(SpoolQueue &queue) = 0;

    // Sets the calling thread's last error, as every call does.
    static void setLastError(DWORD code);

private:
    // The open printer, or null (and ERROR_INVALID_HANDLE set) for a handle not open here.
    PrinterConnection *find(HANDLE handle);
    // The same for a printer with a document started (else ERROR_SPL_NO_STARTDOC).
    PrinterConnection *findInDocument(HANDLE handle);

    mutable std::mutex mutex_;
    std::set<HANDLE> open_;
};

// UTF-8 of a zero-terminated UTF-16 string (null gives ""); unpaired
// surrogates become U+FFFD.
std::string utf8FromWide(const WCHAR *text);

}  // namespace spooler
