/*
 * Reads the diagnostic records straight from the statement handle behind a Qt query, and looks
 * through such records for a duplicate key.
 */
#include "services/odbc_diagnostics.h"

#include <QSqlResult>
#include <QVariant>

#include <sql.h>
#include <sqlext.h>

std::vector<OdbcDiagnostic> odbcStatementDiagnostics(const QSqlQuery &query)
{
    std::vector<OdbcDiagnostic> records;
    const QSqlResult *result = query.result();
    if (!result)
        return records;
    // QODBC hands out its statement handle (SQLHSTMT) as a "SQLHANDLE"
    // variant, a name for void*; other drivers' handles have types of their own.
    const QVariant handle = result->handle();
    // The cast below holds only for a void* variant, so any other type ends here with no records.
    if (handle.userType() != QMetaType::VoidStar || !handle.constData())
        return records;
    const SQLHANDLE statement = *static_cast<const SQLHANDLE *>(handle.constData());
    if (!statement)
        return records;
    // ODBC numbers records from 1; the first call that does not succeed, normally because no
    // record is left, ends the list.
    for (SQLSMALLINT record = 1;; ++record) {
        SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
        SQLINTEGER nativeError = 0;
        SQLSMALLINT textLength = 0;
        // No text buffer is passed, as only the state and native code are kept.
        const SQLRETURN rc = SQLGetDiagRec(SQL_HANDLE_STMT, statement, record, state, &nativeError, nullptr, 0,
                                           &textLength);
        if (!SQL_SUCCEEDED(rc))
            break;
        records.push_back({QString::fromLatin1(reinterpret_cast<const char *>(state)), int(nativeError)});
    }
    return records;
}

// One matching record anywhere in the list is enough: state 23000 with native error 2627 matches
// by its number alone.
bool isUniqueKeyViolation(const std::vector<OdbcDiagnostic> &records)
{
    constexpr int kSqlServerDuplicateKey = 2627;
    constexpr int kSqlServerDuplicateIndexKey = 2601;
    for (const OdbcDiagnostic &record : records) {
        if (record.sqlState == QLatin1String("23505") || record.nativeError == kSqlServerDuplicateKey ||
            record.nativeError == kSqlServerDuplicateIndexKey)
            return true;
    }
    return false;
}
