#pragma once
// Firmware image files built with python's struct at test time
// (make_firmware_fixtures.py), once per build tree, and what python reads
// from them: header fields (struct.unpack), SHA-256 (hashlib) and the
// description text.
#include <QByteArray>
#include <QJsonObject>
#include <QStringList>

#include <string>

namespace fwtest {

// The bytes of "<name>.bin" ("long", "exact", "crc_os1", "size_368", "version_2", ...).
QByteArray image(const std::string &name);
// Names of the images that must read.
QStringList readableImages();
// What python read from a readable image: every header field by its record
// name, "payload", "sha256" (lower-case hex) and "description"; integers are
// decimal strings, byte blocks lower-case hex.
QJsonObject expected(const QString &name);

}  // namespace fwtest
