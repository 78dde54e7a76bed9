#pragma once
// The PIN/PUK envelope template of the resource bundle and its filling: the
// first steps of the initialisation's envelope printing, before the pages go
// to rawPrint or to an EnvelopePrinter.
#include <QDate>
#include <QString>

// ":/print-templates/pin.txt" as UTF-8 text, up to its first zero byte.
// Throws PrintException "Не удалось прочитать шаблон для печати PIN- и
// PUK-кодов" when the resource cannot be opened (the bundle is not
// registered, say).
QString readEnvelopeTemplate();

// One envelope: the template with "%ProfileNum%" (profileNumber, counting
// from 1), "%Pin%", "%Puk%", "%TokenSerial%" (the token's TLS label),
// "%ValidFrom%" (today) and "%ValidUntil%" (today plus 36 months; the day
// is kept where the month has it, else the month's last day), both as
// dd.MM.yyyy, replaced wherever they occur, in that order, case-sensitively.
// A field the template lacks is simply not printed.
QString fillEnvelopePage(const QString &templateText, int profileNumber, const QString &pin, const QString &puk,
                         const QString &tokenLabel, const QDate &today);
