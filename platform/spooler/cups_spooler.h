#pragma once
// The spooler over a CUPS scheduler (libcups). A printer is a CUPS
// destination on the scheduler cupsServer() names when it is opened; a
// document is one CUPS job whose single raw document streams while it is
// written and is complete, and so printable, at EndDocPrinter; a document
// without a byte is dropped there, as the scheduler takes none. Page calls
// only count: CUPS has no page boundaries in a raw document.
//
// Scheduler answers become the codes callers test: an unknown printer
// ERROR_INVALID_PRINTER_NAME, no scheduler (or one that went away)
// RPC_S_SERVER_UNAVAILABLE, a refusal (not accepting jobs, forbidden)
// ERROR_ACCESS_DENIED.
#include "platform/spooler/job_spooler.h"

namespace spooler {

class CupsSpooler : public JobSpooler {
public:
    ~CupsSpooler() override;

    // The Windows code for a libcups status (cupsLastError()).
    static DWORD errorFromIppStatus(int ippStatus);

protected:
    DWORD openQueue(const std::string &printerName, DWORD desiredAccess, std::unique_ptr<SpoolQueue> &queue) override;
    DWORD startJob(SpoolQueue &queue, const std::string &documentName, const std::string &datatype,
                   DWORD &jobId) override;
    DWORD write(SpoolQueue &queue, const char *data, std::size_t size) override;
    DWORD finishJob(SpoolQueue &queue) override;
    void cancelJob(SpoolQueue &queue) override;
};

}  // namespace spooler
