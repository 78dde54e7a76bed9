#include "services/database_rows.h"

namespace {

enum CertificateColumn { Thumbprint, RawData, Serial, StartDate, EndDate, CommonName, Issuer, PublicKey, Archived };

}  // namespace

BusinessSystem businessSystemFromRow(const QSqlQuery &row)
{
    BusinessSystem system;
    system.thumbprint = row.value(0).toString();
    system.name = row.value(1).toString();
    system.internetAddress = row.value(2).toString();
    system.tlsServer = row.value(3).toString();
    system.clientType = row.value(4).toString();
    return system;
}

Certificate certificateFromRow(const QSqlQuery &row)
{
    Certificate certificate;
    certificate.thumbprint = row.value(Thumbprint).toString();
    const QByteArray rawData = row.value(RawData).toByteArray();
    const int zero = rawData.indexOf('\0');
    certificate.rawData = QString::fromUtf8(rawData.constData(), zero < 0 ? rawData.size() : zero);
    certificate.serial = row.value(Serial).toString();
    certificate.startDate = utcDateTimeFromValue(row.value(StartDate));
    certificate.endDate = utcDateTimeFromValue(row.value(EndDate));
    certificate.commonName = row.value(CommonName).toString();
    certificate.issuer = row.value(Issuer).toString();
    certificate.publicKey = row.value(PublicKey).toByteArray();
    // PostgreSQL's driver gives booleans as the texts "0" and "1", which
    // QVariant converts as it should.
    certificate.archived = row.value(Archived).toBool();
    return certificate;
}

QVariant utcDateTimeValue(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return QVariant(QVariant::DateTime);
    return dateTime.toUTC();
}

QDateTime utcDateTimeFromValue(const QVariant &value)
{
    // Taken from the fields: read as a local time, a UTC time in the hour
    // that summer time skips is an invalid date-time, though its fields are
    // whole.
    const QDateTime asRead = value.toDateTime();
    if (!asRead.date().isValid())
        return QDateTime();
    return QDateTime(asRead.date(), asRead.time(), Qt::UTC);
}

QVariant textOrNull(const QString &text)
{
    return text.isEmpty() ? QVariant(QVariant::String) : QVariant(text);
}

QString keyHex(const QByteArray &key)
{
    return QString::fromLatin1(key.toHex());
}
