#pragma once
// A service a user token's TLS client may connect to: one row of the
// business-system list, one row of the BusinessSystems table.
#include <QMetaType>
#include <QString>

#include <vector>

struct BusinessSystem {
    QString name;
    QString internetAddress;
    QString tlsServer;
    QString clientType;  // "2" thick client, "1" (or anything else) thin client
    QString thumbprint;  // 64 lower-case hex digits; empty until computed

    // name;internetAddress;tlsServer;clientType; (one list-file line, without its CR LF)
    QString toLine() const;

    // True when name, internetAddress, tlsServer and clientType are all
    // non-empty (spaces count as content).
    bool hasAllFields() const;

    // The system's key in the database and on the tokens: SHA-256 of the
    // UTF-8 bytes of name, clientType, internetAddress and tlsServer (in that
    // order, nothing between them) as 64 lower-case hex digits.
    QString computeThumbprint() const;
};

Q_DECLARE_METATYPE(BusinessSystem)
Q_DECLARE_METATYPE(std::vector<BusinessSystem>)
