#include "services/raw_print.h"

#include "platform/spooler/spooler.h"
#include "services/exceptions.h"
#include "services/secure_wipe.h"

#include <QByteArray>
#include <QTextCodec>

#include <cstdlib>
#include <optional>
#include <string>

using namespace spooler;

namespace {

const WCHAR kDocumentName[] = u"Confidential Data";
const WCHAR kRawDatatype[] = u"RAW";

PrintException callFailed(const char *call, DWORD code) {
    return PrintException(std::string(call) + " failed: " + std::to_string(code));
}

// ESC J n feeds the paper forward by n steps, ESC j n backward. Written as
// raw bytes: encoding them with the page's codec would turn n = 26, 28, 127
// and n >= 128 into other bytes in IBM866, and into several in UTF-8.
QByteArray correctionPrefix(std::int16_t correctionSize) {
    QByteArray prefix(3, '\0');
    prefix[0] = '\x1b';
    prefix[1] = correctionSize >= 0 ? 'J' : 'j';
    prefix[2] = static_cast<char>(std::abs(static_cast<int>(correctionSize)) % 256);
    return prefix;
}

class PageWriter {
public:
    PageWriter(PrintSpooler &spooler, HANDLE printer, const QTextCodec &codec)
        : spooler_(spooler), printer_(printer), codec_(codec) {}

    // Steps of one page; the page is ended whatever happened.
    std::optional<PrintException> print(const QString &page, bool correctionEnabled, unsigned &counter,
                                        int envelopesPerCorrection, std::int16_t correctionSize) {
        ++counter;
        std::optional<PrintException> failure;
        if (!spooler_.StartPagePrinter(printer_)) {
            failure = callFailed("StartPagePrinter", spooler_.GetLastError());
        } else {
            QByteArray bytes;
            if (correctionEnabled && static_cast<int>(counter) >= envelopesPerCorrection) {
                counter = 0;
                bytes = correctionPrefix(correctionSize);
            }
            QByteArray encoded = codec_.fromUnicode(page);
            bytes.append(encoded);
            wipe(encoded);
            DWORD written = 0;
            if (!spooler_.WritePrinter(printer_, bytes.constData(), static_cast<DWORD>(bytes.size()), &written))
                failure = callFailed("WritePrinter", spooler_.GetLastError());
            wipe(bytes);
        }
        // A page the spooler could not end may not print: report it.
        if (!spooler_.EndPagePrinter(printer_) && !failure)
            failure = callFailed("EndPagePrinter", spooler_.GetLastError());
        return failure;
    }

private:
    PrintSpooler &spooler_;
    HANDLE printer_;
    const QTextCodec &codec_;
};

}  // namespace

void rawPrint(const QString &printerName, const QTextCodec &codec, QStringList &pages, bool correctionEnabled,
              unsigned &counter, int envelopesPerCorrection, std::int16_t correctionSize) {
    WipeOnExit wipeAtEnd(pages);
    PrintSpooler &spooler = defaultSpooler();

    const std::u16string name = printerName.toStdU16String();
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    HANDLE printer = nullptr;
    if (!spooler.OpenPrinterW(name.c_str(), &printer, &defaults))
        throw callFailed("OpenPrinterW", spooler.GetLastError());

    std::optional<PrintException> failure;
    const DOC_INFO_1W document{kDocumentName, nullptr, kRawDatatype};
    if (spooler.StartDocPrinterW(printer, 1, &document) == 0) {
        failure = callFailed("StartDocPrinterW", spooler.GetLastError());
    } else {
        PageWriter writer(spooler, printer, codec);
        for (const QString &page : pages) {
            failure = writer.print(page, correctionEnabled, counter, envelopesPerCorrection, correctionSize);
            if (failure) break;
        }
        // The job is committed here: a failure means nothing of it prints.
        if (!spooler.EndDocPrinter(printer) && !failure)
            failure = callFailed("EndDocPrinter", spooler.GetLastError());
    }
    // The job is settled by now; a handle that fails to close loses nothing.
    spooler.ClosePrinter(printer);
    if (failure) throw *failure;
}
