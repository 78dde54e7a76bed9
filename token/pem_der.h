#pragma once
// Telling PEM from DER and converting between the two for certificates, CMS
// messages and CRLs held in byte arrays (files, database columns, token
// objects).
#include <QByteArray>

#include <stdexcept>
#include <vector>

enum class Encoding { Pem = 0, Der = 1 };

// DER when the first byte is 0x30 (a SEQUENCE), PEM otherwise.
// Throws std::runtime_error "getEncoding failed: no data" for an empty array.
Encoding getEncoding(const QByteArray &data);

// PEM with the certificate or CMS armour. DER input is Base64-encoded in
// 64-character lines; input that already starts with the BEGIN line or ends
// with the END line is returned unchanged; anything else is taken as bare
// Base64 and wrapped as it is. Empty input gives empty output.
QByteArray certificateToPem(const QByteArray &data);
QByteArray cmsToPem(const QByteArray &data);

// DER of a certificate, CMS message or CRL. DER input is returned unchanged;
// otherwise the Base64 between the first BEGIN and the first END line is
// decoded (bytes outside the Base64 alphabet are skipped). Without both lines
// the result is empty.
QByteArray certificateToDer(const QByteArray &data);
QByteArray cmsToDer(const QByteArray &data);
QByteArray crlToDer(const QByteArray &data);

// The DER encoding of an OpenSSL object through its i2d function.
// Throws std::runtime_error "toDer failed" when either i2d call fails.
template <typename T, typename I2d>
std::vector<unsigned char> toDer(T *object, I2d i2d)
{
    const int length = i2d(object, nullptr);
    if (length < 0)
        throw std::runtime_error("toDer failed");
    std::vector<unsigned char> der(static_cast<size_t>(length));
    unsigned char *cursor = der.data();
    if (i2d(object, &cursor) < 0)
        throw std::runtime_error("toDer failed");
    return der;
}
