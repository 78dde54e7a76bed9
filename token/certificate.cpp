/*
 * Turns certificate bytes into a filled record: fromFileData brings them to PEM text and passes it
 * to fromPem, which parses once and takes each derived field from that one object.
 */
#include "token/certificate.h"

#include "token/certificate_fields.h"
#include "token/openssl_io.h"
#include "token/pem_der.h"

Certificate Certificate::fromFileData(const QByteArray &bytes)
{
    const QByteArray pem = certificateToPem(bytes);
    const int zero = pem.indexOf('\0');
    return fromPem(QString::fromUtf8(pem.constData(), zero < 0 ? pem.size() : zero));
}

Certificate Certificate::fromPem(const QString &pem)
{
    const X509Ptr x509 = readCertificate(pem.toUtf8());
    Certificate record;
    record.commonName = subjectCommonName(x509.get());
    record.issuer = issuerCommonName(x509.get());
    record.serial = certificateSerial(x509.get());
    record.publicKey = certificatePublicKey(x509.get());
    record.endDate = certificateNotAfter(x509.get());
    record.startDate = certificateNotBefore(x509.get());
    record.thumbprint = certificateThumbprint(x509.get());
    // Keeps the text as given, not encoded anew. archived, install and adminTokenSerial stay at
    // their defaults for the caller to set.
    record.rawData = pem;
    return record;
}
