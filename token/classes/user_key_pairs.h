#pragma once
// What tells the two user key pairs apart: labels, request common name, key
// usage and extended key usage.
#include "token/token_constants.h"

#include <QDateTime>
#include <QString>

struct UserKeyPairProfile {
    const char *publicLabel;   // null: no label
    const char *privateLabel;
    const char *commonNamePrefix;
    const char *keyUsage;      // null: no key usage extension
    bool transportUsage;       // extended key usage 1.2.643.3.123.5.19
};

// A kind other than primary TLS connection or transport gets no labels, an
// empty common name and no key usage.
UserKeyPairProfile userKeyPairProfile(tokenconst::KeyPairKind kind);

// The common name of the kind's request: its prefix followed by the local
// time of generation as "HH:mm:ss dd.MM.yyyy"; empty for another kind.
QString userRequestCommonName(tokenconst::KeyPairKind kind, const QDateTime &generatedAt);

// The identifier of the TLS-label extension (a UTF8String of the label) and
// of the transport key usage.
inline constexpr char kTlsLabelExtensionOid[] = "1.2.643.3.123.3.5";
inline constexpr char kTransportKeyUsageOid[] = "1.2.643.3.123.5.19";
