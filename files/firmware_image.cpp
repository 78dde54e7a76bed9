/*
 * Splits a firmware file's bytes into a FirmwareImage and renders its one-line description. The
 * whole file is copied into the record and hashed first; a ByteCursor then walks that copy from
 * the front, so the order of the read calls is the file layout itself. Swapping two reads of
 * different size would shift each field between them.
 */
#include "files/firmware_image.h"

#include "files/byte_cursor.h"
#include "token/exceptions.h"

#include <QCryptographicHash>

#include <string>

namespace {

constexpr quint16 kSupportedFormatVersion = 1;
constexpr int kHeaderBlock1Size = 160;
constexpr int kHeaderBlock2Size = 32;

QString osName(quint8 os)
{
    switch (os) {
    case 1:
        return QStringLiteral("Windows");
    case 2:
        return QStringLiteral("Mac");
    default:
        return QStringLiteral("Undefined");
    }
}

}  // namespace

QString FirmwareImage::description() const
{
    // Only the digits are upper case; the "0x" prefix stays as it is.
    const QString crcDigits = QStringLiteral("%1").arg(crc32, 8, 16, QLatin1Char('0')).toUpper();
    return QStringLiteral("CRC-32: 0x%1, Timestamp: %2, ОС: %3")
        .arg(crcDigits, QString::number(timestamp), osName(os));
}

FirmwareImage readFirmwareImage(const QByteArray &fileData)
{
    FirmwareImage image;
    image.fileData = fileData;
    image.sha256 = QCryptographicHash::hash(fileData, QCryptographicHash::Sha256);

    ByteCursor cursor(image.fileData);
    image.crc32 = readBigEndian32(cursor);
    image.formatVersion = readBigEndian16(cursor);
    // A file of another version that also ends inside the header reports its version here, not
    // "Wrong data"; with fewer than 6 bytes the cursor throws first.
    if (image.formatVersion != kSupportedFormatVersion)
        throw FirmwareCorruptedException("Неизвестая версия формата: "
                                         + std::to_string(image.formatVersion));

    image.headerWord1 = readBigEndian32(cursor);
    image.headerWord2 = readBigEndian32(cursor);
    image.signature = readBlock(cursor, kFirmwareSignatureSize);
    image.timestamp = readBigEndian64(cursor);
    image.headerWord3 = readBigEndian32(cursor);
    image.headerWord4 = readBigEndian32(cursor);
    image.headerBlock1 = readBlock(cursor, kHeaderBlock1Size);
    image.headerShort = readBigEndian16(cursor);
    image.os = readByte(cursor);
    image.headerLong1 = readBigEndian64(cursor);
    image.headerLong2 = readBigEndian64(cursor);
    image.headerBlock2 = readBlock(cursor, kHeaderBlock2Size);
    // The reads above take 14 bytes before the signature, 142 before the timestamp and 369 in all,
    // so a file of exactly 369 bytes gets here and has an empty payload.
    image.payload = image.fileData.mid(kFirmwareHeaderSize);
    return image;
}
