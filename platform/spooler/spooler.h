#pragma once
// The print-spooler calls the envelope printing makes, as one interface.
// Names, records, access rights and error codes keep the values the calls
// have on the workstation's original platform, so the printing code reads
// the same here. Strings are UTF-16, as the wide calls take them.
#include <cstdint>

namespace spooler {

using DWORD = std::uint32_t;
using WCHAR = char16_t;

// An open printer; null stands for a failed open.
struct PrinterConnection;
using HANDLE = PrinterConnection *;

inline constexpr DWORD PRINTER_ACCESS_USE = 0x00000008;

struct PRINTER_DEFAULTSW {
    const WCHAR *pDatatype;
    void *pDevMode;
    DWORD DesiredAccess;
};

// Level 1 document information.
struct DOC_INFO_1W {
    const WCHAR *pDocName;
    const WCHAR *pOutputFile;  // null: print, not to a file
    const WCHAR *pDatatype;    // null or "RAW": the bytes go to the printer unchanged
};

// Last-error values the calls set.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;  // the scheduler refuses the printer or the job
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INVALID_LEVEL = 124;
inline constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;  // no scheduler, or it went away
inline constexpr DWORD ERROR_INVALID_PRINTER_NAME = 1801;
inline constexpr DWORD ERROR_INVALID_DATATYPE = 1804;
inline constexpr DWORD ERROR_INVALID_PRINTER_STATE = 1906;
inline constexpr DWORD ERROR_SPL_NO_STARTDOC = 3003;

// One machine's print spooler. Every call behaves as its namesake: it
// reports failure through its return value (false, or 0 for the job id) and
// the reason through GetLastError of the calling thread. A job becomes
// printable only at EndDocPrinter; closing a printer whose document was
// not ended drops that document.
class PrintSpooler {
public:
    virtual ~PrintSpooler() = default;

    virtual bool OpenPrinterW(const WCHAR *printerName, HANDLE *printer, const PRINTER_DEFAULTSW *defaults) = 0;
    // Returns the job id, 0 on failure. Only level 1 exists.
    virtual DWORD StartDocPrinterW(HANDLE printer, DWORD level, const DOC_INFO_1W *docInfo) = 0;
    virtual bool StartPagePrinter(HANDLE printer) = 0;
    // Succeeds only when all `count` bytes were taken; *written then is `count`.
    virtual bool WritePrinter(HANDLE printer, const void *buffer, DWORD count, DWORD *written) = 0;
    virtual bool EndPagePrinter(HANDLE printer) = 0;
    virtual bool EndDocPrinter(HANDLE printer) = 0;
    virtual bool ClosePrinter(HANDLE printer) = 0;
    virtual DWORD GetLastError() = 0;
};

// The spooler the workstation prints through: the CUPS scheduler named by
// cupsServer() (CUPS_SERVER, or the machine's), unless replaced.
PrintSpooler &defaultSpooler();
// Replaces the process-wide spooler (tests do); null brings back CUPS. The
// spooler must outlive its use; replace it only while nothing prints.
void setDefaultSpooler(PrintSpooler *replacement);

}  // namespace spooler
