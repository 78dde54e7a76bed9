// Failure texts and the statement catalogues, without a database.
#include "services/sql_catalogue.h"
#include "services/sql_statement.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

using Values = std::map<QString, QVariant>;

}  // namespace

// A reason of nothing but whitespace counts as none, while any other is appended as given. So "
// boom " shows two spaces after the colon, one from the label and one from the text itself.
TEST(SqlFailureText, HasAReasonLineOnlyWhenTheDriverSaidSomething)
{
    const QString head = QStringLiteral("Не удается выполнить запрос к базе данных:\nSELECT 1");
    EXPECT_EQ(sqlFailureText("SELECT 1", QString()), head);
    EXPECT_EQ(sqlFailureText("SELECT 1", " "), head);  // QSqlError::text() of no error
    EXPECT_EQ(sqlFailureText("SELECT 1", " \t\n"), head);
    EXPECT_EQ(sqlFailureText("SELECT 1", " boom "), head + ".\nПричина:  boom ");  // kept untrimmed
}

// The expected texts fit one pass over the statement that does not scan inserted values again.
// Replacing name by name would fail: with :fw first, ":fw1, :fw10, :fw" becomes "a1, a10, a", and
// with :serial first, ":serial, :type" ends as "4, 4".
TEST(SqlFailureText, ShowsEveryPlaceholderWithItsValue)
{
    struct Case {
        QString text;
        Values values;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"INSERT INTO T (A, B) VALUES (:serial, :type)", {{":serial", "5f:1c"}, {":type", 3}},
         "INSERT INTO T (A, B) VALUES (5f:1c, 3)"},
        // A repeated placeholder shows its value at every occurrence.
        {"WHERE Thumbprint = :thumb AND X = :thumb", {{":thumb", "ab"}}, "WHERE Thumbprint = ab AND X = ab"},
        // Where one name begins another, the longer one is meant.
        {"VALUES (:fw1, :fw10, :fw)", {{":fw", "a"}, {":fw1", "b"}, {":fw10", "c"}}, "VALUES (b, c, a)"},
        // A value's text is shown as it is, even when it looks like a placeholder.
        {"VALUES (:serial, :type)", {{":serial", ":type"}, {":type", 4}}, "VALUES (:type, 4)"},
        // Names compare case-sensitively; unbound ones stay.
        {"VALUES (:Type, :type, :other)", {{":type", 1}}, "VALUES (:Type, 1, :other)"},
        // NULL shows as nothing, bytes as hex, booleans and dates as Qt writes them.
        {"(:n, :k, :b, :d)",
         {{":n", QVariant(QVariant::String)},
          {":k", QByteArray::fromHex("00ff10")},
          {":b", true},
          {":d", QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC)}},
         "(, 00ff10, true, 2024-01-02T03:04:05.000Z)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(statementWithValues(c.text, c.values), c.expected) << c.text.toStdString();
}

// Oracle gives Transact-SQL too, so that dialect is the fallback for a name that is not
// recognised, not a match on Microsoft's product name.
TEST(SqlCatalogue, DialectFollowsTheDbmsNameTheDriverReports)
{
    EXPECT_EQ(dialectForDbmsName("PostgreSQL"), SqlDialect::PostgreSql);
    EXPECT_EQ(dialectForDbmsName("SQLite"), SqlDialect::Sqlite);
    EXPECT_EQ(dialectForDbmsName("Microsoft SQL Server"), SqlDialect::TransactSql);
    EXPECT_EQ(dialectForDbmsName("Oracle"), SqlDialect::TransactSql);
    EXPECT_EQ(dialectForDbmsName(""), SqlDialect::TransactSql);
}

// The texts are spelled out in full, so a change of even one space in the catalogue fails here.
// The next test compares the other dialects with this catalogue and relies on it being pinned.
TEST(SqlCatalogue, TransactSqlIsTheServersStatementsWordForWord)
{
    const SqlCatalogue &c = sqlCatalogue(SqlDialect::TransactSql);
    // One statement yields the thumbprint on both paths: OUTPUT returns it from a new row, the
    // ELSE SELECT from a row already there.
    EXPECT_EQ(c.insertBusinessSystem.statement,
              "IF NOT EXISTS (SELECT Thumbprint FROM BusinessSystems WHERE Thumbprint = :thumb) BEGIN INSERT INTO "
              "BusinessSystems (Thumbprint, SysName, InternetAddress, TlsServer, ClientType) OUTPUT "
              "INSERTED.Thumbprint VALUES (:thumb, :name, :address, :server, :type) END ELSE SELECT Thumbprint FROM "
              "BusinessSystems WHERE Thumbprint = :thumb");
    // With the answer in the statement's own result, no follow-up SELECT is needed. QString()
    // compares equal to "", so a null and an empty text both pass.
    EXPECT_EQ(c.insertBusinessSystem.thenSelect, QString());
    // A certificate is identified by thumbprint and type together, so one thumbprint under two
    // types makes two rows.
    EXPECT_EQ(c.insertCertificate.statement,
              "IF NOT EXISTS (SELECT Id FROM Certificates WHERE Thumbprint = :thumb AND Type = :type) BEGIN INSERT "
              "INTO Certificates (Thumbprint, RawData, Serial, StartDate, EndDate, CommonName, Issuer, PublicKey, "
              "Archived, Type) OUTPUT INSERTED.Id VALUES (:thumb, :data, :serial, :startDate, :endDate, "
              ":commonName, :issuer, :pubKey, :archive, :type) END ELSE SELECT Id FROM Certificates WHERE "
              "Thumbprint = :thumb AND Type = :type");
    EXPECT_EQ(c.newTokenIdQuery, QString());
    EXPECT_EQ(c.insertToken,
              "INSERT INTO Tokens (Serial, Firmware1, Firmware2, Firmware3, Firmware4, ProfilesCount) VALUES "
              "(:serial, :fw1, :fw2, :fw3, :fw4, :profilesCount)");
}

