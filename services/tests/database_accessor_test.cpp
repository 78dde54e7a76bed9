// The database accessor on SQLite, the workstation's embedded default.
#include "services/tests/database_accessor_suite.h"

#include <QFile>
#include <QSqlDatabase>

#include <filesystem>

using namespace dbtest;

INSTANTIATE_TEST_SUITE_P(Sqlite, DatabaseAccessorSuite,
                         ::testing::Values(DbmsCase{"sqlite", &makeSqlite, SqlDialect::Sqlite,
                                                    "near \"IF\": syntax error", "no such table: BusinessSystems"}),
                         caseName);

TEST(DatabaseAccessorConnectionString, OnlyAnUppercaseDriverKeyIsKeptAsItIs)
{
    ensureApplication();
    const std::vector<std::pair<QString, QString>> cases = {
        {"DSN=bank;UID=ws", "DRIVER={SQL Server};DSN=bank;UID=ws"},
        {"driver={SQLite3};Database=/x.db", "DRIVER={SQL Server};driver={SQLite3};Database=/x.db"},
        {"Driver={SQLite3};Database=/x.db", "DRIVER={SQL Server};Driver={SQLite3};Database=/x.db"},
        {"DRIVER={SQLite3};Database=/x.db", "DRIVER={SQLite3};Database=/x.db"},
        {"Server=db;DRIVER={PostgreSQL Unicode}", "Server=db;DRIVER={PostgreSQL Unicode}"},
    };
    TestAccessor accessor;
    for (const auto &[given, used] : cases) {
        accessor.setDbConnectionString(given, "SQL_ATTR_LOGIN_TIMEOUT=5");
        EXPECT_EQ(accessor.connectionStringInUse(), used);
        EXPECT_EQ(QSqlDatabase::database(accessor.connectionName(), false).connectOptions(),
                  "SQL_ATTR_LOGIN_TIMEOUT=5");
        EXPECT_EQ(QSqlDatabase::database(accessor.connectionName(), false).driverName(), "QODBC");
    }
    accessor.setDbConnectionString("DRIVER={SQLite3}", QString());
    EXPECT_EQ(QSqlDatabase::database(accessor.connectionName(), false).connectOptions(), QString());
}

TEST(DatabaseAccessorSqlite, AMissingFileIsNotCreatedAndEveryWriteFails)
{
    ensureApplication();
    vltest::TempDir dir;
    const std::string path = dir.file("missing.db");
    TestAccessor accessor;
    AccessorEvents events(accessor);
    LockWitness witness(accessor);
    accessor.setDbConnectionString(QString::fromStdString("DRIVER={SQLite3};Database=" + path + ";NoCreat=1"),
                                   QString());
    accessor.start();
    ASSERT_TRUE(accessor.wait(20000));
    EXPECT_EQ(events.names(), (Names{"connecting", "failedToConnect"}));
    ASSERT_EQ(events.failures().size(), 1u);
    EXPECT_EQ(events.failures()[0],
              "Не удается подключится к базе данных: [SQLite]connect failed QODBC3: Unable to connect");
    EXPECT_FALSE(std::filesystem::exists(path));

    EXPECT_FALSE(accessor.insertInitialization({}, "", "T", {}, 1, {}));
    EXPECT_FALSE(accessor.insertFirmwareUpdate("T", {}, 1));
    EXPECT_FALSE(accessor.insertAdminCertRequest("A", "pem", "k"));
    EXPECT_FALSE(accessor.insertImportedAdminCertificate("A", certificate("admin")));
    const std::vector<QString> failures = events.failures();
    ASSERT_EQ(failures.size(), 5u);
    for (size_t i = 1; i < failures.size(); ++i) {
        EXPECT_TRUE(failures[i].startsWith("Не удается выполнить запрос к базе данных:\n")) << i;
        EXPECT_FALSE(failures[i].contains("Причина")) << i;
    }
    EXPECT_EQ(witness.delivered().size(), 6u);
    EXPECT_EQ(witness.deliveredUnderLock(), Names{});
}

TEST(DatabaseAccessorSqlite, CertificateTextEndsAtItsFirstZeroByte)
{
    ensureApplication();
    Database database = makeSqlite();
    database.query("INSERT INTO Certificates (Thumbprint, RawData, Archived, Type) "
                   "VALUES ('z', CAST(X'50454d0074726169' AS TEXT), 0, 3);");
    TestAccessor accessor;
    AccessorEvents events(accessor);
    accessor.setDbConnectionString(database.connectionString(), QString());
    accessor.start();
    ASSERT_TRUE(events.waitFor("caCertifcatesFetched"));
    ASSERT_EQ(events.roots().size(), 1u);
    EXPECT_EQ(events.roots()[0].rawData, "PEM");
}
