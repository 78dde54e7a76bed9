#pragma once
// Certificates and CRLs whose end dates are counted from now, made by the
// openssl command with Debian's GOST engine (make_validation_fixtures.sh
// lists them), afresh in a temporary folder of the test program on first
// use: kept fixtures would drift towards their end dates.
#include "token/certificate.h"

#include <QByteArray>
#include <QString>

#include <string>

namespace uitest {

QString validationFixturePath(const std::string &name);
QByteArray validationFixture(const std::string &name);
// The PEM certificate <name>.pem as the tables hold it; with a serial it is
// the row read from that administrator token.
Certificate validationCertificate(const std::string &name, const QString &adminTokenSerial = QString());

}  // namespace uitest
