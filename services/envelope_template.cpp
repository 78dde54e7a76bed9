/*
 * Turns the bundled template into an envelope's text in two steps, reading and filling. Filling
 * works on a copy, so one template can serve many pages.
 */
#include "services/envelope_template.h"

#include "services/exceptions.h"

#include <QFile>

QString readEnvelopeTemplate() {
    QFile file(QStringLiteral(":/print-templates/pin.txt"));
    if (!file.open(QIODevice::ReadOnly))
        throw PrintException("Не удалось прочитать шаблон для печати PIN- и PUK-кодов");
    const QByteArray bytes = file.readAll();
    // No zero byte gives -1, and then all the bytes are decoded.
    const int zero = bytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
}

QString fillEnvelopePage(const QString &templateText, int profileNumber, const QString &pin, const QString &puk,
                         const QString &tokenLabel, const QDate &today) {
    const QString dateFormat = QStringLiteral("dd.MM.yyyy");
    QString page = templateText;
    // The end date keeps to the calendar: 29.02.2024 plus 36 months prints as 28.02.2027.
    page.replace(QLatin1String("%ProfileNum%"), QString::number(profileNumber))
        .replace(QLatin1String("%Pin%"), pin)
        .replace(QLatin1String("%Puk%"), puk)
        .replace(QLatin1String("%TokenSerial%"), tokenLabel)
        .replace(QLatin1String("%ValidFrom%"), today.toString(dateFormat))
        .replace(QLatin1String("%ValidUntil%"), today.addMonths(36).toString(dateFormat));
    return page;
}
