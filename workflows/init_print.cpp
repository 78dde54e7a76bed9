// The PIN/PUK envelopes of one token: raw through the print spooler, or
// through the printer the operator chose. Tokens of a run finish in
// parallel; their envelope jobs run one at a time.
#include "workflows/init_tokens_model.h"

#include "services/envelope_printer.h"
#include "services/envelope_template.h"
#include "services/exceptions.h"
#include "services/raw_print.h"
#include "services/secure_wipe.h"
#include "services/settings.h"
#include "token/scope_guard.h"

#include <QDate>
#include <QStringList>

void InitTokensModel::printPinPuk(const std::vector<PinPukRecord> &records)
{
    std::lock_guard<std::mutex> lock(printMutex_);
    const QString templateText = readEnvelopeTemplate();
    QStringList pages;
    auto wipePages = onScopeExit([&pages] { wipe(pages); });
    for (std::size_t i = 0; i < records.size(); ++i) {
        QString pin = QString::fromStdString(records[i].pin);
        QString puk = QString::fromStdString(records[i].puk);
        pages << fillEnvelopePage(templateText, static_cast<int>(i) + 1, pin, puk,
                                  QString::fromStdString(records[i].label), QDate::currentDate());
        wipe(pin);
        wipe(puk);
    }
    if (!printer_)
        throw PrintException("Принтер не выбран");
    if (!rawPrint_) {
        printer_->printDocument(pages);
        return;
    }
    unsigned counter = static_cast<unsigned>(printedCount_);
    {
        // A failed job leaves the count as far as it got.
        auto keepCount = onScopeExit([this, &counter] { printedCount_ = static_cast<int>(counter); });
        rawPrint(printer_->printerName(), *rawCodec_, pages, printingCorrection_, counter, envelopesPerCorrection_,
                 correctionSize_);
    }
    if (printingCorrection_)
        Settings::instance().setCurrentPrintedCount(printedCount_);
}
