// Initialisations written from fifteen threads at once, as the run's worker
// pool writes them: one token, two business systems and four certificates
// (TLS and transport new per token, root and CA shared) per initialisation,
// each one transaction. The figure to read is s_per_init: wall time per
// initialisation over all threads.
//
// The same initialisations from one thread through a proxy that adds a
// 5 ms round trip (bench/database/delaying_proxy.h), as a workstation meets
// a bank's server over its network, once with the PostgreSQL driver's
// defaults and once with the connection options the README gives a site:
// round_trips_per_init and s_per_init.
//
// Run: build/bench/database/vl_db_bench. PostgreSQL runs on a throw-away
// cluster the program starts itself (testing/postgres/pg_cluster.sh), or on
// the one VL_PG_CLUSTER names.
#include "bench/database/delaying_proxy.h"
#include "services/database_accessor.h"
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/test_databases.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace {

constexpr int kThreads = 15;

class BenchAccessor : public DatabaseAccessor {
public:
    BenchAccessor(const std::string &name, const std::string &connectionString)
        : DatabaseAccessor(QString::fromStdString(name))
    {
        QObject::connect(this, &DatabaseAccessor::caCertifcatesFetched, this, [this] { setReady(true); },
                         Qt::DirectConnection);
        QObject::connect(this, &DatabaseAccessor::failedToConnect, this, [this] { setReady(false); },
                         Qt::DirectConnection);
        QObject::connect(this, &DatabaseAccessor::failedToExecSqlQuery, this,
                         [](const QString &text) { std::fprintf(stderr, "%s\n", text.toUtf8().constData()); },
                         Qt::DirectConnection);
        setDbConnectionString(QString::fromStdString(connectionString), QString());
        start();
    }
    // True once connected and fetched.
    bool waitReady()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return answered_; });
        return ready_;
    }

private:
    void setReady(bool ready)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_ = ready;
        answered_ = true;
        done_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable done_;
    bool answered_ = false;
    bool ready_ = false;
};

Certificate makeCertificate(const QString &name, int number)
{
    Certificate c;
    c.thumbprint = QStringLiteral("%1:%2").arg(name).arg(number);
    c.rawData = QStringLiteral("-----BEGIN CERTIFICATE-----\n%1\n-----END CERTIFICATE-----\n").arg(QString(700, 'A'));
    c.commonName = name;
    c.issuer = QStringLiteral("Bank CA");
    c.serial = QStringLiteral("5f:1c:%1").arg(number);
    c.startDate = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    c.endDate = QDateTime(QDate(2027, 1, 1), QTime(0, 0), Qt::UTC);
    c.publicKey = QByteArray(64, '\x5a');
    return c;
}

BusinessSystem makeSystem(const QString &name)
{
    BusinessSystem s;
    s.name = name;
    s.internetAddress = QStringLiteral("https://%1.bank").arg(name);
    s.tlsServer = QStringLiteral("tls.%1.bank:443").arg(name);
    s.clientType = QStringLiteral("2");
    s.thumbprint = s.computeThumbprint();
    return s;
}

