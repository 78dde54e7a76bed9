#pragma once
// OpenSSL's text of a certificate or CRL, as `openssl x509 -text -noout`
// and `openssl crl -text -noout` print it with names as readable UTF-8
// (`-nameopt oneline,-esc_msb`: the default, without escaping bytes from
// 0x80 up, so Cyrillic names read as such).
#include <openssl/x509.h>

#include <QString>

namespace certui {

QString certificateText(X509 *certificate);
QString crlText(X509_CRL *crl);

}  // namespace certui
