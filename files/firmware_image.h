#pragma once
// A token firmware image file: a 369-byte header followed by the image data.
// The firmware tables read each chosen file into a FirmwareImage; the runs
// log its description, verify its signature, write the whole file to the
// tokens and record its SHA-256.
#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

struct FirmwareImage {
    // Header fields in file order; every integer is stored big-endian.
    quint32 crc32 = 0;             // shown only; never compared with the data
    quint16 formatVersion = 0;     // always 1 in a record that was read
    quint32 headerWord1 = 0;
    quint32 headerWord2 = 0;
    QByteArray signature;          // 128 bytes: GOST signature of bytes 142 to the end
    quint64 timestamp = 0;
    quint32 headerWord3 = 0;
    quint32 headerWord4 = 0;
    QByteArray headerBlock1;       // 160 bytes
    quint16 headerShort = 0;
    quint8 os = 0;                 // 1 Windows, 2 Mac, anything else undefined
    quint64 headerLong1 = 0;
    quint64 headerLong2 = 0;
    QByteArray headerBlock2;       // 32 bytes
    QByteArray payload;            // bytes 369 to the end; may be empty

    QByteArray sha256;             // raw 32-byte digest of fileData
    QByteArray fileData;           // the whole file: what is verified and written to tokens

    // "CRC-32: 0x00AB12CD, Timestamp: 1700000000, ОС: Windows"
    QString description() const;
};

constexpr int kFirmwareHeaderSize = 369;
constexpr int kFirmwareSignatureOffset = 14;
constexpr int kFirmwareSignatureSize = 128;
// The signature covers the file from the timestamp to the end.
constexpr int kFirmwareSignedPartOffset = 142;

// Reads a firmware file's bytes. Throws FirmwareCorruptedException
// "Неизвестая версия формата: <n>" when the format version is not 1, and
// std::runtime_error "Wrong data" when the data ends inside the header.
// Nothing but the format version is checked.
FirmwareImage readFirmwareImage(const QByteArray &fileData);

Q_DECLARE_METATYPE(FirmwareImage)
