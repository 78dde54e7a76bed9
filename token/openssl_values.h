#pragma once
// Plain values taken out of OpenSSL objects and PKI byte arrays: names,
// times, hexadecimal texts, public keys, CMS content, CRL issuers and numbers.
#include "token/openssl_ptr.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <map>

// Attribute long name ("commonName", "serialNumber", ...) -> value text.
using X509NameMap = std::map<QString, QString>;

// The encapsulated content of a signed CMS message given as PEM or bare
// Base64 text; the signature is not checked. DER input gives an empty array
// (convert it with cmsToPem first). Throws "getEncoding failed: no data" for
// empty input and OpenSslException "CMS_get0_content" for a message without
// encapsulated content (a detached signature).
QByteArray readCmsContent(const QByteArray &cms);

// A copy of a CRL's issuer name, owned by the caller.
X509NamePtr crlIssuerName(const QByteArray &crl);

// The CRL's cRLNumber, 0 without the extension. Numbers outside the signed
// 32-bit range give -1: this value is only for display and storage; compare
// numbers with compareCrlNumbers.
long crlNumber(const QByteArray &crl);
// The CRL's cRLNumber as a full integer (0 without the extension).
Asn1IntegerPtr crlNumberInteger(const QByteArray &crl);
// <0, 0 or >0 as a's cRLNumber is below, equal to or above b's, compared as
// whole integers (a CRL without the extension counts as number 0).
int compareCrlNumbers(const QByteArray &a, const QByteArray &b);

// Every entry of the name in order; a later entry with the same attribute
// replaces an earlier one. Values are UTF-8 text.
X509NameMap x509NameToMap(const X509_NAME *name);

// The time as UTC, its fields taken as they stand. Throws std::runtime_error
// "Не удается распарсить дату-время сертификата" for 99991231235959Z (no
// well-defined end) and for texts that are not yyyyMMddHHmmssZ.
QDateTime asn1TimeToDateTime(const ASN1_TIME *time);

// Lower-case hexadecimal bytes joined by ':' ("0a:ff"); empty for no bytes.
QString toColonHex(const unsigned char *data, size_t length);
QString toColonHex(const QByteArray &bytes);

// The content of a DER OCTET STRING with a short-form length (04 LL ...), as
// found inside the subject-public-key bit string of a GOST certificate or
// request. Anything else throws OpenSslException "X509_get0_pubkey_bitstr".
QByteArray gostPublicKeyBytes(const unsigned char *data, size_t length);
