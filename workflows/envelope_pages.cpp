/*
 * Decodes the envelope template and fills a copy of it with one record's codes and dates.
 */
#include "workflows/envelope_pages.h"

#include "token/classes/user_token.h"

namespace {

// How long the codes of an envelope stay valid.
constexpr int kValidityMonths = 36;

QString dateText(const QDate &date) { return date.toString(QStringLiteral("dd.MM.yyyy")); }

}  // namespace

QString envelopeTemplateText(const QByteArray &templateBytes)
{
    // indexOf gives -1 when there is no zero byte, and then all the bytes are decoded. For "AB"
    // followed by two zero bytes, end is 2 and the text is "AB".
    const int end = templateBytes.indexOf('\0');
    return QString::fromUtf8(end < 0 ? templateBytes : templateBytes.left(end));
}

QString envelopePage(const QString &templateText, int profileNumber, const PinPukRecord &record, const QDate &today)
{
    QString page = templateText;
    page.replace(QStringLiteral("%ProfileNum%"), QString::number(profileNumber));
    page.replace(QStringLiteral("%Pin%"), QString::fromStdString(record.pin));
    page.replace(QStringLiteral("%Puk%"), QString::fromStdString(record.puk));
    page.replace(QStringLiteral("%TokenSerial%"), QString::fromStdString(record.label));
    page.replace(QStringLiteral("%ValidFrom%"), dateText(today));
    // For example, 29.02.2024 gives 28.02.2027, because 2027 has no 29 February.
    page.replace(QStringLiteral("%ValidUntil%"), dateText(today.addMonths(kValidityMonths)));
    return page;
}
