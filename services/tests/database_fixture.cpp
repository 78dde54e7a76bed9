/*
 * Gives the accessor tests an accessor with its own connection, recorders for its signals, SQL
 * spelled for either database and sample rows that come out the same on every call. AccessorEvents
 * stores what a signal carried before it records the signal's name, so a test woken by the name
 * finds the data in place. LockWitness tries the accessor's lock from another thread while a
 * signal is being delivered. Both connect in their constructors, so they have to exist before the
 * accessor is started or they miss its first signals.
 */
#include "services/tests/database_fixture.h"

#include "services/tests/action_log_files.h"

#include <QCryptographicHash>
#include <QSqlDatabase>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>

namespace dbtest {

namespace {

// Qt keeps connections in one registry per process, and adding a name again replaces the earlier
// connection. The atomic counter keeps the names distinct across threads too.
QString uniqueConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("test-accessor-%1").arg(++counter);
}

// The salt goes in front of the name, so one name yields unrelated values for its thumbprint,
// serial and key, yet the same ones on each call.
QByteArray digestOf(const std::string &name, const char *salt)
{
    return QCryptographicHash::hash(QByteArray(salt) + QByteArray::fromStdString(name), QCryptographicHash::Sha256);
}

}  // namespace

// Delegates so that one generated name reaches both the base class and name_. Calling the
// generator twice would give two different names.
TestAccessor::TestAccessor() : TestAccessor(uniqueConnectionName()) {}

TestAccessor::TestAccessor(const QString &name) : DatabaseAccessor(name), name_(name) {}

QString TestAccessor::connectionStringInUse() const
{
    return QSqlDatabase::database(name_, false).databaseName();
}

// The lambdas are connected without a context object, so they run in whichever thread emits, which
// is why the mutex guards the stored data. Nothing disconnects them on destruction, so this object
// has to live until the accessor stops emitting.
AccessorEvents::AccessorEvents(DatabaseAccessor &accessor)
{
    const auto record = [this](const char *name) { return [this, name] { record_.add(name); }; };
    const auto keep = [this](std::vector<QString> &into, const char *name) {
        return [this, &into, name](const QString &text) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                into.push_back(text);
            }
            // After the data is stored and with mutex_ released: a waiter woken by this name can
            // call a getter at once and see the new value.
            record_.add(name);
        };
    };
    const auto keepList = [this](auto &into, const char *name) {
        return [this, &into, name](const auto &list) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Replaces the list, so a getter returns the latest fetch, while failure texts
                // pile up in order of arrival.
                into = list;
            }
            record_.add(name);
        };
    };
    using A = DatabaseAccessor;
    QObject::connect(&accessor, &A::connecting, record("connecting"));
    QObject::connect(&accessor, &A::connected, record("connected"));
    QObject::connect(&accessor, &A::failedToConnect, keep(failures_, "failedToConnect"));
    QObject::connect(&accessor, &A::failedToExecSqlQuery, keep(failures_, "failedToExecSqlQuery"));
    QObject::connect(&accessor, &A::businessSystemsFetched, keepList(businessSystems_, "businessSystemsFetched"));
    QObject::connect(&accessor, &A::rootCertifcatesFetched, keepList(roots_, "rootCertifcatesFetched"));
    QObject::connect(&accessor, &A::caCertifcatesFetched, keepList(cas_, "caCertifcatesFetched"));
}

// True once the CA list has arrived, even if a failure was recorded too. False if only a failure
// came or the wait ended with none of the three.
bool AccessorEvents::waitUntilFetchedOrFailed()
{
    record_.waitForAny({"caCertifcatesFetched", "failedToConnect", "failedToExecSqlQuery"});
    const std::vector<std::string> seen = record_.events();
    return std::find(seen.begin(), seen.end(), "caCertifcatesFetched") != seen.end();
}

// setlocale with a null name only reads the current locale. That has to happen before the change,
// and members are initialised in declaration order, so previous_ must stay declared ahead of set_.
// An unknown locale leaves the old one in force and set_ false. The change affects the whole
// process, not just this thread.
SessionLocale::SessionLocale(const char *name)
    : previous_(std::setlocale(LC_ALL, nullptr)), set_(std::setlocale(LC_ALL, name) != nullptr)
{
}

SessionLocale::~SessionLocale() { std::setlocale(LC_ALL, previous_.c_str()); }

// Returns a copy made under the lock, since the accessor's thread may add another text while the
// caller reads.
std::vector<QString> AccessorEvents::failures()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
}

std::vector<BusinessSystem> AccessorEvents::businessSystems()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return businessSystems_;
}

std::vector<Certificate> AccessorEvents::roots()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return roots_;
}

std::vector<Certificate> AccessorEvents::cas()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return cas_;
}

LockWitness::LockWitness(TestAccessor &accessor) : accessor_(accessor)
{
    const auto check = [this](const char *name) { return [this, name] { this->check(name); }; };
    using A = DatabaseAccessor;
    // Direct delivery runs check inside the emitting call, in the emitting thread. A queued call
    // would arrive after the accessor had moved on and say nothing about its lock at that moment.
    constexpr auto direct = Qt::DirectConnection;
    QObject::connect(&accessor, &A::connecting, &context_, check("connecting"), direct);
    QObject::connect(&accessor, &A::connected, &context_, check("connected"), direct);
    QObject::connect(&accessor, &A::failedToConnect, &context_, check("failedToConnect"), direct);
    QObject::connect(&accessor, &A::failedToExecSqlQuery, &context_, check("failedToExecSqlQuery"), direct);
    QObject::connect(&accessor, &A::businessSystemsFetched, &context_, check("businessSystemsFetched"), direct);
    QObject::connect(&accessor, &A::rootCertifcatesFetched, &context_, check("rootCertifcatesFetched"), direct);
    QObject::connect(&accessor, &A::caCertifcatesFetched, &context_, check("caCertifcatesFetched"), direct);
}

