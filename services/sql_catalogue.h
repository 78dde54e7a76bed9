#pragma once
// The statements of the database accessor, one catalogue per SQL dialect.
//
// SQL Server, and any DBMS not recognised, gets Transact-SQL. PostgreSQL and
// SQLite know no IF ... BEGIN ... END, so "insert unless present, then give
// the row's key" becomes an INSERT ... SELECT ... WHERE NOT EXISTS ... ON
// CONFLICT DO NOTHING followed by the SELECT of the key; and SQLite's ODBC
// driver gives no last insert id, so the new Tokens id comes from
// last_insert_rowid() there. Every other statement is the same text in all
// three.
//
// Several workstations may record the same new business system or root
// certificate at once: both find no row, and the second one's insert meets
// the first one's on the unique key. The row it wanted then exists, written
// by the other workstation, so that conflict is no failure: ON CONFLICT DO
// NOTHING lets the SELECT find it, and the Transact-SQL, which has no such
// clause, runs its ELSE branch alone when its insert fails on the key.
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
// When `statement` fails on a unique key and `selectOnConflict` is set, that
// SELECT runs once in its place and yields the key.
struct InsertOrFind {
    QString statement;
    QString thenSelect;
    QString selectOnConflict;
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
