#include "services/qtprinter/qt_envelope_printer.h"

#include "services/exceptions.h"
#include "services/secure_wipe.h"

#include <QFont>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <cups/cups.h>

namespace {

PrintException printFailed(const QString &printerName)
{
    return PrintException("QTextDocument::print failed: " + printerName.toStdString());
}

// The printer can take a job: a real one the platform still lists.
bool canPrint(const QPrinter &printer)
{
    return printer.outputFormat() == QPrinter::NativeFormat &&
           QPrinterInfo::availablePrinterNames().contains(printer.printerName());
}

}  // namespace

void printEnvelopesOnQtPrinter(QPrinter &printer, QStringList &pages)
{
    WipeOnExit wipeAtEnd(pages);
    const QString name = printer.printerName();
    if (!canPrint(printer))
        throw printFailed(name);

    QString text = pages.join(QString());
    {
        QTextDocument document;
        QTextCursor cursor(&document);
        QTextCharFormat format;
        format.setFont(QFont(QStringLiteral("Courier"), 8));
        cursor.insertText(text, format);
        wipe(text);
        document.print(&printer);
        // The document's own copy cannot be overwritten; it goes with it.
        document.clear();
    }
    if (printer.printerState() == QPrinter::Error || printer.printerState() == QPrinter::Aborted)
        throw printFailed(name);
    // Qt's CUPS engine submits the spooled document on this thread
    // (cupsPrintFile) as the last CUPS call of print(), and drops the answer;
    // libcups keeps it as the thread's last status. A job the scheduler
    // refused (a queue not accepting jobs, say) printed nothing.
    if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE)
        throw printFailed(name);
}

QString QtEnvelopePrinter::printerName() const
{
    return printer_.printerName();
}

void QtEnvelopePrinter::printDocument(QStringList &pages)
{
    printEnvelopesOnQtPrinter(printer_, pages);
}
