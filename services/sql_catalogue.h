#pragma once
// The statements of the database accessor, one catalogue per SQL dialect.
//
// SQL Server, and any DBMS not recognised, gets Transact-SQL. PostgreSQL and
// SQLite know no IF ... BEGIN ... END, so "insert unless present, then give
// the row's key" becomes an INSERT ... SELECT ... WHERE NOT EXISTS followed
// by the SELECT of the key; and SQLite's ODBC driver gives no last insert id,
// so the new Tokens id comes from last_insert_rowid() there. Every other
// statement is the same text in all three.
#include <QString>

enum class SqlDialect {
    TransactSql,  // SQL Server, and every DBMS not recognised
    PostgreSql,
    Sqlite,
};

// The dialect for a DBMS name as the ODBC driver reports it (SQL_DBMS_NAME).
SqlDialect dialectForDbmsName(const QString &dbmsName);

// Inserts a row unless its key is present and yields the key of the row:
// `statement` alone when `thenSelect` is empty (it returns the key itself),
// otherwise `statement` followed by `thenSelect`, both on the same values.
struct InsertOrFind {
    QString statement;
    QString thenSelect;
};

struct SqlCatalogue {
    QString selectBusinessSystems;
    QString selectCertificates;          // :root, :ca
    QString insertToken;                 // :serial, :fw1 .. :fw4, :profilesCount
    QString newTokenIdQuery;             // empty: the driver's last insert id
    InsertOrFind insertBusinessSystem;   // :thumb, :name, :address, :server, :type
    InsertOrFind insertCertificate;      // :thumb, :data, :serial, :startDate, :endDate,
                                         // :commonName, :issuer, :pubKey, :archive, :type
    QString linkBusinessSystem;          // :tokenId, :bsId
    QString linkCertificate;             // :tokenId, :cerId
    QString insertInitialization;        // :tokenId, :adminSerial, :adminCertId, :ver
    QString insertFirmwareUpdate;        // :tokenId, :ver
    QString insertAdminCertRequest;      // :serial, :request, :publicKey, :ver
    QString selectAdminCertRequest;      // :publicKey
    QString insertImportedAdminCertificate;  // :serial, :certId, :ver, :reqId
    QString selectImportedAdminCertificate;  // :serial, :thumb, :type
};

const SqlCatalogue &sqlCatalogue(SqlDialect dialect);
