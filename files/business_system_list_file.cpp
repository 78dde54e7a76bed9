/*
 * Loads business systems from a signed list file: the bytes are read whole, brought to PEM,
 * unwrapped from the CMS message and passed to the list text parser, which appends the rows.
 */
#include "files/business_system_list_file.h"

#include "files/business_system_list.h"
#include "token/openssl_values.h"
#include "token/pem_der.h"

#include <QFile>

#include <stdexcept>

namespace {

QByteArray readWholeFile(const QString &path)
{
    const auto unreadable = [&path] {
        return std::runtime_error("Не удалось прочитать файл конфигурации бизнес-систем: " + path.toStdString());
    };
    // Binary on purpose: text mode would drop the CR bytes of a DER message.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw unreadable();
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got and reports no failure, so only the file's error state
    // reveals a broken read.
    if (file.error() != QFileDevice::NoError)
        throw unreadable();
    return bytes;
}

}  // namespace

void appendBusinessSystemListFileBytes(const QByteArray &fileBytes, std::vector<BusinessSystem> &rows)
{
    appendBusinessSystemListText(readCmsContent(cmsToPem(fileBytes)), rows);
}

void appendBusinessSystemListFile(const QString &path, std::vector<BusinessSystem> &rows)
{
    const QByteArray bytes = readWholeFile(path);
    // Tested before decoding, so an empty file gets its own message and not a CMS error.
    if (bytes.isEmpty())
        throw std::runtime_error("Файл конфигурации пуст: " + path.toStdString());
    appendBusinessSystemListFileBytes(bytes, rows);
}
