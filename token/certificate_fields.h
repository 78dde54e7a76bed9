#pragma once
// Fields of an X.509 certificate given as PEM or DER bytes, in the forms the
// certificate tables and the database keep them.
#include <openssl/x509.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The commonName of the subject / issuer; empty when the name has none.
// OpenSslException "X509_get_subject_name" / "X509_get_issuer_name".
QString subjectCommonName(const QByteArray &certificate);
QString issuerCommonName(const QByteArray &certificate);
// The serial number's content bytes as colon hex ("5f:1c:00:a3").
QString certificateSerial(const QByteArray &certificate);
// The GOST public key: the OCTET STRING content inside the subject public
// key (64 bytes for a 256-bit key). Other keys throw OpenSslException
// "X509_get0_pubkey_bitstr".
QByteArray certificatePublicKey(const QByteArray &certificate);
QDateTime certificateNotBefore(const QByteArray &certificate);
QDateTime certificateNotAfter(const QByteArray &certificate);
// SHA-256 of the DER encoding as colon hex (95 characters).
QString certificateThumbprint(const QByteArray &certificate);

// The same over a certificate already read.
QString subjectCommonName(const X509 *certificate);
QString issuerCommonName(const X509 *certificate);
QString certificateSerial(const X509 *certificate);
QByteArray certificatePublicKey(const X509 *certificate);
QDateTime certificateNotBefore(const X509 *certificate);
QDateTime certificateNotAfter(const X509 *certificate);
QString certificateThumbprint(const X509 *certificate);
