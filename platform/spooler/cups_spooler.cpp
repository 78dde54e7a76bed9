#include "platform/spooler/cups_spooler.h"

#include <cups/cups.h>

namespace spooler {

namespace {

constexpr int kConnectTimeoutMs = 30000;

struct CupsQueue : SpoolQueue {
    ~CupsQueue() override {
        if (http) httpClose(http);
    }
    http_t *http = nullptr;
    std::string destination;
    int job = 0;
    std::size_t written = 0;  // bytes of the job's document so far
};

http_t *connectToScheduler() {
    return httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectTimeoutMs,
                        nullptr);
}

DWORD lastCupsError() { return CupsSpooler::errorFromIppStatus(cupsLastError()); }

}  // namespace

CupsSpooler::~CupsSpooler() = default;

DWORD CupsSpooler::errorFromIppStatus(int ippStatus) {
    switch (static_cast<ipp_status_t>(ippStatus)) {
    case IPP_STATUS_ERROR_NOT_FOUND:
        return ERROR_INVALID_PRINTER_NAME;
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_NOT_POSSIBLE:
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
    case IPP_STATUS_ERROR_ACCOUNT_CLOSED:
    case IPP_STATUS_ERROR_ACCOUNT_LIMIT_REACHED:
    case IPP_STATUS_ERROR_ACCOUNT_AUTHORIZATION_FAILED:
        return ERROR_ACCESS_DENIED;
    case IPP_STATUS_ERROR_BAD_REQUEST:
    case IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES:
    case IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED:
        return ERROR_INVALID_PARAMETER;
    default:
        // libcups reports a lost or refused connection as an internal or
        // service-unavailable error.
        return ippStatus >= IPP_STATUS_ERROR_INTERNAL ? RPC_S_SERVER_UNAVAILABLE : ERROR_GEN_FAILURE;
    }
}

DWORD CupsSpooler::openQueue(const std::string &printerName, DWORD, std::unique_ptr<SpoolQueue> &queue) {
    auto cups = std::make_unique<CupsQueue>();
    cups->http = connectToScheduler();
    if (!cups->http) return RPC_S_SERVER_UNAVAILABLE;
    cups_dest_t *dest = cupsGetNamedDest(cups->http, printerName.c_str(), nullptr);
    if (!dest) {
        // A scheduler that answered has no such printer (or refused to say).
        const DWORD error = lastCupsError();
        return error == RPC_S_SERVER_UNAVAILABLE || error == ERROR_ACCESS_DENIED ? error : ERROR_INVALID_PRINTER_NAME;
    }
    cups->destination = dest->name;
    cupsFreeDests(1, dest);
    queue = std::move(cups);
    return ERROR_SUCCESS;
}

DWORD CupsSpooler::startJob(SpoolQueue &queue, const std::string &documentName, const std::string &, DWORD &jobId) {
    auto &cups = static_cast<CupsQueue &>(queue);
    const int job = cupsCreateJob(cups.http, cups.destination.c_str(), documentName.c_str(), 0, nullptr);
    if (job <= 0) return lastCupsError();
    if (cupsStartDocument(cups.http, cups.destination.c_str(), job, documentName.c_str(), CUPS_FORMAT_RAW, 1) !=
        HTTP_STATUS_CONTINUE) {
        const DWORD error = lastCupsError();
        cups.job = job;
        cancelJob(queue);
        return error;
    }
    cups.job = job;
    cups.written = 0;
    jobId = static_cast<DWORD>(job);
    return ERROR_SUCCESS;
}

DWORD CupsSpooler::write(SpoolQueue &queue, const char *data, std::size_t size) {
    auto &cups = static_cast<CupsQueue &>(queue);
    if (cupsWriteRequestData(cups.http, data, size) != HTTP_STATUS_CONTINUE) return lastCupsError();
    cups.written += size;
    return ERROR_SUCCESS;
}

DWORD CupsSpooler::finishJob(SpoolQueue &queue) {
    auto &cups = static_cast<CupsQueue &>(queue);
    // The scheduler refuses a document without data (bad request). An empty
    // job prints nothing anywhere: drop it and end as any spooler would.
    if (cups.written == 0) {
        cancelJob(queue);
        return ERROR_SUCCESS;
    }
    // The document, and with it the job, is complete only when the scheduler
    // has taken its end: a failure here means nothing is printed.
    if (cupsFinishDocument(cups.http, cups.destination.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE)
        return lastCupsError();
    cups.job = 0;
    return ERROR_SUCCESS;
}

void CupsSpooler::cancelJob(SpoolQueue &queue) {
    auto &cups = static_cast<CupsQueue &>(queue);
    if (cups.job <= 0) return;
    // The connection may be in the middle of the document's request: drop
    // it, and cancel over a fresh one so the part sent never prints.
    httpClose(cups.http);
    cups.http = connectToScheduler();
    if (cups.http) cupsCancelJob2(cups.http, cups.destination.c_str(), cups.job, 0);
    cups.job = 0;
}

}  // namespace spooler
