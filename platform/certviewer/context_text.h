#pragma once
// OpenSSL's text of a certificate or CRL, with the options the openssl
// command uses by default for `x509 -text -noout` and `crl -text -noout`.
#include <openssl/x509.h>

#include <QString>

namespace certui {

QString certificateText(X509 *certificate);
QString crlText(X509_CRL *crl);

}  // namespace certui
