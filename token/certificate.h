#pragma once
// An X.509 certificate as the workstation carries it between the database,
// the certificate tables, the validators and the runs: the PEM text plus the
// fields the tables show and the database stores, computed once.
#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <vector>

struct Certificate {
    QString rawData;          // PEM text
    QString commonName;       // subject commonName, empty when absent
    QDateTime startDate;      // notBefore, UTC
    QDateTime endDate;        // notAfter, UTC
    QString serial;           // colon hex of the serial's content bytes
    QByteArray publicKey;     // raw GOST public key (64 bytes for 256-bit keys)
    QString issuer;           // issuer commonName, empty when absent
    QString thumbprint;       // colon hex SHA-256 of the DER; identifies the certificate
    bool archived = false;    // set only by the database
    bool install = false;     // to be written to user tokens (certificate table)
    QString adminTokenSerial; // administrator token it was read from, if any

    // PEM or DER bytes; the PEM text is taken up to its first zero byte.
    static Certificate fromFileData(const QByteArray &bytes);
    // Every derived field from the PEM text; throws and makes no record when
    // the certificate cannot be read or a field cannot be taken.
    static Certificate fromPem(const QString &pem);
};

Q_DECLARE_METATYPE(Certificate)
Q_DECLARE_METATYPE(std::vector<Certificate>)