// PostgreSQL and SQLite differ from Transact-SQL in the two insert-or-find
// statements, and SQLite also in how the new token's id is learnt.
TEST(SqlCatalogue, OtherDialectsDifferOnlyWhereTheyMust)
{
    const SqlCatalogue &t = sqlCatalogue(SqlDialect::TransactSql);
    for (SqlDialect dialect : {SqlDialect::PostgreSql, SqlDialect::Sqlite}) {
        const SqlCatalogue &c = sqlCatalogue(dialect);
        // A statement that gains a form of its own in one dialect has to leave this list and get a
        // separate expectation.
        for (const auto &[ours, theirs] : std::vector<std::pair<QString, QString>>{
                 {c.selectBusinessSystems, t.selectBusinessSystems},
                 {c.selectCertificates, t.selectCertificates},
                 {c.insertToken, t.insertToken},
                 {c.linkBusinessSystem, t.linkBusinessSystem},
                 {c.linkCertificate, t.linkCertificate},
                 {c.insertInitialization, t.insertInitialization},
                 {c.insertFirmwareUpdate, t.insertFirmwareUpdate},
                 {c.insertAdminCertRequest, t.insertAdminCertRequest},
                 {c.selectAdminCertRequest, t.selectAdminCertRequest},
                 {c.insertImportedAdminCertificate, t.insertImportedAdminCertificate},
                 {c.selectImportedAdminCertificate, t.selectImportedAdminCertificate}})
            EXPECT_EQ(ours, theirs);
        // The ELSE branch of the Transact-SQL is the SELECT that follows, and
        // the one it runs alone when its insert meets another's row.
        EXPECT_TRUE(t.insertBusinessSystem.statement.endsWith(" ELSE " + c.insertBusinessSystem.thenSelect));
        // The Transact-SQL text ends in "END ELSE SELECT Id FROM Certificates WHERE Thumbprint =
        // :thumb AND Type = :type", so thenSelect must be exactly the part from SELECT on.
        EXPECT_TRUE(t.insertCertificate.statement.endsWith(" ELSE " + c.insertCertificate.thenSelect));
        EXPECT_EQ(t.insertBusinessSystem.selectOnConflict, c.insertBusinessSystem.thenSelect);
        EXPECT_EQ(t.insertCertificate.selectOnConflict, c.insertCertificate.thenSelect);
        // The SELECT has no FROM, so it gives one row of bound values when the thumbprint is new
        // and none when it is known. NOT EXISTS covers a row already visible, ON CONFLICT one that
        // another connection adds in between. The insert returns no thumbprint on either path,
        // which is why thenSelect has to follow.
        EXPECT_EQ(c.insertBusinessSystem.statement,
                  "INSERT INTO BusinessSystems (Thumbprint, SysName, InternetAddress, TlsServer, ClientType) SELECT "
                  ":thumb, :name, :address, :server, :type WHERE NOT EXISTS (SELECT Thumbprint FROM BusinessSystems "
                  "WHERE Thumbprint = :thumb) ON CONFLICT (Thumbprint) DO NOTHING");
        // ON CONFLICT needs a unique constraint or index on exactly the columns it names, so the
        // schema must keep one on the pair (Thumbprint, Type) in both dialects.
        EXPECT_EQ(c.insertCertificate.statement,
                  "INSERT INTO Certificates (Thumbprint, RawData, Serial, StartDate, EndDate, CommonName, Issuer, "
                  "PublicKey, Archived, Type) SELECT :thumb, :data, :serial, :startDate, :endDate, :commonName, "
                  ":issuer, :pubKey, :archive, :type WHERE NOT EXISTS (SELECT Id FROM Certificates WHERE Thumbprint "
                  "= :thumb AND Type = :type) ON CONFLICT (Thumbprint, Type) DO NOTHING");
        // ON CONFLICT DO NOTHING leaves no failure to answer.
        EXPECT_EQ(c.insertBusinessSystem.selectOnConflict, QString());
        EXPECT_EQ(c.insertCertificate.selectOnConflict, QString());
    }
    EXPECT_EQ(sqlCatalogue(SqlDialect::PostgreSql).newTokenIdQuery, QString());
    // SQLite keeps last_insert_rowid() per connection, so this query has to run on the connection
    // that inserted the token, before its next insert.
    EXPECT_EQ(sqlCatalogue(SqlDialect::Sqlite).newTokenIdQuery, "SELECT last_insert_rowid()");
}
