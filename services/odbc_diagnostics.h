#pragma once
// The diagnostic records an ODBC driver left on a statement of Qt's QODBC
// driver. Qt folds them into one error text and keeps the native code of the
// last record only, while SQL Server puts the reason in the first one ("The
// statement has been terminated." follows it).
#include <QSqlQuery>
#include <QString>

#include <vector>

struct OdbcDiagnostic {
    QString sqlState;  // five characters, "23505"
    int nativeError = 0;
};

// The records of the last call on the query's statement; none when the
// query is not a QODBC one.
std::vector<OdbcDiagnostic> odbcStatementDiagnostics(const QSqlQuery &query);

// Whether a record says that a row with the same unique key exists:
// SQLSTATE 23505 (PostgreSQL and the ISO code), or SQL Server's errors 2627
// (UNIQUE or PRIMARY KEY constraint) and 2601 (unique index), which it
// reports under the general SQLSTATE 23000.
bool isUniqueKeyViolation(const std::vector<OdbcDiagnostic> &records);
