#pragma once
// Raw PIN-envelope printing: filled envelope pages go straight to a printer
// through the print spooler, as text in a configurable encoding, with an
// optional paper-feed correction for envelope printers whose paper position
// drifts over many envelopes.
//
// This is where the initialisation's envelope printing hands over a job
// when the Printer/RawPrint setting is on (the Qt-printer path is
// EnvelopePrinter::printDocument, services/envelope_printer.h). It prints
// through spooler::defaultSpooler(): CUPS on the scheduler that CUPS_SERVER
// (or the machine) names; tests put a spooler::FileSpooler in its place.
#include <QString>
#include <QStringList>

#include <cstdint>

class QTextCodec;

// Prints `pages` as one spooler document "Confidential Data" of data type
// RAW on the printer: one spooler page per entry, in order, each encoded
// with `codec` (QTextCodec::fromUnicode).
//
// counter: envelopes printed since the last correction (Printer/
// CurrentPrintedCount); incremented for every page, also when the
// correction is off. With the correction on, a page for which the counter,
// read as an int, has reached envelopesPerCorrection begins with the ESC/P
// paper feed ESC 'J' n (correctionSize >= 0) or ESC 'j' n (negative),
// n = |correctionSize| mod 256, written as these three bytes ahead of the
// encoded page; the counter then restarts at 0. So with 100 per correction
// the 100th, 200th, ... envelope carries it; with 0 or less every one does.
// The caller stores the counter (when the correction is on).
//
// Afterwards, printed or not, every page and every byte made from them is
// overwritten and `pages` is left empty: they hold PINs and PUKs.
//
// Throws PrintException "<call> failed: <Windows error code in decimal>" for
// the first spooler call that failed (OpenPrinterW, StartDocPrinterW,
// StartPagePrinter, WritePrinter, EndPagePrinter, EndDocPrinter). Whatever
// failed, an open page is ended, then the document, then the printer closed.
// The job is printable only once EndDocPrinter succeeds; pages written
// before a failing page still print. A failed job leaves the counter as far
// as it had been advanced.
//
// Takes no lock: the caller runs one job at a time (the initialisation holds
// its printing mutex for the whole job and the counter's hand-over).
void rawPrint(const QString &printerName, const QTextCodec &codec, QStringList &pages, bool correctionEnabled,
              unsigned &counter, int envelopesPerCorrection, std::int16_t correctionSize);
