// The database accessor on PostgreSQL, as a bank's server, on the throw-away
// cluster of the vl_postgres test fixture.
#include "services/tests/database_accessor_suite.h"
#include "services/tests/database_accessor_threads_suite.h"

#include <filesystem>

using namespace dbtest;

INSTANTIATE_TEST_SUITE_P(Postgres, DatabaseAccessorSuite,
                         ::testing::Values(DbmsCase{"postgresql", &makePostgres, SqlDialect::PostgreSql,
                                                    "syntax error at or near \"IF\"",
                                                    "relation \"businesssystems\" does not exist"},
                                           // What is written, and what a failure leaves, stays the same
                                           // with the options that save round trips.
                                           DbmsCase{"postgresql_site_options", &makePostgresWithSiteOptions,
                                                    SqlDialect::PostgreSql, "syntax error at or near \"IF\"",
                                                    "relation \"businesssystems\" does not exist"}),
                         caseName);

INSTANTIATE_TEST_SUITE_P(Postgres, DatabaseAccessorThreads,
                         ::testing::Values(&makePostgres, &makePostgresWithSiteOptions));

// A connection string without a driver gets DRIVER={SQL Server}; in front;
// unixODBC looks that name up in the tests' driver list, where it is the
// PostgreSQL driver, and the accessor then picks PostgreSQL's statements.
TEST(DatabaseAccessorPostgres, AStringWithoutDriverGoesThroughTheSqlServerName)
{
    ensureApplication();
    Database database = makePostgres();
    database.query("INSERT INTO BusinessSystems (Thumbprint, SysName, InternetAddress, TlsServer, ClientType) "
                   "VALUES ('aa', 'A', 'a', 't', '1');");
    const vltest::PostgresCluster cluster = vltest::postgresCluster();
    const auto *postgres = static_cast<const vltest::PostgresTestDatabase *>(database.db.get());
    const QString withoutDriver = QString::fromStdString("Servername=" + cluster.socketDir + ";Port=" + cluster.port +
                                                         ";Database=" + postgres->name() + ";Username=" +
                                                         cluster.user + ";");
    TestAccessor accessor;
    AccessorEvents events(accessor);
    accessor.setDbConnectionString(withoutDriver, QString());
    EXPECT_EQ(accessor.connectionStringInUse(), "DRIVER={SQL Server};" + withoutDriver);
    accessor.start();
    ASSERT_TRUE(events.waitFor("caCertifcatesFetched")) << (events.failures().empty() ? std::string()
                                                                                      : events.failures()[0].toStdString());
    EXPECT_EQ(events.businessSystems().size(), 1u);
    EXPECT_EQ(accessor.dialect(), SqlDialect::PostgreSql);
    EXPECT_TRUE(accessor.insertFirmwareUpdate("ALIAS", {"h"}, 1));
    EXPECT_EQ(database.query("SELECT Serial FROM Tokens;"), "ALIAS\n");
}

// The PostgreSQL driver has UTF-16 entry points, so the driver manager hands
// it the string as Qt gave it: a server folder (the cluster's socket,
// reached through a link) named beyond ASCII is reached in any locale, and
// the string goes unchanged.
TEST(DatabaseAccessorPostgres, AServerFolderNamedBeyondAsciiIsReachedInEveryLocale)
{
    ensureApplication();
    const vltest::PostgresCluster cluster = vltest::postgresCluster();
    for (const char *name : {"C", "ru_RU.UTF-8"}) {
        SCOPED_TRACE(name);
        const SessionLocale locale(name);
        ASSERT_TRUE(locale.set()) << "the locale " << name << " is not generated (locale-gen)";
        Database database = makePostgres();
        const auto *postgres = static_cast<const vltest::PostgresTestDatabase *>(database.db.get());
        vltest::TempDir dir;
        const std::string socketFolder = dir.file("Рабочий стол");
        std::filesystem::create_directory_symlink(cluster.socketDir, socketFolder);
        const QString connectionString = QString::fromStdString(
            "DRIVER={PostgreSQL Unicode};Servername=" + socketFolder + ";Port=" + cluster.port +
            ";Database=" + postgres->name() + ";Username=" + cluster.user + ";");
        TestAccessor accessor;
        AccessorEvents events(accessor);
        accessor.setDbConnectionString(connectionString, QString());
        EXPECT_EQ(accessor.connectionStringInUse(), connectionString);
        accessor.start();
        ASSERT_TRUE(events.waitUntilFetchedOrFailed())
            << (events.failures().empty() ? std::string() : events.failures()[0].toStdString());
        EXPECT_TRUE(accessor.insertFirmwareUpdate("FOLDER", {"h"}, 1));
        EXPECT_EQ(database.query("SELECT Serial FROM Tokens;"), "FOLDER\n");
    }
}
