#pragma once
// Certificates, CRLs, requests and CMS messages made by the openssl command
// with Debian's GOST engine (make_pki_fixtures.sh). They are made once per
// build tree, in <build>/token/pki-fixtures, and made again when the script
// changes; test programs running at the same time wait for one another.
#include <QByteArray>

#include <string>

namespace pkitest {

// The directory holding the fixtures; made on first use.
const std::string &fixtureDir();
// The bytes of one fixture file ("root.pem", "ca_crl.der", ...).
QByteArray fixture(const std::string &name);
// The same as text.
std::string fixtureText(const std::string &name);

}  // namespace pkitest
