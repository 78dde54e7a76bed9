#pragma once
// Filling the PIN/PUK envelope template: one page per PIN profile.
#include <QByteArray>
#include <QDate>
#include <QString>

struct PinPukRecord;

// The template's text: UTF-8 up to its first zero byte or its end.
QString envelopeTemplateText(const QByteArray &templateBytes);

// The template with "%ProfileNum%" (profileNumber), "%Pin%", "%Puk%",
// "%TokenSerial%" (the record's TLS label), "%ValidFrom%" (today) and
// "%ValidUntil%" (today plus 36 months, the day kept where the month has it,
// else its last day) replaced wherever they occur, in that order, dates as
// dd.MM.yyyy.
QString envelopePage(const QString &templateText, int profileNumber, const PinPukRecord &record, const QDate &today);
