#pragma once
// The workstation's only database connection, through Qt's ODBC driver.
//
// The accessor is a thread: run() connects, fetches the business systems and
// the root and CA certificates the database holds, then idles in an event
// loop until told to quit, and closes the connection on its way out. A
// failed connection or fetch ends the thread at once; nothing reconnects,
// and every later write fails with its failure text.
//
// The workflows write their records by calling the insert operations on
// their own threads. One mutex serialises every use of the connection
// (opening, each fetch, each write operation as a whole, the close), so an
// initialisation's statements never interleave with another thread's; the
// signals are emitted after the mutex is released.
//
// The statements are chosen once connected, from the DBMS the ODBC driver
// reports (services/sql_catalogue.h): SQL Server (Transact-SQL, also for
// any DBMS not recognised), PostgreSQL or SQLite. The program creates no
// tables; the scripts in sql/ do.
#include "files/business_system.h"
#include "services/certificate_type.h"
#include "services/sql_catalogue.h"
#include "token/certificate.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

class SqlStatement;

// A request for the administrator token's certificate, as written beside
// the program for the bank's CA.
struct AdminCertRequest {
    QString tokenSerial;
    QString pem;
    QByteArray publicKey;
};

class DatabaseAccessor : public QThread {
    Q_OBJECT
public:
    using CertificateMap = std::map<CertificateType, std::vector<Certificate>>;

    // Created on first use in the GUI thread, never destroyed.
    static DatabaseAccessor &instance();
    // Stops the thread and removes the connection (instances made by tests;
    // the program's own one is never destroyed).
    ~DatabaseAccessor() override;

    // The writes return true on success. On any failure they emit
    // failedToExecSqlQuery with the failure text and return false; they
    // never throw.
    //
    // An initialisation or a firmware update is one transaction: when a step
    // fails, none of its rows stay. Firmware hashes go into Firmware1 ..
    // Firmware4 in list order; an empty hash and every missing one is NULL.
    // An empty administrator serial (a partial initialisation) is NULL.
    // A business system or certificate that another workstation records at
    // the same moment is found and linked, not a failure.
    bool insertInitialization(const CertificateMap &certificates, const QString &adminTokenSerial,
                              const QString &tokenSerial, const QStringList &firmwareHashes, int profilesCount,
                              const std::vector<BusinessSystem> &businessSystems);
    bool insertFirmwareUpdate(const QString &tokenSerial, const QStringList &firmwareHashes, int profilesCount);
    // The key is stored as lower-case hexadecimal text.
    bool insertAdminCertRequest(const QString &adminTokenSerial, const QString &request, const QByteArray &publicKey);
    // Stores the certificate (type 5) first, where it stays even when no
    // request with its key is found and the import itself fails. When no
    // request with the certificate's key is recorded (its own record
    // failed) and `unrecordedRequest` is one for that key, that request is
    // recorded first, so the import that answers it can be.
    bool insertImportedAdminCertificate(const QString &adminTokenSerial, const Certificate &certificate,
                                        const AdminCertRequest *unrecordedRequest = nullptr);
    // Whether an import of the certificate onto the administrator token is
    // recorded; nothing (after the failure signal) when the query failed.
    std::optional<bool> isAdminCertificateImportRecorded(const QString &adminTokenSerial,
                                                         const Certificate &certificate);

public slots:
    // Replaces the connection, over the string as odbcConnectionString
    // (services/odbc_connection_string.h) makes it for the driver. Call
    // before the thread starts.
    void setDbConnectionString(const QString &connectString, const QString &connectOptions);

signals:
    void connecting();
    void connected();
    void failedToConnect(QString error);
    void failedToExecSqlQuery(QString error);
    void businessSystemsFetched(std::vector<BusinessSystem> bs);
    void rootCertifcatesFetched(std::vector<Certificate> certs);
    void caCertifcatesFetched(std::vector<Certificate> certs);

protected:
    // An accessor over its own named connection; instance() uses Qt's
    // default connection.
    explicit DatabaseAccessor(const QString &connectionName);

    void run() override;

    // The dialect in use; forcing one replaces the choice made on connecting.
    SqlDialect dialect() const;
    void forceDialect(SqlDialect dialect);

private:
    bool connectToDatabase();
    bool fetchBusinessSystems();
    bool fetchCertificates();
    void closeDatabase();

    // Runs `work` under the connection's mutex; the failure text of the
    // std::exception it threw, or a null text.
    QString underLock(const std::function<void()> &work);
    // underLock, then the failure signal when `work` failed.
    bool write(const std::function<void()> &work);
    // All of `steps`, or none of their rows.
    void inTransaction(const std::function<void()> &steps);

    const SqlCatalogue &catalogue() const;
    int insertToken(const QString &serial, const QStringList &firmwareHashes, int profilesCount);
    int newTokenId(SqlStatement &insert);
    QString insertBusinessSystem(const BusinessSystem &system);
    int insertCertificate(const Certificate &certificate, CertificateType type);
    void recordAdminCertRequest(const AdminCertRequest &request);

    const QString connectionName_;
    // Added in the GUI thread, opened in the database thread and used by
    // the writers' threads: kept here, because QSqlDatabase::database()
    // hands other threads an invalid handle.
    QSqlDatabase database;
    mutable std::mutex mutex_;
    SqlDialect dialect_ = SqlDialect::TransactSql;
    std::optional<SqlDialect> forcedDialect_;
};
