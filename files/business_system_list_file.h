#pragma once
// The business-system list file: the list text in a CMS SignedData message
// with its content attached, as PEM (the writer's form), DER or bare Base64.
// The signature is not checked on reading: the rows are shown, edited and
// signed again by the administrator token before they go anywhere.
#include "files/business_system.h"

#include <QByteArray>
#include <QString>

#include <vector>

// Appends the systems of a list file's bytes to `rows`. A message that does
// not decode, or holds no content, throws the CMS reader's OpenSslException;
// lines that do not parse throw as appendBusinessSystemListText does.
void appendBusinessSystemListFileBytes(const QByteArray &fileBytes, std::vector<BusinessSystem> &rows);

// Reads the file at `path` byte for byte (a DER message holds CR bytes) and
// appends its systems to `rows`. Throws std::runtime_error "Не удалось
// прочитать файл конфигурации бизнес-систем: <path>" when it cannot be read,
// "Файл конфигурации пуст: <path>" when it holds nothing, and the errors of
// appendBusinessSystemListFileBytes.
void appendBusinessSystemListFile(const QString &path, std::vector<BusinessSystem> &rows);
