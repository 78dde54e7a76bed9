// The PIN/PUK envelopes of one token: raw through the print spooler, or
// through the Qt printer the operator chose. Tokens of a run finish in
// parallel; their envelope jobs run one at a time.
#include "workflows/init_tokens_model.h"

#include "services/exceptions.h"
#include "services/raw_print.h"
#include "services/settings.h"
#include "token/classes/user_token.h"
#include "token/scope_guard.h"
#include "workflows/envelope_pages.h"

#include <QDate>
#include <QFile>
#include <QFont>
#include <QPrinter>
#include <QStringList>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace {

const QString kTemplatePath = QStringLiteral(":/print-templates/pin.txt");

// Overwrites the filled pages (they hold the codes) before they are freed.
void wipePages(QStringList &pages)
{
    for (QString &page : pages)
        page.fill(QChar(u'\0'));
    pages.clear();
}

}  // namespace

void InitTokensModel::printPinPuk(const std::vector<PinPukRecord> &records)
{
    std::lock_guard<std::mutex> lock(printMutex_);
    QFile templateFile(kTemplatePath);
    if (!templateFile.open(QIODevice::ReadOnly))
        throw PrintException("Не удалось прочитать шаблон для печати PIN- и PUK-кодов");
    const QString templateText = envelopeTemplateText(templateFile.readAll());

    QStringList pages;
    auto wipeFilled = onScopeExit([&pages] { wipePages(pages); });
    for (std::size_t i = 0; i < records.size(); ++i)
        pages << envelopePage(templateText, static_cast<int>(i) + 1, records[i], QDate::currentDate());

    if (!printer_)
        throw PrintException("Принтер не выбран");
    if (rawPrint_) {
        unsigned counter = static_cast<unsigned>(printedCount_);
        {
            // A failed job leaves the count as far as it got.
            auto keepCount = onScopeExit([this, &counter] { printedCount_ = static_cast<int>(counter); });
            ::rawPrint(printer_->printerName(), rawCodec_, pages, printingCorrection_, counter,
                       envelopesPerCorrection_, correctionSize_);
        }
        if (printingCorrection_)
            Settings::instance().setCurrentPrintedCount(printedCount_);
        return;
    }
    QTextDocument document;
    QTextCursor cursor(&document);
    QTextCharFormat format;
    format.setFont(QFont(QStringLiteral("Courier"), 8));
    QString text = pages.join(QString());
    cursor.insertText(text, format);
    text.fill(QChar(u'\0'));
    document.print(printer_);
}
