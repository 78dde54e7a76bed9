/*
 * Writes a list of certificates into an existing SQLite database over a connection opened for that
 * one call. A single prepared insert is rebound for each certificate between BEGIN IMMEDIATE and
 * COMMIT, so either the whole list goes in or nothing does. SQLite errors are turned into
 * exceptions, and the owning handles release the statement and the connection on each way out.
 */
#include "testing/program/demo_pki_database.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

namespace vlprogramtest {

namespace {

// Another workstation may be writing: wait for it as the program's own
// connection does rather than fail at once.
constexpr int kBusyTimeoutMs = 10000;

// Only a row of the same certificate and type is left alone: every other
// constraint still fails the statement, unlike INSERT OR IGNORE.
constexpr char kInsertCertificate[] =
    "INSERT INTO Certificates (Thumbprint, RawData, Serial, StartDate, EndDate, CommonName, Issuer, PublicKey, "
    "Archived, Type) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, ?9) ON CONFLICT (Thumbprint, Type) DO NOTHING";

struct CloseDatabase {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using DatabaseHandle = std::unique_ptr<sqlite3, CloseDatabase>;
using StatementHandle = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// The message is copied into the exception before unwinding closes db, which owns that text. A
// null db means SQLite could not even allocate the connection.
[[noreturn]] void fail(const std::string &database, sqlite3 *db)
{
    throw std::runtime_error("sqlite3 " + database + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

void exec(const std::string &database, sqlite3 *db, const char *sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(database, db);
}

// As the database keeps dates: UTC text.
std::string sqlDate(const QDateTime &date)
{
    // Converted before formatting: 02:30 on 1 May at UTC+3 is stored as 30 April, 23:30:00.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

void bindText(sqlite3_stmt *statement, int index, const std::string &text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, since callers pass temporaries that are gone
    // before the step.
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void insert(const std::string &database, sqlite3 *db, sqlite3_stmt *statement, const Certificate &certificate,
            CertificateType type)
{
    // A statement that has been stepped refuses new bindings until it is reset.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    bindText(statement, 1, certificate.thumbprint.toStdString());
    bindText(statement, 2, certificate.rawData.toStdString());
    bindText(statement, 3, certificate.serial.toStdString());
    bindText(statement, 4, sqlDate(certificate.startDate));
    bindText(statement, 5, sqlDate(certificate.endDate));
    bindText(statement, 6, certificate.commonName.toStdString());
    bindText(statement, 7, certificate.issuer.toStdString());
    sqlite3_bind_blob(statement, 8, certificate.publicKey.constData(), certificate.publicKey.size(), SQLITE_TRANSIENT);
    sqlite3_bind_int(statement, 9, int(type));
    // A row skipped by the conflict clause also ends in SQLITE_DONE, so a duplicate counts as
    // success.
    if (sqlite3_step(statement) != SQLITE_DONE)
        fail(database, db);
}

}  // namespace

void recordCertificates(const std::string &database,
                        const std::vector<std::pair<Certificate, CertificateType>> &certificates)
{
    sqlite3 *opened = nullptr;
    const int rc = sqlite3_open_v2(database.c_str(), &opened, SQLITE_OPEN_READWRITE, nullptr);
    // Owned before rc is checked: a failed open can still leave a handle that must be closed.
    DatabaseHandle db(opened);
    if (rc != SQLITE_OK)
        fail(database, db.get());
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    sqlite3_stmt *prepared = nullptr;
    if (sqlite3_prepare_v2(db.get(), kInsertCertificate, -1, &prepared, nullptr) != SQLITE_OK)
        fail(database, db.get());
    // Declared after db, so finalized first; sqlite3_close refuses a connection with live
    // statements.
    StatementHandle statement(prepared);
    // Takes the write lock now, so any waiting happens here and not at the first insert.
    exec(database, db.get(), "BEGIN IMMEDIATE");
    try {
        for (const auto &[certificate, type] : certificates)
            insert(database, db.get(), statement.get(), certificate, type);
        exec(database, db.get(), "COMMIT");
    } catch (...) {
        sqlite3_reset(statement.get());
        // The result is ignored: SQLite may have rolled back already, and the caller needs the
        // first error.
        sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

}  // namespace vlprogramtest
