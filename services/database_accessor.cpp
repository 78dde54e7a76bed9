/*
 * Keeps the program's ODBC connection on a thread of its own and records token work through it.
 * The thread opens the database, reads the business systems and the root and CA certificates,
 * hands them out as signals, and then sits in its event loop until told to quit, when it closes
 * the connection. The writing calls run in the caller's thread and share that connection, so one
 * mutex guards it together with the SQL dialect. The connection string has to be set before the
 * thread starts. Errors inside database work travel as exceptions up to the locking helper and
 * leave as signals, emitted once the mutex is free.
 */
#include "services/database_accessor.h"

#include "services/database_rows.h"
#include "services/insert_or_find.h"
#include "services/odbc_connection_string.h"
#include "services/odbc_dbms_name.h"
#include "services/sql_statement.h"
#include "token/scope_guard.h"

#include "vl_version.h"

#include <QMetaType>
#include <QSqlError>

#include <stdexcept>

namespace {

// Number of firmware hash placeholders, :fw1 to :fw4, that the token insert binds.
constexpr int kFirmwareColumns = 4;

QString versionId()
{
    return QStringLiteral(VL_VERSION_ID);
}

// Tells a usable row id from a missing one: an invalid variant or the text "abc" converts to 0
// with isNumber false, and 0 or a negative number fails the comparison.
bool isPositiveId(const QVariant &value)
{
    bool isNumber = false;
    return value.toInt(&isNumber) > 0 && isNumber;
}

}  // namespace

DatabaseAccessor &DatabaseAccessor::instance()
{
    // Never destroyed: a QThread destroyed at exit while it still runs
    // aborts the process. A function-local static is initialised once, even
    // when several threads ask first.
    static DatabaseAccessor *const accessor = new DatabaseAccessor(QLatin1String(QSqlDatabase::defaultConnection));
    return *accessor;
}

DatabaseAccessor::DatabaseAccessor(const QString &connectionName) : connectionName_(connectionName)
{
    // Queued signals with these arguments are dropped unless Qt knows them.
    qRegisterMetaType<std::vector<BusinessSystem>>("std::vector<BusinessSystem>");
    qRegisterMetaType<std::vector<Certificate>>("std::vector<Certificate>");
}

// Ends the event loop and waits before taking the mutex: the thread locks it in closeDatabase() on
// its way out, so waiting with it held would never end.
DatabaseAccessor::~DatabaseAccessor()
{
    quit();
    wait();
    std::lock_guard<std::mutex> lock(mutex_);
    if (database.isValid()) {
        // The member is itself a handle to the connection; Qt warns that the connection is still
        // in use if it is removed while a handle remains.
        database = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName_);
    }
}

// Only prepares the connection; connectToDatabase() opens it. A second call replaces the earlier
// connection under the same name.
void DatabaseAccessor::setDbConnectionString(const QString &connectString, const QString &connectOptions)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (database.isValid()) {
        // Let go of the old connection before its name is reused.
        database = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName_);
    }
    database = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), connectionName_);
    database.setDatabaseName(odbcConnectionString(connectString));
    database.setConnectOptions(connectOptions);
}

void DatabaseAccessor::run()
{
    if (!connectToDatabase())
        return;
    // Covers both ways out from here: a failed fetch, which skips the event loop, and a normal
    // quit.
    auto closing = onScopeExit([this] { closeDatabase(); });
    if (fetchBusinessSystems() && fetchCertificates())
        exec();
}

// Returns true at once, with no signals, when the connection is already open. The mutex is taken
// in two short scopes because it is not recursive: a directly connected slot that calls back into
// this object during a signal would otherwise deadlock.
bool DatabaseAccessor::connectToDatabase()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (database.isOpen())
            return true;
    }
    emit connecting();
    QString failure;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (database.open())
            dialect_ = dialectForDbmsName(odbcDbmsName(database));
        else
            failure = QStringLiteral("Не удается подключится к базе данных: ") + database.lastError().text();
    }
    // A null string stands for success here, as it does in underLock().
    if (!failure.isNull()) {
        emit failedToConnect(failure);
        return false;
    }
    emit connected();
    return true;
}

void DatabaseAccessor::closeDatabase()
{
    std::lock_guard<std::mutex> lock(mutex_);
    database.close();
}

