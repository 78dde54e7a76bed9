#pragma once
// The text of a business-system list, as signed into a list file and written
// onto every user token: the line "ICMSC", then one line per system
// ("name;internetAddress;tlsServer;clientType;"), every line ended by CR LF,
// in Windows-1251.
#include "files/business_system.h"

#include <QByteArray>
#include <QString>

#include <vector>

// The list text of the rows; no rows give no bytes at all. Throws
// std::runtime_error "Недопустимый символ в строке N списка бизнес-систем"
// (N counted from 1) for a row holding ';', CR or LF in a value, or a
// character Windows-1251 cannot represent: such a row would not read back as
// it was written, and its thumbprint would not match the token's copy.
QByteArray businessSystemListText(const std::vector<BusinessSystem> &rows);

// One system line split on ';': the first four parts in field order, any
// further part ignored, nothing trimmed; the thumbprint stays empty. Throws
// std::runtime_error "Не удалось разобрать формат файла конфигурации:
// количество частей в строке меньше 4" for fewer than four parts.
BusinessSystem parseBusinessSystemLine(const QString &line);

// Decodes a list text and appends its systems to `rows`. The first line is
// skipped unseen (it is not compared with "ICMSC"), lines are split on CR LF
// only and empty lines are skipped. A line that does not parse throws;
// the rows appended before it stay.
void appendBusinessSystemListText(const QByteArray &text, std::vector<BusinessSystem> &rows);
