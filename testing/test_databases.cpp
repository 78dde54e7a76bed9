/*
 * Creates databases from the schema scripts and hands out ODBC connection strings for them, while
 * its own SQL goes through the sqlite3 and psql commands. Both clients get their SQL on standard
 * input, and a failing exit code becomes an exception with the client's error text. SQLite
 * databases are files in a temporary directory; PostgreSQL ones live on a cluster that must
 * already run and is found through the state file VL_PG_CLUSTER leads to.
 */
#include "testing/test_databases.h"

#include "testing/paths.h"
#include "testing/process.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace vltest {

namespace {

std::string checkedOutput(const std::string &what, const ProcessResult &result)
{
    if (result.exitCode != 0)
        throw std::runtime_error(what + " failed (exit code " + std::to_string(result.exitCode) + "): " + result.err);
    return result.out;
}

std::string runSqlite3(const std::string &path, const std::string &sql)
{
    // -bail stops at the first failing statement with a failing exit code, which checkedOutput
    // turns into an exception.
    ProcessOptions options;
    options.input = sql;
    return checkedOutput("sqlite3 " + path,
                         runProcess({"sqlite3", "-batch", "-bail", "-noheader", "-list", "-separator", "|",
                                     "-nullvalue", "NULL", path},
                                    options));
}

std::string runPsql(const PostgresCluster &cluster, const std::string &database, const std::string &sql)
{
    // ON_ERROR_STOP does the same for psql, which by default would carry on after an error in a
    // script and exit with 0.
    ProcessOptions options;
    options.input = sql;
    // -X: no ~/.psqlrc; -At: rows only, unaligned.
    return checkedOutput("psql " + database,
                         runProcess({cluster.binDir + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-At", "-F", "|",
                                     "-P", "null=NULL", "-h", cluster.socketDir, "-p", cluster.port, "-U",
                                     cluster.user, "-d", database, "-f", "-"},
                                    options));
}

std::string clusterStateFile()
{
    // Unset and empty both give an empty path, which postgresClusterRunning() takes as no cluster.
    const char *dir = std::getenv("VL_PG_CLUSTER");
    return dir && *dir ? std::string(dir) + "/cluster.env" : std::string();
}

// KEY='value' lines as pg_cluster.sh writes them.
std::string stateValue(const std::string &content, const std::string &key)
{
    const std::string prefix = key + "='";
    size_t at = 0;
    while (at < content.size()) {
        const size_t end = content.find('\n', at);
        const std::string line = content.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // For VL_PG_PORT the line VL_PG_PORT='5433' has 17 characters and the prefix 12, so 17 -
        // 12 - 1 = 4 are the value. The size check rejects a line that ends at its opening quote,
        // which would otherwise pass for the closing one; '' gives an empty value.
        if (line.compare(0, prefix.size(), prefix) == 0 && line.size() > prefix.size() && line.back() == '\'')
            return line.substr(prefix.size(), line.size() - prefix.size() - 1);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    throw std::runtime_error("no " + key + " in the PostgreSQL cluster state");
}

std::string uniqueDatabaseName()
{
    // The counter separates databases within a process and the process id those of programs
    // running at once; the random part helps when an id comes round again. Lower-case letters,
    // digits and underscores let the name stand unquoted in SQL.
    static std::atomic<int> counter{0};
    std::random_device random;
    return "vltest_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_" +
           std::to_string(random() % 1000000);
}

}  // namespace

std::string schemaScript(const std::string &dbms)
{
    return sourceDir() + "/sql/schema-" + dbms + ".sql";
}

std::string odbcSysIniDir()
{
    return sourceDir() + "/testing/odbc";
}

std::string createSqliteDatabase(const std::string &path)
{
    // sqlite3 would open an existing file and run the schema on top of its contents.
    if (std::filesystem::exists(path))
        throw std::runtime_error("createSqliteDatabase: " + path + " exists already");
    runSqlite3(path, readFile(schemaScript("sqlite")));
    return "DRIVER={SQLite3};Database=" + path + ";NoCreat=1";
}

// Members are initialised in the order the class declares them: the path needs the folder, and the
// connection string needs the path, creating the database on the way. Keep that order in the
// header.
SqliteTestDatabase::SqliteTestDatabase()
    : path_(dir_.file("workstation.db")), connectionString_(createSqliteDatabase(path_))
{
}

std::string SqliteTestDatabase::query(const std::string &sql) const
{
    return runSqlite3(path_, sql);
}

bool postgresClusterRunning()
{
    // Looks for the state file and does not try to connect.
    const std::string state = clusterStateFile();
    return !state.empty() && std::filesystem::exists(state);
}

PostgresCluster postgresCluster()
{
    if (!postgresClusterRunning())
        throw std::runtime_error(
            "no PostgreSQL test cluster: run the test through ctest (fixture vl_postgres), or start one with "
            "testing/postgres/pg_cluster.sh start DIR and set VL_PG_CLUSTER=DIR");
    const std::string content = readFile(clusterStateFile());
    return {stateValue(content, "VL_PG_SOCKET_DIR"), stateValue(content, "VL_PG_PORT"),
            stateValue(content, "VL_PG_USER"), stateValue(content, "VL_PG_BIN")};
}

PostgresTestDatabase::PostgresTestDatabase() : cluster_(postgresCluster()), name_(uniqueDatabaseName())
{
    // Creating and dropping go through the "postgres" database, since the new one does not exist
    // yet and a session cannot drop the database it is connected to.
    runPsql(cluster_, "postgres", "CREATE DATABASE " + name_ + ";");
    try {
        runPsql(cluster_, name_, readFile(schemaScript("postgresql")));
    } catch (...) {
        // No destructor runs when the constructor throws, so a half-loaded database is dropped
        // here before the error goes on.
        runPsql(cluster_, "postgres", "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE);");
        throw;
    }
}

PostgresTestDatabase::~PostgresTestDatabase()
{
    try {
        // FORCE ends connections a test left open, which would otherwise make the drop fail. An
        // exception must not leave the destructor.
        runPsql(cluster_, "postgres", "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE);");
    } catch (...) {
        // The cluster goes away with its fixture anyway.
    }
}

std::string postgresSiteOptions()
{
    return "UseServerSidePrepare=0;Protocol=7.4-1;";
}

std::string PostgresTestDatabase::connectionString() const
{
    // A server name that starts with a slash is taken as the folder of a Unix socket. The closing
    // semicolon lets postgresSiteOptions() be appended directly.
    return "DRIVER={PostgreSQL Unicode};Servername=" + cluster_.socketDir + ";Port=" + cluster_.port +
           ";Database=" + name_ + ";Username=" + cluster_.user + ";";
}

std::string PostgresTestDatabase::query(const std::string &sql) const
{
    return runPsql(cluster_, name_, sql);
}

}  // namespace vltest
