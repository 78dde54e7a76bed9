#pragma once
// The name of the DBMS behind an open ODBC connection of Qt's QODBC driver,
// as the ODBC driver reports it (SQL_DBMS_NAME): "Microsoft SQL Server",
// "PostgreSQL", "SQLite", ... Qt's own dbmsType() does not know SQLite.
#include <QSqlDatabase>
#include <QString>

// Empty when the connection is not an open QODBC one or the driver does not say.
QString odbcDbmsName(const QSqlDatabase &database);
