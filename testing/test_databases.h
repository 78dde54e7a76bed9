#pragma once
// Fresh databases for tests and benchmarks that reach SQL through ODBC, made
// from the schema scripts in sql/, each in a place of its own so that test
// programs (and several build trees) run at once without meeting.
//
// Registering a test program (CMake, after vl_add_tests):
//   vl_use_test_databases(<test> ... [POSTGRES])
// gives it ODBCSYSINI=testing/odbc, a private odbcinst.ini (SQLite3,
// PostgreSQL Unicode with its communication log off, and "SQL Server" as a
// second name of the PostgreSQL driver). With POSTGRES, ctest also starts a
// throw-away PostgreSQL cluster before the first such test and stops it
// after the last (fixture vl_postgres, testing/postgres/pg_cluster.sh), and
// VL_PG_CLUSTER names the folder of its cluster.env.
//
// Outside ctest (a benchmark, a debugging session):
//   testing/postgres/pg_cluster.sh start DIR; export VL_PG_CLUSTER=DIR
//   export ODBCSYSINI=<source>/testing/odbc
//   ... testing/postgres/pg_cluster.sh stop DIR
//
// The query() of a database runs SQL through the DBMS's own command-line
// client (sqlite3, psql), never through ODBC, so tests can seed rows and
// read back what the program wrote with a client nobody here wrote. Output:
// one line per row, fields separated by '|', NULL shown as "NULL".
#include "testing/temp_dir.h"

#include <memory>
#include <string>

namespace vltest {

// sql/schema-<dbms>.sql: dbms is "sqlite", "postgresql" or "sqlserver".
std::string schemaScript(const std::string &dbms);
// testing/odbc: the folder of the private odbcinst.ini.
std::string odbcSysIniDir();

class TestDatabase {
public:
    virtual ~TestDatabase() = default;
    virtual std::string dbms() const = 0;  // "sqlite" or "postgresql"
    // An ODBC connection string for QODBC (with DRIVER=...).
    virtual std::string connectionString() const = 0;
    // Runs the SQL with the DBMS's own client; throws std::runtime_error
    // with the client's message when it fails.
    virtual std::string query(const std::string &sql) const = 0;
};

// Makes `path` with the sqlite3 command from sql/schema-sqlite.sql and
// returns its connection string "DRIVER={SQLite3};Database=<path>;NoCreat=1".
// Throws std::runtime_error when the file exists or sqlite3 fails.
std::string createSqliteDatabase(const std::string &path);

// A fresh SQLite database file in a temporary folder of its own, removed
// with it.
class SqliteTestDatabase : public TestDatabase {
public:
    SqliteTestDatabase();
    std::string dbms() const override { return "sqlite"; }
    std::string connectionString() const override { return connectionString_; }
    std::string query(const std::string &sql) const override;
    const std::string &path() const { return path_; }

private:
    TempDir dir_;
    std::string path_;
    std::string connectionString_;
};

// Where the PostgreSQL test cluster listens (from $VL_PG_CLUSTER/cluster.env).
struct PostgresCluster {
    std::string socketDir;
    std::string port;
    std::string user;
    std::string binDir;  // psql, pg_ctl, ...
};
// Throws std::runtime_error naming what to do when no cluster runs.
PostgresCluster postgresCluster();
bool postgresClusterRunning();

// The options the README gives a PostgreSQL site for its connection string,
// to append to PostgresTestDatabase::connectionString(): the driver sends
// each statement with its values in one message instead of preparing it on
// the server and deallocating it afterwards, and a failed statement rolls
// the whole transaction back instead of the driver wrapping every statement
// in a savepoint of its own.
std::string postgresSiteOptions();

// A fresh database on the test cluster with sql/schema-postgresql.sql
// loaded; dropped (with any connection still open to it) on destruction.
class PostgresTestDatabase : public TestDatabase {
public:
    PostgresTestDatabase();
    ~PostgresTestDatabase() override;
    std::string dbms() const override { return "postgresql"; }
    std::string connectionString() const override;
    std::string query(const std::string &sql) const override;
    const std::string &name() const { return name_; }

private:
    PostgresCluster cluster_;
    std::string name_;
};

}  // namespace vltest
