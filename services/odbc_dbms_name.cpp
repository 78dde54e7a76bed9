/*
 * Asks the ODBC driver for its product name over Qt's own connection handle, giving an empty
 * string at the first check that fails.
 */
#include "services/odbc_dbms_name.h"

#include <QSqlDriver>
#include <QVariant>

#include <sql.h>
#include <sqlext.h>

QString odbcDbmsName(const QSqlDatabase &database)
{
    // Another Qt driver's handle has a different type, which the cast below would misread.
    if (!database.isOpen() || database.driverName() != QLatin1String("QODBC"))
        return QString();
    // QODBC hands out its connection handle (SQLHDBC) as a "SQLHANDLE" variant.
    const QVariant handle = database.driver()->handle();
    if (!handle.isValid() || !handle.constData())
        return QString();
    // constData() points at the stored handle, hence the dereference.
    const SQLHANDLE connection = *static_cast<const SQLHANDLE *>(handle.constData());
    if (!connection)
        return QString();
    SQLCHAR name[256] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetInfo(connection, SQL_DBMS_NAME, name, sizeof name, &length);
    if (!SQL_SUCCEEDED(rc))
        return QString();
    return QString::fromUtf8(reinterpret_cast<const char *>(name)).trimmed();
}
