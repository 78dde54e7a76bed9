// The Transact-SQL's "insert unless present" on a unique-key conflict:
// another workstation inserted the row between the statement's test and its
// insert, so the ELSE branch's SELECT runs alone and finds that row. No SQL
// Server here: PostgreSQL's plain INSERT fails on the key the same way, and
// says so with SQLSTATE 23505 (SQL Server's errors 2627 and 2601 are checked
// on the diagnostic records themselves).
#include "services/insert_or_find.h"
#include "services/odbc_diagnostics.h"
#include "services/sql_statement.h"
#include "services/tests/database_fixture.h"

#include <QSqlDatabase>
#include <QSqlError>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace dbtest;

const InsertOrFind kInsertThenSelectOnConflict{
    "INSERT INTO BusinessSystems (Thumbprint, SysName, InternetAddress, TlsServer, ClientType) "
    "VALUES (:thumb, :name, 'https://a', 'tls.a', '1') RETURNING Thumbprint",
    QString(), "SELECT Thumbprint FROM BusinessSystems WHERE Thumbprint = :thumb"};

class InsertOrFindOnConflict : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        database = makePostgres();
        connection = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("insert-or-find"));
        connection.setDatabaseName(database.connectionString());
        ASSERT_TRUE(connection.open()) << connection.lastError().text().toStdString();
    }
    void TearDown() override
    {
        connection.close();
        connection = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("insert-or-find"));
    }
    // The step for thumbprint `thumb` and name `name` (a null name breaks NOT NULL).
    QString run(const QString &thumb, const QVariant &name)
    {
        int selects = 0;
        const QVariant key = insertOrFind(
            connection, kInsertThenSelectOnConflict,
            [&](SqlStatement &s) { s.bind(":thumb", thumb).bind(":name", name); },
            [&](SqlStatement &s) {
                ++selects;
                s.bind(":thumb", thumb);
            },
            [](const QVariant &k) { return !k.toString().isEmpty(); });
        selectsRun = selects;
        return key.toString();
    }

    Database database;
    QSqlDatabase connection;
    int selectsRun = 0;
};

TEST_F(InsertOrFindOnConflict, ANewRowIsInsertedWithoutTheSelect)
{
    EXPECT_EQ(run("aa", "A"), "aa");
    EXPECT_EQ(selectsRun, 0);
    EXPECT_EQ(database.query("SELECT Thumbprint, SysName FROM BusinessSystems;"), "aa|A\n");
}

TEST_F(InsertOrFindOnConflict, ARowAnotherWorkstationInsertedIsFoundBySelect)
{
    database.query("INSERT INTO BusinessSystems VALUES ('aa', 'theirs', 'a', 't', '1');");
    EXPECT_EQ(run("aa", "ours"), "aa");
    EXPECT_EQ(selectsRun, 1);
    EXPECT_EQ(database.query("SELECT SysName FROM BusinessSystems;"), "theirs\n");
}

TEST_F(InsertOrFindOnConflict, AnyOtherFailureStaysAFailure)
{
    try {
        run("bb", QVariant(QVariant::String));
        FAIL() << "a NOT NULL violation passed";
    } catch (const std::runtime_error &e) {
        const QString text = QString::fromUtf8(e.what());
        EXPECT_TRUE(text.startsWith("Не удается выполнить запрос к базе данных:\nINSERT INTO BusinessSystems"))
            << e.what();
        EXPECT_TRUE(text.contains("Причина: ")) << e.what();
    }
    EXPECT_EQ(selectsRun, 0);
    EXPECT_EQ(database.query("SELECT COUNT(*) FROM BusinessSystems;"), "0\n");
}

TEST(UniqueKeyViolation, TheDiagnosticRecordsThatMeanARowWithTheKeyExists)
{
    struct Case {
        const char *name;
        std::vector<OdbcDiagnostic> records;
        bool violation;
    };
    const std::vector<Case> cases = {
        {"PostgreSQL unique_violation", {{"23505", 7}}, true},
        {"SQL Server constraint, then 'statement terminated'", {{"23000", 2627}, {"01000", 3621}}, true},
        {"SQL Server unique index", {{"23000", 2601}}, true},
        {"SQL Server foreign key", {{"23000", 547}, {"01000", 3621}}, false},
        {"PostgreSQL not_null_violation", {{"23502", 7}}, false},
        {"no records", {}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isUniqueKeyViolation(c.records), c.violation) << c.name;
}

}  // namespace