LockWitness::~LockWitness()
{
    // Disconnect first, so that no new probe is started, then wait for the old ones: each uses
    // accessor_ and must be done before the accessor is destroyed.
    QObject::disconnect(&accessor_, nullptr, &context_, nullptr);
    for (std::future<void> &probe : probes_)
        probe.wait();
}

// The probe needs a thread of its own, since the emitting thread may be the one holding the lock.
// If dialect() returns within five seconds the lock was free; otherwise the signal is listed as
// delivered under lock. The name goes to delivered_ last, so whoever sees it there also finds the
// verdict.
void LockWitness::check(const std::string &signal)
{
    // dialect() takes the accessor's lock.
    std::future<void> probe = std::async(std::launch::async, [this] { accessor_.dialect(); });
    const bool free = probe.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!free)
            underLock_.push_back(signal);
        // Kept, not destroyed here: destroying a waiting probe would wait
        // for the lock this very delivery may be holding up.
        probes_.push_back(std::move(probe));
    }
    delivered_.add(signal);
}

std::vector<std::string> LockWitness::deliveredUnderLock()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return underLock_;
}

// SQLite's hex() gives capitals and PostgreSQL's encode() small letters; lower() makes both
// outputs equal.
std::string ClientSql::hex(const std::string &column) const
{
    return dbms == "sqlite" ? "lower(hex(" + column + "))" : "encode(" + column + ", 'hex')";
}

std::string ClientSql::date(const std::string &column) const
{
    return dbms == "sqlite" ? "strftime('%Y-%m-%d %H:%M:%S', " + column + ")"
                            : "to_char(" + column + ", 'YYYY-MM-DD HH24:MI:SS')";
}

// PostgreSQL prints a boolean as t or f; the cast turns it into 1 or 0, as SQLite shows it.
std::string ClientSql::boolean(const std::string &column) const
{
    return dbms == "sqlite" ? column : column + "::int";
}

// Takes bare hex digits: "00ff" becomes X'00ff' for SQLite and '\x00ff'::bytea for PostgreSQL.
std::string ClientSql::blob(const std::string &hex) const
{
    return dbms == "sqlite" ? "X'" + hex + "'" : "'\\x" + hex + "'::bytea";
}

std::string ClientSql::boolLiteral(bool value) const
{
    if (dbms == "sqlite")
        return value ? "1" : "0";
    return value ? "true" : "false";
}

std::string ClientSql::renameTable(const std::string &from, const std::string &to) const
{
    return "ALTER TABLE " + from + " RENAME TO " + to + ";";
}

Database makeSqlite()
{
    return {std::make_unique<vltest::SqliteTestDatabase>(), ClientSql{"sqlite"}, std::string()};
}

Database makePostgres()
{
    return {std::make_unique<vltest::PostgresTestDatabase>(), ClientSql{"postgresql"}, std::string()};
}

Database makePostgresWithSiteOptions()
{
    return {std::make_unique<vltest::PostgresTestDatabase>(), ClientSql{"postgresql"}, vltest::postgresSiteOptions()};
}

// Builds a record from the name alone, so equal names give equal certificates and a test can work
// out an expected thumbprint again. The PEM text only looks like a certificate: its body is a hash
// in Base64 and will not parse as one.
Certificate certificate(const std::string &name, const QByteArray &publicKey)
{
    Certificate c;
    const QString n = QString::fromStdString(name);
    c.thumbprint = QString::fromLatin1(digestOf(name, "thumbprint").toHex(':'));
    c.rawData = QStringLiteral("-----BEGIN CERTIFICATE-----\n%1\n-----END CERTIFICATE-----\n")
                    .arg(QString::fromLatin1(digestOf(name, "der").toBase64()));
    c.commonName = n;
    c.issuer = n + QStringLiteral(" CA");
    // Eight bytes of the hash give 16 hex digits and 7 colons, 23 characters.
    c.serial = QString::fromLatin1(digestOf(name, "serial").left(8).toHex(':'));
    c.startDate = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
    c.endDate = QDateTime(QDate(2034, 1, 2), QTime(23, 59, 59), Qt::UTC);
    // Tests for null, not for empty, so a caller can ask for an empty key by passing "". The
    // default is 2 + 32 + 32 = 66 bytes and starts with 00 ff, so storage that stops at a zero
    // byte or treats the key as text shows up.
    c.publicKey = publicKey.isNull() ? QByteArray::fromHex("00ff") + digestOf(name, "key") + digestOf(name, "key2")
                                     : publicKey;
    return c;
}

BusinessSystem businessSystem(const std::string &name)
{
    BusinessSystem s;
    s.name = QString::fromStdString(name);
    s.internetAddress = QStringLiteral("https://%1.example").arg(s.name);
    s.tlsServer = QStringLiteral("tls.%1.example:443").arg(s.name);
    s.clientType = QStringLiteral("2");
    // Set last, so that it is computed on the finished record.
    s.thumbprint = s.computeThumbprint();
    return s;
}

std::string keyHexOf(const std::string &name)
{
    return certificate(name).publicKey.toHex().toStdString();
}

void ensureApplication()
{
    actionlogtest::ensureApplication();
}

}  // namespace dbtest
