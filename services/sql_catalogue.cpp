/*
 * Builds the SQL text for each supported database and hands it out as a constant catalogue;
 * nothing is executed here. Each dialect starts from a shared set of statements and adds its own
 * way of inserting a business system or certificate that may already be recorded, so that the
 * row's key can be had in either case. SQLite takes the PostgreSQL set plus a query for the new
 * token's id. A caller turns the DBMS name into a dialect, then asks for that dialect's catalogue.
 * The placeholder names are part of the contract: values are bound to exactly these names.
 */
#include "services/sql_catalogue.h"

namespace {

// The key of a business system or a certificate that is already recorded.
const char kBusinessSystemKey[] = "SELECT Thumbprint FROM BusinessSystems WHERE Thumbprint = :thumb";
// The key is the pair: one thumbprint recorded under two types makes two rows with two Ids, so
// both values must be bound.
const char kCertificateKey[] = "SELECT Id FROM Certificates WHERE Thumbprint = :thumb AND Type = :type";

// Statements every dialect shares.
SqlCatalogue commonStatements()
{
    SqlCatalogue c;
    c.selectBusinessSystems =
        QStringLiteral("SELECT Thumbprint, SysName, InternetAddress, TlsServer, ClientType FROM BusinessSystems");
    c.selectCertificates = QStringLiteral(
        "SELECT Thumbprint, RawData, Serial, StartDate, EndDate, CommonName, Issuer, PublicKey, Archived, Type "
        "FROM Certificates WHERE Type = :root OR Type = :ca");
    c.insertToken = QStringLiteral(
        "INSERT INTO Tokens (Serial, Firmware1, Firmware2, Firmware3, Firmware4, ProfilesCount) "
        "VALUES (:serial, :fw1, :fw2, :fw3, :fw4, :profilesCount)");
    c.linkBusinessSystem =
        QStringLiteral("INSERT INTO BusinessSystems2Token (TokenId, BusinessSystemId) VALUES (:tokenId, :bsId)");
    // The placeholder here is :cerId, while insertImportedAdminCertificate uses :certId; renaming
    // either means changing the code that binds it.
    c.linkCertificate = QStringLiteral("INSERT INTO Certificates2Token (TokenId, CertId) VALUES (:tokenId, :cerId)");
    c.insertInitialization = QStringLiteral(
        "INSERT INTO Initializations (TokenId, AdminTokenSerial, AdminCertId, RuvevVersion) "
        "VALUES (:tokenId, :adminSerial, :adminCertId, :ver)");
    c.insertFirmwareUpdate =
        QStringLiteral("INSERT INTO FirmwaresUpdate (TokenId, RuvevVersion) VALUES (:tokenId, :ver)");
    c.insertAdminCertRequest = QStringLiteral(
        "INSERT INTO GenerateAdminCertRequests (TokenSerial, RawRequestData, PublicKey, RuvevVersion) "
        "VALUES (:serial, :request, :publicKey, :ver)");
    // LIKE takes the bound value as a pattern, so a % or _ in it matches as a wildcard.
    c.selectAdminCertRequest = QStringLiteral("SELECT Id FROM GenerateAdminCertRequests WHERE PublicKey LIKE :publicKey");
    c.insertImportedAdminCertificate = QStringLiteral(
        "INSERT INTO ImportAdminCertificates (TokenSerial, AdminCertId, RuvevVersion, RequestId) "
        "VALUES (:serial, :certId, :ver, :reqId)");
    // The import row holds only the certificate's Id, so the join is what lets it be found by
    // thumbprint and type.
    c.selectImportedAdminCertificate = QStringLiteral(
        "SELECT i.Id FROM ImportAdminCertificates i JOIN Certificates c ON c.Id = i.AdminCertId "
        "WHERE i.TokenSerial = :serial AND c.Thumbprint = :thumb AND c.Type = :type");
    return c;
}

SqlCatalogue transactSql()
{
    SqlCatalogue c = commonStatements();
    // Both branches return one column with the key: OUTPUT gives it for a new row, the ELSE query
    // for an existing one. :thumb occurs in the test, the VALUES and the ELSE, and must mean the
    // same value in all three.
    c.insertBusinessSystem.statement = QStringLiteral("IF NOT EXISTS (") + QLatin1String(kBusinessSystemKey) +
        QStringLiteral(") BEGIN INSERT INTO BusinessSystems (Thumbprint, SysName, InternetAddress, TlsServer, ClientType) "
        "OUTPUT INSERTED.Thumbprint VALUES (:thumb, :name, :address, :server, :type) END "
        "ELSE ") + QLatin1String(kBusinessSystemKey);
    c.insertBusinessSystem.selectOnConflict = QLatin1String(kBusinessSystemKey);
    c.insertCertificate.statement = QStringLiteral("IF NOT EXISTS (") + QLatin1String(kCertificateKey) +
        QStringLiteral(") BEGIN INSERT INTO Certificates "
        "(Thumbprint, RawData, Serial, StartDate, EndDate, CommonName, Issuer, PublicKey, Archived, Type) "
        "OUTPUT INSERTED.Id VALUES (:thumb, :data, :serial, :startDate, :endDate, :commonName, :issuer, :pubKey, "
        ":archive, :type) END "
        "ELSE ") + QLatin1String(kCertificateKey);
    c.insertCertificate.selectOnConflict = QLatin1String(kCertificateKey);
    return c;
}

// PostgreSQL and SQLite: the same rows through standard SQL. The WHERE NOT
// EXISTS and the following SELECT are the Transact-SQL's test and ELSE
// branch; ON CONFLICT DO NOTHING covers a row another workstation inserted
// after the test (only a conflict on that key: every other constraint still
// fails the statement, unlike SQLite's INSERT OR IGNORE). The test stays
// so that a row already there costs no identity value.
SqlCatalogue standardSql()
{
    SqlCatalogue c = commonStatements();
    // ON CONFLICT (Thumbprint) needs a unique constraint or index on exactly that column, or the
    // statement is rejected; the certificates need one on (Thumbprint, Type). SQLite also needs
    // the WHERE to tell this ON from a join's. When the row exists the INSERT adds nothing and
    // returns no key, hence the separate key query as second member.
    c.insertBusinessSystem = {
        QStringLiteral("INSERT INTO BusinessSystems (Thumbprint, SysName, InternetAddress, TlsServer, ClientType) "
                       "SELECT :thumb, :name, :address, :server, :type WHERE NOT EXISTS (") +
            QLatin1String(kBusinessSystemKey) + QStringLiteral(") ON CONFLICT (Thumbprint) DO NOTHING"),
        QLatin1String(kBusinessSystemKey), QString()};
    c.insertCertificate = {
        QStringLiteral("INSERT INTO Certificates "
                       "(Thumbprint, RawData, Serial, StartDate, EndDate, CommonName, Issuer, PublicKey, Archived, Type) "
                       "SELECT :thumb, :data, :serial, :startDate, :endDate, :commonName, :issuer, :pubKey, :archive, "
                       ":type WHERE NOT EXISTS (") +
            QLatin1String(kCertificateKey) + QStringLiteral(") ON CONFLICT (Thumbprint, Type) DO NOTHING"),
        QLatin1String(kCertificateKey), QString()};
    return c;
}

SqlCatalogue sqlite()
{
    SqlCatalogue c = standardSql();
    // last_insert_rowid() answers per connection and for the latest insert: run it on the same
    // connection right after insertToken, since a link row inserted in between would give its own
    // rowid instead.
    c.newTokenIdQuery = QStringLiteral("SELECT last_insert_rowid()");
    return c;
}

}  // namespace

// Compares the whole name, ignoring case: "postgresql" selects PostgreSQL, but a name with a
// version appended, an empty one or an unknown one falls through to Transact-SQL.
SqlDialect dialectForDbmsName(const QString &dbmsName)
{
    if (dbmsName.compare(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) == 0)
        return SqlDialect::PostgreSql;
    if (dbmsName.compare(QLatin1String("SQLite"), Qt::CaseInsensitive) == 0)
        return SqlDialect::Sqlite;
    return SqlDialect::TransactSql;
}

const SqlCatalogue &sqlCatalogue(SqlDialect dialect)
{
    // All three catalogues are built once, on the first call whatever the dialect, and live until
    // the program exits, so callers may keep the reference.
    static const SqlCatalogue kTransactSql = transactSql();
    static const SqlCatalogue kPostgreSql = standardSql();
    static const SqlCatalogue kSqlite = sqlite();
    switch (dialect) {
    case SqlDialect::PostgreSql: return kPostgreSql;
    case SqlDialect::Sqlite: return kSqlite;
    case SqlDialect::TransactSql: break;
    }
    return kTransactSql;
}