void initializations(benchmark::State &state, DatabaseAccessor *accessor)
{
    static std::atomic<int> tokens{0};
    const Certificate root = makeCertificate(QStringLiteral("root"), 0);
    const Certificate ca = makeCertificate(QStringLiteral("ca"), 0);
    const std::vector<BusinessSystem> systems{makeSystem(QStringLiteral("alpha")), makeSystem(QStringLiteral("beta"))};
    for (auto _ : state) {
        const int token = ++tokens;
        const DatabaseAccessor::CertificateMap certificates{
            {PrimaryTlsCert, {makeCertificate(QStringLiteral("tls"), token)}},
            {TransportCert, {makeCertificate(QStringLiteral("transport"), token)}},
            {RootCert, {root}},
            {CaCert, {ca}}};
        if (!accessor->insertInitialization(certificates, QString(), QStringLiteral("T%1").arg(token),
                                            {QStringLiteral("ab")}, 5, systems)) {
            state.SkipWithError("an initialisation failed");
            break;
        }
    }
    state.counters["s_per_init"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Initialisations through a delaying proxy: the round trips the proxy saw
// per initialisation, and the wall time of each.
void initializationsOverNetwork(benchmark::State &state, DatabaseAccessor *accessor, const DelayingProxy *proxy)
{
    const long before = proxy->roundTrips();
    initializations(state, accessor);
    state.counters["round_trips_per_init"] = double(proxy->roundTrips() - before) / double(state.iterations());
}

// A fresh database reached through a proxy with a 5 ms round trip.
struct PostgresOverNetwork {
    PostgresOverNetwork(const std::string &name, const std::string &options)
        : proxy(postgresSocket(), std::chrono::microseconds(2500))
    {
        const vltest::PostgresCluster cluster = vltest::postgresCluster();
        accessor = std::make_unique<BenchAccessor>(
            name, "DRIVER={PostgreSQL Unicode};Servername=" + proxy.socketDir() + ";Port=" + proxy.port() +
                      ";Database=" + database.name() + ";Username=" + cluster.user + ";" + options);
    }
    static std::string postgresSocket()
    {
        const vltest::PostgresCluster cluster = vltest::postgresCluster();
        return cluster.socketDir + "/.s.PGSQL." + cluster.port;
    }

    vltest::PostgresTestDatabase database;
    DelayingProxy proxy;
    std::unique_ptr<BenchAccessor> accessor;
};

// A PostgreSQL cluster of our own unless one is named.
class PostgresForBench {
public:
    PostgresForBench()
    {
        if (vltest::postgresClusterRunning())
            return;
        const vltest::ProcessResult started = vltest::runProcess(
            {"bash", vltest::sourceDir() + "/testing/postgres/pg_cluster.sh", "start", stateDir_.path()});
        if (started.exitCode != 0) {
            std::fprintf(stderr, "no PostgreSQL cluster: %s\n", started.err.c_str());
            return;
        }
        setenv("VL_PG_CLUSTER", stateDir_.path().c_str(), 1);
        owned_ = true;
    }
    ~PostgresForBench()
    {
        if (owned_)
            vltest::runProcess({"bash", vltest::sourceDir() + "/testing/postgres/pg_cluster.sh", "stop",
                                stateDir_.path()});
    }

private:
    vltest::TempDir stateDir_;
    bool owned_ = false;
};

}  // namespace

int main(int argc, char **argv)
{
    // Before any thread starts: the tests' driver list (communication log off).
    setenv("ODBCSYSINI", vltest::odbcSysIniDir().c_str(), 0);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    vltest::SqliteTestDatabase sqlite;
    BenchAccessor sqliteAccessor("bench-sqlite", sqlite.connectionString());
    if (sqliteAccessor.waitReady())
        benchmark::RegisterBenchmark("initialization_15_threads/sqlite", initializations, &sqliteAccessor)
            ->Threads(kThreads)
            ->UseRealTime();

    PostgresForBench cluster;
    std::unique_ptr<vltest::PostgresTestDatabase> postgres;
    std::unique_ptr<BenchAccessor> postgresAccessor;
    if (vltest::postgresClusterRunning()) {
        postgres = std::make_unique<vltest::PostgresTestDatabase>();
        postgresAccessor = std::make_unique<BenchAccessor>("bench-postgresql", postgres->connectionString());
        if (postgresAccessor->waitReady())
            benchmark::RegisterBenchmark("initialization_15_threads/postgresql", initializations,
                                         postgresAccessor.get())
                ->Threads(kThreads)
                ->UseRealTime();
    }

    std::vector<std::unique_ptr<PostgresOverNetwork>> networked;
    if (vltest::postgresClusterRunning()) {
        const std::vector<std::pair<std::string, std::string>> optionSets = {
            {"driver_defaults", ""},
            {"site_options", vltest::postgresSiteOptions()},
        };
        for (const auto &[name, options] : optionSets) {
            networked.push_back(std::make_unique<PostgresOverNetwork>("bench-net-" + name, options));
            PostgresOverNetwork &net = *networked.back();
            if (net.accessor->waitReady())
                benchmark::RegisterBenchmark(("initialization_5ms_round_trip/postgresql/" + name).c_str(),
                                             initializationsOverNetwork, net.accessor.get(), &net.proxy)
                    ->Iterations(10)
                    ->UseRealTime();
        }
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    networked.clear();
    postgresAccessor.reset();
    return 0;
}