// Collects the rows in a local vector under the lock and emits them afterwards. An empty table
// still gives a signal, with an empty vector; a failure gives only the error signal and keeps
// run() from entering its event loop.
bool DatabaseAccessor::fetchBusinessSystems()
{
    std::vector<BusinessSystem> systems;
    const QString failure = underLock([&] {
        SqlStatement select(database, catalogue().selectBusinessSystems);
        select.exec();
        while (select.query().next())
            systems.push_back(businessSystemFromRow(select.query()));
    });
    if (!failure.isNull()) {
        emit failedToExecSqlQuery(failure);
        return false;
    }
    emit businessSystemsFetched(systems);
    return true;
}

// One query fetches both kinds, and the rows are split by type here, so both signals come from the
// same result.
bool DatabaseAccessor::fetchCertificates()
{
    std::vector<Certificate> roots;
    std::vector<Certificate> cas;
    const QString failure = underLock([&] {
        SqlStatement select(database, catalogue().selectCertificates);
        select.bind(QStringLiteral(":root"), int(RootCert)).bind(QStringLiteral(":ca"), int(CaCert));
        select.exec();
        while (select.query().next()) {
            // The type is read by position, so the select's column order must keep it at index 9,
            // counting from 0.
            const int type = select.query().value(9).toInt();
            if (type == RootCert)
                roots.push_back(certificateFromRow(select.query()));
            else if (type == CaCert)
                cas.push_back(certificateFromRow(select.query()));
        }
    });
    if (!failure.isNull()) {
        emit failedToExecSqlQuery(failure);
        return false;
    }
    emit rootCertifcatesFetched(roots);
    emit caCertifcatesFetched(cas);
    return true;
}

// Runs work with the mutex held and turns a std::exception into its text; a null result means
// success. Work must not call anything that locks the mutex again, such as dialect().
QString DatabaseAccessor::underLock(const std::function<void()> &work)
{
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        work();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// The signal goes out after underLock() has returned, so a slot may use this object again. Callers
// learn of a failure from both the signal and the false result.
bool DatabaseAccessor::write(const std::function<void()> &work)
{
    const QString failure = underLock(work);
    if (failure.isNull())
        return true;
    emit failedToExecSqlQuery(failure);
    return false;
}

// Expects the caller to hold the mutex, as write() arranges. Either all steps are committed or an
// exception leaves, which write() then reports.
void DatabaseAccessor::inTransaction(const std::function<void()> &steps)
{
    // A closed connection: the first statement fails with its own text.
    if (!database.isOpen()) {
        steps();
        return;
    }
    if (!database.transaction())
        throw std::runtime_error(sqlFailureText(QStringLiteral("BEGIN TRANSACTION"), database.lastError().text()).toStdString());
    try {
        steps();
    } catch (const std::exception &e) {
        // After a successful rollback the original exception goes on unchanged; if the rollback
        // fails too, the new exception carries both texts, the step's error first.
        if (database.rollback())
            throw;
        const QString rollbackFailure = sqlFailureText(QStringLiteral("ROLLBACK"), database.lastError().text());
        throw std::runtime_error(e.what() + std::string("\n") + rollbackFailure.toStdString());
    }
    if (!database.commit()) {
        // The text is taken before the rollback, which may replace the connection's last error.
        const QString failure = sqlFailureText(QStringLiteral("COMMIT"), database.lastError().text());
        database.rollback();
        throw std::runtime_error(failure.toStdString());
    }
}

// A forced dialect wins over the one detected when connecting.
SqlDialect DatabaseAccessor::dialect() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return forcedDialect_.value_or(dialect_);
}

// Stays in force across reconnects, since connecting updates only the detected dialect.
void DatabaseAccessor::forceDialect(SqlDialect dialect)
{
    std::lock_guard<std::mutex> lock(mutex_);
    forcedDialect_ = dialect;
}

// Takes no lock: its callers already run under the mutex, and locking again would deadlock. It
// reads both dialect fields, so call it only from work passed to underLock() or write().
const SqlCatalogue &DatabaseAccessor::catalogue() const
{
    return sqlCatalogue(forcedDialect_.value_or(dialect_));
}

