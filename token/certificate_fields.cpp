/*
 * Reads single fields out of an X.509 certificate and turns them into Qt values. The overloads
 * taking bytes parse the certificate and pass it to the X509 overloads, which do the work; a
 * caller wanting several fields can parse once and use the latter. The name, serial, key and
 * thumbprint readers reset OpenSSL's error queue before they call it and throw OpenSslException
 * when the call fails.
 */
#include "token/certificate_fields.h"

#include "token/exceptions.h"
#include "token/openssl_io.h"
#include "token/openssl_support.h"
#include "token/openssl_values.h"

#include <openssl/evp.h>

namespace {

const QString kCommonName = QStringLiteral("commonName");

QString commonNameOf(const X509_NAME *name)
{
    const X509NameMap map = x509NameToMap(name);
    // A name without the entry gives a null QString, which also counts as empty.
    const auto found = map.find(kCommonName);
    return found == map.end() ? QString() : found->second;
}

}  // namespace

QString subjectCommonName(const X509 *certificate)
{
    startWithCleanOpenSslErrors();
    const X509_NAME *subject = X509_get_subject_name(certificate);
    if (!subject)
        throw OpenSslException("X509_get_subject_name");
    return commonNameOf(subject);
}

QString issuerCommonName(const X509 *certificate)
{
    startWithCleanOpenSslErrors();
    const X509_NAME *issuer = X509_get_issuer_name(certificate);
    if (!issuer)
        throw OpenSslException("X509_get_issuer_name");
    return commonNameOf(issuer);
}

QString certificateSerial(const X509 *certificate)
{
    startWithCleanOpenSslErrors();
    const ASN1_INTEGER *serial = X509_get0_serialNumber(certificate);
    if (!serial)
        throw OpenSslException("X509_get_serialNumber");
    // OpenSSL holds the magnitude without DER's sign padding, so an encoded 00 a3 is shown as a3.
    return toColonHex(ASN1_STRING_get0_data(serial), static_cast<size_t>(ASN1_STRING_length(serial)));
}

QByteArray certificatePublicKey(const X509 *certificate)
{
    startWithCleanOpenSslErrors();
    const ASN1_BIT_STRING *key = X509_get0_pubkey_bitstr(certificate);
    if (!key)
        throw OpenSslException("X509_get0_pubkey_bitstr");
    // For a 256-bit key the bit string holds 66 bytes: a two-byte OCTET STRING header, then the 64
    // key bytes returned.
    return gostPublicKeyBytes(ASN1_STRING_get0_data(key), static_cast<size_t>(ASN1_STRING_length(key)));
}

QDateTime certificateNotBefore(const X509 *certificate)
{
    return asn1TimeToDateTime(X509_get0_notBefore(certificate));
}

QDateTime certificateNotAfter(const X509 *certificate)
{
    return asn1TimeToDateTime(X509_get0_notAfter(certificate));
}

QString certificateThumbprint(const X509 *certificate)
{
    startWithCleanOpenSslErrors();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
        throw OpenSslException("X509_digest");
    // SHA-256 sets length to 32: 64 hex digits and 31 colons make 95 characters.
    return toColonHex(digest, length);
}

QString subjectCommonName(const QByteArray &certificate)
{
    // The temporary certificate lives until the end of the full expression, long enough for the
    // field to be read out.
    return subjectCommonName(readCertificate(certificate).get());
}

QString issuerCommonName(const QByteArray &certificate)
{
    return issuerCommonName(readCertificate(certificate).get());
}

QString certificateSerial(const QByteArray &certificate)
{
    return certificateSerial(readCertificate(certificate).get());
}

QByteArray certificatePublicKey(const QByteArray &certificate)
{
    return certificatePublicKey(readCertificate(certificate).get());
}

QDateTime certificateNotBefore(const QByteArray &certificate)
{
    return certificateNotBefore(readCertificate(certificate).get());
}

QDateTime certificateNotAfter(const QByteArray &certificate)
{
    return certificateNotAfter(readCertificate(certificate).get());
}

QString certificateThumbprint(const QByteArray &certificate)
{
    return certificateThumbprint(readCertificate(certificate).get());
}
