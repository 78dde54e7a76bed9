#pragma once
// Support for the database accessor's tests: an accessor over a fresh test
// database (SQLite or PostgreSQL, testing/test_databases.h), its signals as
// seen from any thread, records to write, and the few SQL spellings in which
// the two command-line clients differ.
#include "files/business_system.h"
#include "services/database_accessor.h"
#include "services/tests/gate.h"
#include "testing/test_databases.h"
#include "token/certificate.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

// Failure messages show texts as text.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QDateTime &time, std::ostream *out)
{
    *out << time.date().toString(Qt::ISODate).toStdString() << ' ' << time.time().toString().toStdString() << ' '
         << (time.timeSpec() == Qt::UTC ? "UTC" : "local") << (time.isValid() ? "" : " (invalid)");
}

namespace dbtest {

// An accessor over a connection of its own, destroyed with the test.
class TestAccessor : public DatabaseAccessor {
public:
    TestAccessor();
    using DatabaseAccessor::dialect;
    using DatabaseAccessor::forceDialect;
    // The connection string as the accessor set it on its connection.
    QString connectionStringInUse() const;
    const QString &connectionName() const { return name_; }

private:
    TestAccessor(const QString &name);
    QString name_;
};

// Every signal of an accessor, recorded from whatever thread emits it.
class AccessorEvents {
public:
    explicit AccessorEvents(DatabaseAccessor &accessor);

    // Signal names in the order emitted.
    std::vector<std::string> names() { return record_.events(); }
    bool waitFor(const std::string &name) { return record_.waitFor(name); }
    // Waits until the start has fetched everything or failed; whether it
    // fetched everything.
    bool waitUntilFetchedOrFailed();
    std::vector<QString> failures();
    std::vector<BusinessSystem> businessSystems();
    std::vector<Certificate> roots();
    std::vector<Certificate> cas();

private:
    servicestest::EventRecord record_;
    std::mutex mutex_;
    std::vector<QString> failures_;
    std::vector<BusinessSystem> businessSystems_;
    std::vector<Certificate> roots_;
    std::vector<Certificate> cas_;
};

// Whether the connection was free while each signal of an accessor was
// delivered: a receiver may call back into the accessor, or a blocking
// queued receiver's thread may be waiting for it, and a signal sent under
// the connection's lock would then wait for ever. Each delivery asks another
// thread to take the lock, and waits a few seconds for it.
class LockWitness {
public:
    explicit LockWitness(TestAccessor &accessor);
    // Waits for the threads that are still waiting for the lock.
    ~LockWitness();
    // Signal names in the order delivered.
    std::vector<std::string> delivered() { return delivered_.events(); }
    bool waitFor(const std::string &signal) { return delivered_.waitFor(signal); }
    // Those delivered while the lock was held.
    std::vector<std::string> deliveredUnderLock();

private:
    void check(const std::string &signal);

    TestAccessor &accessor_;
    QObject context_;  // ends the connections before the members go
    servicestest::EventRecord delivered_;
    std::mutex mutex_;
    std::vector<std::string> underLock_;
    std::vector<std::future<void>> probes_;
};

// SQL for the command-line clients that differs between the two DBMS.
struct ClientSql {
    std::string dbms;
    std::string hex(const std::string &column) const;        // lower-case hex of a binary column
    std::string date(const std::string &column) const;       // 'YYYY-MM-DD HH:MM:SS'
    std::string boolean(const std::string &column) const;    // 0 or 1
    std::string blob(const std::string &hex) const;          // a binary literal
    std::string boolLiteral(bool value) const;
    std::string renameTable(const std::string &from, const std::string &to) const;
};

// A test database with the client's spellings, and options added to its
// connection string.
struct Database {
    std::unique_ptr<vltest::TestDatabase> db;
    ClientSql sql;
    std::string options;
    std::string query(const std::string &text) const { return db->query(text); }
    QString connectionString() const { return QString::fromStdString(db->connectionString() + options); }
};
Database makeSqlite();
Database makePostgres();
// PostgreSQL with the connection options the README gives a site.
Database makePostgresWithSiteOptions();

// Records to write; the same name gives the same record.
Certificate certificate(const std::string &name, const QByteArray &publicKey = QByteArray());
BusinessSystem businessSystem(const std::string &name);
// The lower-case hex of the key certificate(name) carries.
std::string keyHexOf(const std::string &name);

// The process's locale for a scope, as a session's LANG sets it; the
// previous one back at its end.
class SessionLocale {
public:
    explicit SessionLocale(const char *name);
    ~SessionLocale();
    SessionLocale(const SessionLocale &) = delete;
    SessionLocale &operator=(const SessionLocale &) = delete;
    // False when the locale is not generated (the locale stays as it was).
    bool set() const { return set_; }

private:
    const std::string previous_;
    const bool set_;
};

// The QCoreApplication every test program here needs (event loops, drivers).
void ensureApplication();

}  // namespace dbtest