// Records a whole token initialization in one transaction, so a failure at any certificate or
// system also undoes the token row. The token goes first because the link rows and the final
// record need its id.
bool DatabaseAccessor::insertInitialization(const CertificateMap &certificates, const QString &adminTokenSerial,
                                            const QString &tokenSerial, const QStringList &firmwareHashes,
                                            int profilesCount, const std::vector<BusinessSystem> &businessSystems)
{
    return write([&] {
        inTransaction([&] {
            const int tokenId = insertToken(tokenSerial, firmwareHashes, profilesCount);
            for (const BusinessSystem &system : businessSystems) {
                const QString thumbprint = insertBusinessSystem(system);
                SqlStatement link(database, catalogue().linkBusinessSystem);
                link.bind(QStringLiteral(":tokenId"), tokenId).bind(QStringLiteral(":bsId"), thumbprint).exec();
            }
            // -1 means no administrator certificate has been seen; with several in the list, the
            // last one's id is recorded.
            int adminCertId = -1;
            for (const auto &[type, list] : certificates) {
                for (const Certificate &certificate : list) {
                    const int certificateId = insertCertificate(certificate, type);
                    if (type == AdminCert)
                        adminCertId = certificateId;
                    SqlStatement link(database, catalogue().linkCertificate);
                    link.bind(QStringLiteral(":tokenId"), tokenId).bind(QStringLiteral(":cerId"), certificateId).exec();
                }
            }
            // An AdminCert key with an empty list leaves -1 and is an error that rolls everything
            // back. A map without that key is allowed, and the record then gets NULL as its
            // adminCertId.
            if (certificates.count(AdminCert) && adminCertId == -1)
                throw std::runtime_error("Не удается получить AdminCertId");
            SqlStatement record(database, catalogue().insertInitialization);
            record.bind(QStringLiteral(":tokenId"), tokenId)
                .bind(QStringLiteral(":adminSerial"), textOrNull(adminTokenSerial))
                .bind(QStringLiteral(":adminCertId"), adminCertId == -1 ? QVariant(QVariant::Int) : QVariant(adminCertId))
                .bind(QStringLiteral(":ver"), versionId())
                .exec();
        });
    });
}

// The token row and the update record share a transaction, so neither stays without the other.
bool DatabaseAccessor::insertFirmwareUpdate(const QString &tokenSerial, const QStringList &firmwareHashes,
                                            int profilesCount)
{
    return write([&] {
        inTransaction([&] {
            const int tokenId = insertToken(tokenSerial, firmwareHashes, profilesCount);
            SqlStatement record(database, catalogue().insertFirmwareUpdate);
            record.bind(QStringLiteral(":tokenId"), tokenId).bind(QStringLiteral(":ver"), versionId()).exec();
        });
    });
}

bool DatabaseAccessor::insertAdminCertRequest(const QString &adminTokenSerial, const QString &request,
                                              const QByteArray &publicKey)
{
    return write([&] { recordAdminCertRequest({adminTokenSerial, request, publicKey}); });
}

// Needs the mutex held. The public key is stored through keyHex(), the same form
// insertImportedAdminCertificate() searches by; changing one side alone would break the match.
void DatabaseAccessor::recordAdminCertRequest(const AdminCertRequest &request)
{
    SqlStatement record(database, catalogue().insertAdminCertRequest);
    record.bind(QStringLiteral(":serial"), request.tokenSerial)
        .bind(QStringLiteral(":request"), request.pem)
        .bind(QStringLiteral(":publicKey"), keyHex(request.publicKey))
        .bind(QStringLiteral(":ver"), versionId())
        .exec();
}

// Ties an imported certificate to the request it was issued for, matched by public key. A caller
// may pass a request that has not reached the database yet, and it is recorded on the way if
// needed.
bool DatabaseAccessor::insertImportedAdminCertificate(const QString &adminTokenSerial, const Certificate &certificate,
                                                      const AdminCertRequest *unrecordedRequest)
{
    return write([&] {
        const int certificateId = insertCertificate(certificate, AdminCert);
        // Optional so that each lookup can replace the statement, while the latest one stays alive
        // for the fail() call below.
        std::optional<SqlStatement> request;
        const auto findRequest = [&] {
            request.emplace(database, catalogue().selectAdminCertRequest);
            request->bind(QStringLiteral(":publicKey"), keyHex(certificate.publicKey)).exec();
            return request->nextValue();
        };
        QVariant requestId = findRequest();
        // The spare request is recorded only if its key equals the certificate's; with another key
        // the second lookup would still find nothing.
        if (!isPositiveId(requestId) && unrecordedRequest != nullptr &&
            unrecordedRequest->publicKey == certificate.publicKey) {
            recordAdminCertRequest(*unrecordedRequest);
            requestId = findRequest();
        }
        if (!isPositiveId(requestId))
            request->fail();
        SqlStatement record(database, catalogue().insertImportedAdminCertificate);
        record.bind(QStringLiteral(":serial"), adminTokenSerial)
            .bind(QStringLiteral(":certId"), certificateId)
            .bind(QStringLiteral(":ver"), versionId())
            .bind(QStringLiteral(":reqId"), requestId.toInt())
            .exec();
    });
}

