#pragma once
// Fixed values of the PKI helpers: PEM armour lines and the extra subject
// attributes that requests may carry.
#include <openssl/asn1.h>

#include <QByteArray>

#include <array>

namespace pem {
inline const QByteArray kBeginCertificate = QByteArrayLiteral("-----BEGIN CERTIFICATE-----");
inline const QByteArray kEndCertificate = QByteArrayLiteral("-----END CERTIFICATE-----");
inline const QByteArray kBeginCms = QByteArrayLiteral("-----BEGIN CMS-----");
inline const QByteArray kEndCms = QByteArrayLiteral("-----END CMS-----");
inline const QByteArray kBeginCrl = QByteArrayLiteral("-----BEGIN X509 CRL-----");
inline const QByteArray kEndCrl = QByteArrayLiteral("-----END X509 CRL-----");
}  // namespace pem

// A subject attribute OpenSSL may not know by itself: its name (used as both
// short and long name when it is created), its object identifier and the
// ASN.1 string type of its values.
struct OpensslObjectExtension {
    const char *name;
    const char *oid;
    int stringType;
};

inline constexpr std::array<OpensslObjectExtension, 4> kOpensslObjectsExtension = {{
    {"INN", "1.2.643.3.131.1.1", V_ASN1_NUMERICSTRING},
    {"OGRN", "1.2.643.100.1", V_ASN1_NUMERICSTRING},
    {"OGRNIP", "1.2.643.100.5", V_ASN1_NUMERICSTRING},
    {"SNILS", "1.2.643.100.3", V_ASN1_NUMERICSTRING},
}};
