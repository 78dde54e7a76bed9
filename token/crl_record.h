#pragma once
// One CRL handed to an initialisation: the file's bytes as read (PEM or DER),
// its cRLNumber for display (0 without the extension, -1 beyond int; compare
// CRLs with compareCrlNumbers) and an owned copy of its issuer name. Copies
// duplicate the issuer, so every record frees only its own.
#include "token/openssl_ptr.h"

#include <QByteArray>
#include <QMetaType>

struct CrlRecord {
    CrlRecord() = default;
    // Takes ownership of the issuer.
    CrlRecord(QByteArray fileData, X509_NAME *issuer, int crlNumber);
    // Reads the number and the issuer from the bytes; throws as crlIssuerName does.
    static CrlRecord fromFileData(const QByteArray &fileData);

    CrlRecord(const CrlRecord &other);
    CrlRecord &operator=(const CrlRecord &other);
    CrlRecord(CrlRecord &&other) noexcept = default;
    CrlRecord &operator=(CrlRecord &&other) noexcept = default;
    ~CrlRecord() = default;

    QByteArray fileData;
    int crlNumber = 0;
    X509NamePtr issuer;  // null only in a default-constructed record
};

Q_DECLARE_METATYPE(CrlRecord)
