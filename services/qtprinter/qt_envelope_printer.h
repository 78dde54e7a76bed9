#pragma once
// The Qt-printer path of PIN-envelope printing: the envelopes as one text
// document printed through a QPrinter (through the printer's driver; on
// CUPS Qt sends a PDF, so a raw queue passes it on unconverted).
//
// QTextDocument::print reports nothing, so the job is checked around it:
// a printer that is not native (Qt falls back to a PDF file with no name
// when there is no scheduler), is no longer among QPrinterInfo's printers,
// ends in the Error or Aborted state, or whose job the scheduler refused
// fails with PrintException "QTextDocument::print failed: " + the printer's
// name. What happens to the job after the scheduler took it (a stopped
// queue, a failing device) stays unseen.
//
// Lives beside the GUI: QtPrintSupport brings QtWidgets.
#include "services/envelope_printer.h"

class QPrinter;

// Prints the pages, one after another without a separator, as one document
// in QFont("Courier", 8) on the printer, then wipes and empties them.
// Throws PrintException as above.
void printEnvelopesOnQtPrinter(QPrinter &printer, QStringList &pages);

// The printer the operator chose, as the initialisation workflow sees it.
class QtEnvelopePrinter : public EnvelopePrinter {
public:
    explicit QtEnvelopePrinter(QPrinter &printer) : printer_(printer) {}

    QString printerName() const override;
    void printDocument(QStringList &pages) override;

private:
    QPrinter &printer_;
};
