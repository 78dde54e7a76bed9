#pragma once
// The printer an initialisation prints its PIN envelopes on, as the
// workflow sees it. The initialisation page hands in the printer the
// operator chose (a QtEnvelopePrinter, services/qtprinter/, over its
// QPrinter); workflow tests hand in their own. The workflow needs no
// QtPrintSupport (and so no QtWidgets) for it.
//
// With Printer/RawPrint on, the workflow prints through rawPrint
// (services/raw_print.h) on printerName(); otherwise through printDocument.
// Either way it runs one job at a time, under its printing mutex.
#include <QString>
#include <QStringList>

class EnvelopePrinter {
public:
    virtual ~EnvelopePrinter() = default;

    // The spooler's name of the printer (a CUPS queue here).
    virtual QString printerName() const = 0;

    // Prints the pages one after another, without a separator, as one text
    // document in Courier 8 through the printer's driver, in one job. The
    // pages are wiped and emptied afterwards, printed or not. Throws
    // PrintException "QTextDocument::print failed: " + printerName() when
    // the job evidently did not reach the printer.
    virtual void printDocument(QStringList &pages) = 0;
};