// Gives three answers: true or false when the query ran, and nullopt when it failed, so that a
// database error is not taken for "not recorded".
std::optional<bool> DatabaseAccessor::isAdminCertificateImportRecorded(const QString &adminTokenSerial,
                                                                      const Certificate &certificate)
{
    bool recorded = false;
    // Goes through write() although it only reads, to get the same locking and error signal.
    const bool answered = write([&] {
        SqlStatement select(database, catalogue().selectImportedAdminCertificate);
        select.bind(QStringLiteral(":serial"), adminTokenSerial)
            .bind(QStringLiteral(":thumb"), certificate.thumbprint)
            .bind(QStringLiteral(":type"), int(AdminCert))
            .exec();
        recorded = isPositiveId(select.nextValue());
    });
    return answered ? std::optional<bool>(recorded) : std::nullopt;
}

int DatabaseAccessor::insertToken(const QString &serial, const QStringList &firmwareHashes, int profilesCount)
{
    SqlStatement insert(database, catalogue().insertToken);
    insert.bind(QStringLiteral(":serial"), serial);
    // Binds all four placeholders whatever the list's length: with two hashes, :fw3 and :fw4 get
    // an empty string passed through textOrNull(), and a fifth hash would be ignored.
    for (int i = 0; i < kFirmwareColumns; ++i) {
        const QString hash = i < firmwareHashes.size() ? firmwareHashes.at(i) : QString();
        insert.bind(QStringLiteral(":fw%1").arg(i + 1), textOrNull(hash));
    }
    insert.bind(QStringLiteral(":profilesCount"), profilesCount);
    insert.exec();
    const int tokenId = newTokenId(insert);
    // toInt() gives 0 for a missing or non-numeric id, so this also catches an insert that yielded
    // no id.
    if (tokenId <= 0)
        insert.fail();
    return tokenId;
}

// The dialect decides how the new id is found: an empty query in the catalogue means asking the
// driver through the insert statement, otherwise the query runs on the same connection right after
// the insert.
int DatabaseAccessor::newTokenId(SqlStatement &insert)
{
    const QString &query = catalogue().newTokenIdQuery;
    if (query.isEmpty())
        return insert.query().lastInsertId().toInt();
    SqlStatement lastId(database, query);
    lastId.exec();
    return lastId.nextValue().toInt();
}

// Returns the system's key, which is its thumbprint text and not a number, so a key counts as
// found when it is not empty. bindRow builds on bindKey, so both bind the same thumbprint.
QString DatabaseAccessor::insertBusinessSystem(const BusinessSystem &system)
{
    const auto bindKey = [&](SqlStatement &statement) { statement.bind(QStringLiteral(":thumb"), system.thumbprint); };
    const auto bindRow = [&](SqlStatement &statement) {
        bindKey(statement);
        statement.bind(QStringLiteral(":name"), system.name)
            .bind(QStringLiteral(":address"), system.internetAddress)
            .bind(QStringLiteral(":server"), system.tlsServer)
            .bind(QStringLiteral(":type"), system.clientType);
    };
    const auto isThumbprint = [](const QVariant &key) { return !key.toString().isEmpty(); };
    return insertOrFind(database, catalogue().insertBusinessSystem, bindRow, bindKey, isThumbprint).toString();
}

// The key is the thumbprint together with the type, so one certificate used in two roles has two
// different keys. The public key is bound here as it is, unlike in the request records, which take
// it through keyHex().
int DatabaseAccessor::insertCertificate(const Certificate &certificate, CertificateType type)
{
    const auto bindKey = [&](SqlStatement &statement) {
        statement.bind(QStringLiteral(":thumb"), certificate.thumbprint).bind(QStringLiteral(":type"), int(type));
    };
    const auto bindRow = [&](SqlStatement &statement) {
        bindKey(statement);
        statement.bind(QStringLiteral(":data"), certificate.rawData)
            .bind(QStringLiteral(":serial"), certificate.serial)
            .bind(QStringLiteral(":startDate"), utcDateTimeValue(certificate.startDate))
            .bind(QStringLiteral(":endDate"), utcDateTimeValue(certificate.endDate))
            .bind(QStringLiteral(":commonName"), certificate.commonName)
            .bind(QStringLiteral(":issuer"), certificate.issuer)
            .bind(QStringLiteral(":pubKey"), certificate.publicKey)
            .bind(QStringLiteral(":archive"), certificate.archived);
    };
    return insertOrFind(database, catalogue().insertCertificate, bindRow, bindKey, isPositiveId).toInt();
}
