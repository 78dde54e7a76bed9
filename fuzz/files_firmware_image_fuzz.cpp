// Firmware image files as the firmware tables read them: the 369-byte
// header through its bounds-checked cursor, the format version, the digest
// of the whole file and the description line. A file that reads keeps every
// byte: the payload is what follows the header, the digest is of the whole.
#include "files/firmware_image.h"

#include <QCryptographicHash>

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    FirmwareImage image;
    try {
        image = readFirmwareImage(bytes);
    } catch (const std::exception &) {
        return 0;
    }
    image.description();
    if (image.fileData != bytes || image.formatVersion != 1 || image.signature.size() != kFirmwareSignatureSize ||
        image.payload != bytes.mid(kFirmwareHeaderSize) ||
        image.sha256 != QCryptographicHash::hash(bytes, QCryptographicHash::Sha256))
        __builtin_trap();
    return 0;
}
