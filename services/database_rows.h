#pragma once
// Records read from, and values written to, the workstation's tables.
#include "files/business_system.h"
#include "token/certificate.h"

#include <QByteArray>
#include <QDateTime>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

// A row of SELECT Thumbprint, SysName, InternetAddress, TlsServer, ClientType.
BusinessSystem businessSystemFromRow(const QSqlQuery &row);

// A row of SELECT Thumbprint, RawData, Serial, StartDate, EndDate,
// CommonName, Issuer, PublicKey, Archived, Type (the type is not part of the
// record). RawData is read up to its first zero byte (NULL: empty text).
Certificate certificateFromRow(const QSqlQuery &row);

// Dates travel in UTC. ODBC carries a date-time's fields without a zone,
// and Qt binds a QDateTime's own fields and reads them back as local time,
// so write the UTC fields and mark what is read as UTC.
QVariant utcDateTimeValue(const QDateTime &dateTime);
QDateTime utcDateTimeFromValue(const QVariant &value);

// A text value that binds NULL when empty.
QVariant textOrNull(const QString &text);

// The lower-case hexadecimal text of a key, as the administrator tables keep it.
QString keyHex(const QByteArray &key);
