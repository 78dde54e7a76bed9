/*
 * Runs one set of expectations on the accessor against whichever DBMS a DbmsCase supplies. SetUp
 * makes the database, the accessor and a recorder of its signals; start connects and waits for the
 * last fetch. Tests then write through the accessor and read back with q, or seed rows with q and
 * compare what the signals carried. Order matters: rows or renamed tables meant for the fetch must
 * be in place before the accessor starts. Writes expected to fail go through failedWrite, which
 * ties a false result to one failure signal.
 */
#pragma once
// The database accessor's behaviour, run against each DBMS: included once by
// the SQLite test program (unit) and once by the PostgreSQL one (db), which
// instantiate DatabaseAccessorSuite with their DbmsCase. What the program
// wrote is read back with the DBMS's own command-line client, and rows the
// client seeded must reach the signals.
#include "services/sql_statement.h"
#include "services/tests/database_fixture.h"

#include "vl_version.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dbtest {

// One parameter of the suite: how to make the database and what to expect of it. The two texts are
// searched for inside the failure message, so a fragment of the DBMS's wording is enough.
struct DbmsCase {
    std::string name;
    Database (*make)();
    SqlDialect dialect;
    std::string ifRejected;    // the DBMS's words for Transact-SQL's IF
    std::string missingTable;  // its words for the missing table BusinessSystems
};

// GoogleTest finds this through the namespace of DbmsCase, so it has to stay beside the type.
// Without it a failing case would be printed as raw bytes.
inline void PrintTo(const DbmsCase &c, std::ostream *out) { *out << c.name; }
// The result becomes part of the test's name, so a case name must be unique within its
// instantiation and hold just letters, digits and underscores.
inline std::string caseName(const ::testing::TestParamInfo<DbmsCase> &info) { return info.param.name; }

using Names = std::vector<std::string>;

class DatabaseAccessorSuite : public ::testing::TestWithParam<DbmsCase> {
protected:
    void SetUp() override
    {
        // The application object comes before the Qt objects, and the accessor before the
        // recorder, which takes a reference to it.
        ensureApplication();
        database = GetParam().make();
        accessor = std::make_unique<TestAccessor>();
        events = std::make_unique<AccessorEvents>(*accessor);
    }
    void TearDown() override
    {
        accessor.reset();  // before the events it reports to
        events.reset();
    }

    // Connects and waits until both fetches are done.
    void start()
    {
        accessor->setDbConnectionString(database.connectionString(), QString());
        accessor->start();
        // This is the last signal of a good start, so once it has come the business systems and
        // the roots have been sent too. A failed ASSERT_ leaves this helper, not the test that
        // called it.
        ASSERT_TRUE(events->waitFor("caCertifcatesFetched")) << failuresText();
    }
    void stopThread()
    {
        // quit just asks the thread's event loop to end; the wait makes sure that the thread is
        // over before a test goes on to use the closed connection.
        accessor->quit();
        ASSERT_TRUE(accessor->wait(20000));
    }
    // The client's output has a bar between columns, a line end after each row and the word NULL
    // for a null, so two rows of one column read "A\nB\n".
    std::string q(const std::string &sql) { return database.query(sql); }
    std::string failuresText()
    {
        std::string all;
        for (const QString &f : events->failures())
            all += f.toStdString() + "\n";
        return all;
    }
    // Runs a write expected to fail; its failure text, checked to be the
    // one signalled.
    QString failedWrite(const std::function<bool()> &write)
    {
        // Counting first keeps failures from earlier in the test out of the check: with one
        // already recorded, there must be two afterwards. The list is read again as soon as the
        // write returns, without waiting, so the signal must have been recorded by then.
        const size_t before = events->failures().size();
        EXPECT_FALSE(write());
        const std::vector<QString> failures = events->failures();
        if (failures.size() != before + 1) {
            ADD_FAILURE() << "expected exactly one failure signal";
            return QString();
        }
        return failures.back();
    }
    // Supplies the arguments most tests don't care about. The fixed 3 is the profile count, which
    // comes back as Tokens.ProfilesCount. Pass an empty adminSerial to get a NULL
    // AdminTokenSerial.
    bool initialize(const std::string &serial, const DatabaseAccessor::CertificateMap &certificates,
                    const std::vector<BusinessSystem> &systems = {}, const QString &adminSerial = "ADM-1",
                    const QStringList &hashes = {})
    {
        return accessor->insertInitialization(certificates, adminSerial, QString::fromStdString(serial), hashes, 3,
                                              systems);
    }

    // Declared first and so destroyed last, after the accessor that was connected to it.
    Database database;
    std::unique_ptr<TestAccessor> accessor;
    std::unique_ptr<AccessorEvents> events;
};

TEST_P(DatabaseAccessorSuite, SeededRowsReachTheSignalsInOrder)
{
    // Blob and boolean literals are spelled differently by each DBMS, so the seeding text takes
    // them from here.
    const ClientSql &sql = database.sql;
    // The three certificates show how the fetch sorts by Type: t1 (1) must appear in neither list,
    // r1 (3) among the roots, c1 (4) among the CAs. The key of r1 has zero bytes at its start and
    // in its middle, so a key cut at a zero byte would be noticed.
    q("INSERT INTO BusinessSystems (Thumbprint, SysName, InternetAddress, TlsServer, ClientType) VALUES "
      "('aa', 'Банк-клиент', 'https://a', 'tls.a:443', '2'), ('bb', 'B', 'https://b', 'tls.b', '1');"
      "INSERT INTO Certificates (Thumbprint, RawData, Serial, StartDate, EndDate, CommonName, Issuer, PublicKey, "
      "Archived, Type) VALUES "
      "('t1', 'tls pem', '01', '2024-01-02 03:04:05', '2025-01-02 03:04:05', 'tls', 'ca', " + sql.blob("01") + ", " +
      sql.boolLiteral(false) + ", 1), "
      "('r1', NULL, '5f:1c', '2024-01-02 03:04:05', '2034-12-31 23:59:59', 'Root', 'Root', " + sql.blob("00ff10ff00") +
      ", " + sql.boolLiteral(true) + ", 3), "
      "('c1', 'ca pem', '0a', '2010-03-28 02:30:00', '2033-06-30 12:00:00', 'CA', 'Root', " + sql.blob("ff00") +
      ", " + sql.boolLiteral(false) + ", 4);");
    start();
    // Comparing the whole list also rules out a repeated signal or a failure in between.
    EXPECT_EQ(events->names(), (Names{"connecting", "connected", "businessSystemsFetched", "rootCertifcatesFetched",
                                      "caCertifcatesFetched"}));
    EXPECT_EQ(accessor->dialect(), GetParam().dialect);

    const auto systems = events->businessSystems();
    ASSERT_EQ(systems.size(), 2u);
    // The order of the business systems is not promised, so the row is found by its thumbprint.
    const BusinessSystem &first = systems[0].thumbprint == "aa" ? systems[0] : systems[1];
    EXPECT_EQ(first.name, QStringLiteral("Банк-клиент"));
    EXPECT_EQ(first.internetAddress, "https://a");
    EXPECT_EQ(first.tlsServer, "tls.a:443");
    EXPECT_EQ(first.clientType, "2");

    const auto roots = events->roots();
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0].thumbprint, "r1");
    // A null QString equals an empty one, so either passes here.
    EXPECT_EQ(roots[0].rawData, QString());  // NULL RawData
    EXPECT_EQ(roots[0].serial, "5f:1c");
    EXPECT_EQ(roots[0].startDate, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
    // QDateTime compares instants, so the line above would also accept a local time for the same
    // moment; the time spec needs its own check.
    EXPECT_EQ(roots[0].startDate.timeSpec(), Qt::UTC);
    EXPECT_EQ(roots[0].endDate, QDateTime(QDate(2034, 12, 31), QTime(23, 59, 59), Qt::UTC));
    EXPECT_EQ(roots[0].commonName, "Root");
    EXPECT_EQ(roots[0].issuer, "Root");
    EXPECT_EQ(roots[0].publicKey, QByteArray::fromHex("00ff10ff00"));
    EXPECT_TRUE(roots[0].archived);

    const auto cas = events->cas();
    ASSERT_EQ(cas.size(), 1u);
    EXPECT_EQ(cas[0].thumbprint, "c1");
    EXPECT_EQ(cas[0].rawData, "ca pem");
    EXPECT_EQ(cas[0].publicKey, QByteArray::fromHex("ff00"));
    // In the tests' time zone this UTC time, taken as a local time, fell into
    // the hour skipped when summer time began.
    EXPECT_EQ(cas[0].startDate, QDateTime(QDate(2010, 3, 28), QTime(2, 30), Qt::UTC));
    EXPECT_FALSE(cas[0].archived);
}

TEST_P(DatabaseAccessorSuite, InitializationIsWhatTheClientReadsBack)
{
    start();
    const Certificate root = certificate("root");
    Certificate ca = certificate("ca");
    // A local time of a zone east of UTC (the tests run with
    // TZ=Europe/Moscow): what is stored is the UTC time.
    ca.startDate = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC).toLocalTime();
    // One certificate of each of five kinds, stored as Type 1 to 5. The queries below rely on root
    // being 3, CA 4 and administrator 5.
    const DatabaseAccessor::CertificateMap map{{PrimaryTlsCert, {certificate("tls")}},
                                               {TransportCert, {certificate("transport")}},
                                               {RootCert, {root}},
                                               {CaCert, {ca}},
                                               {AdminCert, {certificate("admin")}}};
    ASSERT_TRUE(initialize("TOKEN-1", map, {businessSystem("one"), businessSystem("Банк «два» №2")}, "ADM-1",
                           {"h1", "h2"}))
        << failuresText();

    // Two hashes were given for four columns, so the last two are NULL; the final 3 is the profile
    // count from initialize.
    EXPECT_EQ(q("SELECT Serial, Firmware1, Firmware2, Firmware3, Firmware4, ProfilesCount FROM Tokens;"),
              "TOKEN-1|h1|h2|NULL|NULL|3\n");
    const ClientSql &sql = database.sql;
    // The sql helpers make both DBMSs print keys as hex, dates in one form and booleans as 0 or 1.
    // The CA's start was passed as 10:08:09 Moscow time and must read 07:08:09, the UTC value.
    EXPECT_EQ(q("SELECT Type, CommonName, Issuer, Serial, " + sql.hex("PublicKey") + ", " + sql.date("StartDate") +
                ", " + sql.date("EndDate") + ", " + sql.boolean("Archived") + " FROM Certificates WHERE Type IN (3, 4) "
                "ORDER BY Type;"),
              "3|root|root CA|" + root.serial.toStdString() + "|" + keyHexOf("root") +
                  "|2024-01-02 03:04:05|2034-01-02 23:59:59|0\n"
                  "4|ca|ca CA|" + ca.serial.toStdString() + "|" + keyHexOf("ca") +
                  "|2024-05-06 07:08:09|2034-01-02 23:59:59|0\n");
    EXPECT_EQ(q("SELECT RawData FROM Certificates WHERE Type = 3;"), root.rawData.toStdString() + "\n");
    // Going through the link table shows that the certificates belong to this token, not merely
    // that they were stored.
    EXPECT_EQ(q("SELECT c.Type FROM Certificates2Token l JOIN Certificates c ON c.Id = l.CertId "
                "JOIN Tokens t ON t.Id = l.TokenId WHERE t.Serial = 'TOKEN-1' ORDER BY c.Type;"),
              "1\n2\n3\n4\n5\n");
    // BusinessSystemId holds the thumbprint, not a row number. The second name checks that
    // Cyrillic letters and quotation marks survive the writing.
    EXPECT_EQ(q("SELECT b.SysName FROM BusinessSystems2Token l JOIN BusinessSystems b ON b.Thumbprint = "
                "l.BusinessSystemId ORDER BY b.SysName;"),
              "one\nБанк «два» №2\n");
    // Type 5 proves that AdminCertId points at the administrator's certificate and not at another
    // one of the same call.
    EXPECT_EQ(q("SELECT i.AdminTokenSerial, i.RuvevVersion, c.Type FROM Initializations i "
                "JOIN Tokens t ON t.Id = i.TokenId JOIN Certificates c ON c.Id = i.AdminCertId;"),
              std::string("ADM-1|") + VL_VERSION_ID + "|5\n");
}

TEST_P(DatabaseAccessorSuite, ACertificateIsStoredOncePerTypeAndABusinessSystemOnce)
{
    start();
    const Certificate root = certificate("root");
    const BusinessSystem system = businessSystem("shared");
    ASSERT_TRUE(initialize("A", {{RootCert, {root}}}, {system})) << failuresText();
    ASSERT_TRUE(initialize("B", {{RootCert, {root}}}, {system})) << failuresText();
    // The same certificate under another type: thumbprint and type together decide whether a row
    // exists already.
    ASSERT_TRUE(initialize("C", {{CaCert, {root}}})) << failuresText();

    // Tokens A and B share the root row, hence 3|2; token C alone uses the CA row, hence 4|1.
    EXPECT_EQ(q("SELECT Type, (SELECT COUNT(*) FROM Certificates2Token l WHERE l.CertId = c.Id) FROM Certificates c "
                "WHERE Thumbprint = '" + root.thumbprint.toStdString() + "' ORDER BY Type;"),
              "3|2\n4|1\n");
    EXPECT_EQ(q("SELECT COUNT(*) FROM BusinessSystems;"), "1\n");
    // Sharing the one business system row still leaves a link for each token that named it. C
    // named none.
    EXPECT_EQ(q("SELECT t.Serial FROM BusinessSystems2Token l JOIN Tokens t ON t.Id = l.TokenId ORDER BY t.Serial;"),
              "A\nB\n");
}

TEST_P(DatabaseAccessorSuite, FirmwareHashesFillTheirColumnsAndTheRestIsNull)
{
    start();
    // A hash's place in the list decides its column. In h1, empty, h3 the empty one becomes NULL
    // in Firmware2, and h3 stays in Firmware3 instead of moving up.
    const std::vector<std::pair<QStringList, std::string>> cases = {
        {{}, "NULL|NULL|NULL|NULL"},
        {{"h1", "h2"}, "h1|h2|NULL|NULL"},
        {{"h1", "", "h3"}, "h1|NULL|h3|NULL"},
        {{"h1", "h2", "h3", "h4"}, "h1|h2|h3|h4"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // A serial of its own for each case lets the SELECT below find exactly one token row.
        const std::string serial = "FW-" + std::to_string(i);
        ASSERT_TRUE(initialize(serial, {}, {}, "", cases[i].first)) << failuresText();
        EXPECT_EQ(q("SELECT Firmware1, Firmware2, Firmware3, Firmware4 FROM Tokens WHERE Serial = '" + serial + "';"),
                  cases[i].second + "\n")
            << serial;
    }
}

TEST_P(DatabaseAccessorSuite, EveryFirmwareUpdateIsANewTokenRow)
{
    start();
    ASSERT_TRUE(accessor->insertFirmwareUpdate("U-1", {"aa"}, 5)) << failuresText();
    // The same serial again: if the token were updated in place, the query below would show one
    // row, with the first hash lost. Ordering by Id gives the two rows in the order of writing.
    ASSERT_TRUE(accessor->insertFirmwareUpdate("U-1", {"bb", "cc"}, 5)) << failuresText();
    EXPECT_EQ(q("SELECT t.Serial, t.Firmware1, t.Firmware2, t.ProfilesCount, u.RuvevVersion FROM FirmwaresUpdate u "
                "JOIN Tokens t ON t.Id = u.TokenId ORDER BY t.Id;"),
              std::string("U-1|aa|NULL|5|") + VL_VERSION_ID + "\nU-1|bb|cc|5|" + VL_VERSION_ID + "\n");
}

TEST_P(DatabaseAccessorSuite, PartialInitializationLeavesTheAdministratorColumnsNull)
{
    start();
    ASSERT_TRUE(initialize("P-1", {{RootCert, {certificate("root")}}}, {}, "")) << failuresText();
    // A map without an AdminCert key is accepted and leaves AdminCertId NULL; the empty
    // administrator serial is stored as NULL too.
    EXPECT_EQ(q("SELECT AdminTokenSerial, AdminCertId, RuvevVersion FROM Initializations;"),
              std::string("NULL|NULL|") + VL_VERSION_ID + "\n");
}

// A failed initialisation or firmware update leaves none of its rows.
TEST_P(DatabaseAccessorSuite, AFailedRecordLeavesNoRows)
{
    start();
    const DatabaseAccessor::CertificateMap withRoot{{RootCert, {certificate("root")}}};
    const std::vector<BusinessSystem> systems{businessSystem("one")};

    // An AdminCert key with an empty list is an error, unlike a map without that key. The text is
    // the accessor's own and names no statement.
    EXPECT_EQ(failedWrite([&] { return initialize("NO-ADMIN", {{RootCert, {certificate("root")}}, {AdminCert, {}}},
                                                  systems); }),
              "Не удается получить AdminCertId");

    // With its table gone, the statement that fails is one that already carries a TokenId, so rows
    // written before it have to be undone.
    q(database.sql.renameTable("Initializations", "InitializationsGone"));
    const QString initFailure = failedWrite([&] { return initialize("NO-TABLE", withRoot, systems); });
    // Just the beginning can be compared: the values open with a generated id, and the reason is
    // in the DBMS's words.
    EXPECT_TRUE(initFailure.startsWith("Не удается выполнить запрос к базе данных:\nINSERT INTO Initializations "
                                       "(TokenId, AdminTokenSerial, AdminCertId, RuvevVersion) VALUES ("))
        << initFailure.toStdString();
    EXPECT_TRUE(initFailure.contains(".\nПричина: ")) << initFailure.toStdString();
    // The rollback itself went through (a driver that rolled back on the
    // failed statement already leaves nothing to undo).
    EXPECT_FALSE(initFailure.contains("ROLLBACK")) << initFailure.toStdString();

    // The same for a firmware update, whose record refers to a token row written before it.
    q(database.sql.renameTable("FirmwaresUpdate", "FirmwaresUpdateGone"));
    const QString updateFailure = failedWrite([&] { return accessor->insertFirmwareUpdate("NO-UPDATE", {"h"}, 2); });
    EXPECT_TRUE(updateFailure.startsWith("Не удается выполнить запрос к базе данных:\nINSERT INTO FirmwaresUpdate"))
        << updateFailure.toStdString();

    // Counted after three failed writes, so a row left by any one of them would show.
    for (const char *table : {"Tokens", "Certificates", "Certificates2Token", "BusinessSystems", "BusinessSystems2Token"})
        EXPECT_EQ(q(std::string("SELECT COUNT(*) FROM ") + table + ";"), "0\n") << table;

    // The connection is usable afterwards.
    q(database.sql.renameTable("InitializationsGone", "Initializations"));
    // The same certificate and business system as in the failed call go in now. FirmwaresUpdate is
    // still renamed, which an initialisation doesn't notice.
    EXPECT_TRUE(initialize("AFTER", withRoot, systems)) << failuresText();
    EXPECT_EQ(q("SELECT Serial FROM Tokens;"), "AFTER\n");
}

TEST_P(DatabaseAccessorSuite, AnImportedAdministratorCertificateFindsItsRequest)
{
    start();
    const Certificate admin = certificate("admin");
    // The key passed here is the one in the certificate imported below. The import finds its
    // request by that key, so a certificate with another key would not find this row.
    ASSERT_TRUE(accessor->insertAdminCertRequest("ADM-7", "-----BEGIN CERTIFICATE REQUEST-----\n", admin.publicKey))
        << failuresText();
    EXPECT_EQ(q("SELECT TokenSerial, PublicKey, RuvevVersion FROM GenerateAdminCertRequests;"),
              "ADM-7|" + keyHexOf("admin") + "|" + VL_VERSION_ID + "\n");

    ASSERT_TRUE(accessor->insertImportedAdminCertificate("ADM-7", admin)) << failuresText();
    // The join on RequestId checks that the import points at the stored request, not just that
    // both rows exist.
    EXPECT_EQ(q("SELECT i.TokenSerial, c.Type, c.Thumbprint, r.TokenSerial, i.RuvevVersion "
                "FROM ImportAdminCertificates i JOIN Certificates c ON c.Id = i.AdminCertId "
                "JOIN GenerateAdminCertRequests r ON r.Id = i.RequestId;"),
              "ADM-7|5|" + admin.thumbprint.toStdString() + "|ADM-7|" + VL_VERSION_ID + "\n");
}

// A request whose own record failed is recorded when its certificate comes,
// only for the certificate's key; an import is found recorded only for its
// token and certificate.
TEST_P(DatabaseAccessorSuite, AnImportRecordsTheRequestWhoseRecordFailed)
{
    start();
    const Certificate admin = certificate("admin");
    // Same token but another key, so this request can't belong to the certificate: the import
    // fails and the request must not be stored either.
    const AdminCertRequest other{"ADM-8", "other request", certificate("other").publicKey};
    failedWrite([&] { return accessor->insertImportedAdminCertificate("ADM-8", admin, &other); });
    EXPECT_EQ(q("SELECT COUNT(*) FROM GenerateAdminCertRequests;"), "0\n");

    // false means that the question was answered and no such import exists; an answer that can't
    // be had is nullopt, as at the end of this test.
    EXPECT_EQ(accessor->isAdminCertificateImportRecorded("ADM-8", admin), std::optional<bool>(false));
    const AdminCertRequest unrecorded{"ADM-8", "its request", admin.publicKey};
    ASSERT_TRUE(accessor->insertImportedAdminCertificate("ADM-8", admin, &unrecorded)) << failuresText();
    EXPECT_EQ(q("SELECT r.TokenSerial, r.RawRequestData, r.PublicKey, i.TokenSerial, c.Thumbprint "
                "FROM ImportAdminCertificates i JOIN Certificates c ON c.Id = i.AdminCertId "
                "JOIN GenerateAdminCertRequests r ON r.Id = i.RequestId;"),
              "ADM-8|its request|" + keyHexOf("admin") + "|ADM-8|" + admin.thumbprint.toStdString() + "\n");
    // Token and certificate must both match: the two checks after this one change one of them at a
    // time and get false.
    EXPECT_EQ(accessor->isAdminCertificateImportRecorded("ADM-8", admin), std::optional<bool>(true));
    EXPECT_EQ(accessor->isAdminCertificateImportRecorded("ADM-9", admin), std::optional<bool>(false));
    EXPECT_EQ(accessor->isAdminCertificateImportRecorded("ADM-8", certificate("other")), std::optional<bool>(false));

    // A recorded request is not recorded twice.
    ASSERT_TRUE(accessor->insertImportedAdminCertificate("ADM-8", admin, &unrecorded)) << failuresText();
    EXPECT_EQ(q("SELECT COUNT(*) FROM GenerateAdminCertRequests;"), "1\n");

    stopThread();
    // With the thread over, the connection can't answer, and "unknown" must not look like "not
    // recorded".
    EXPECT_EQ(accessor->isAdminCertificateImportRecorded("ADM-8", admin), std::nullopt);
    // One failure came from the request with the foreign key, the other from the question asked
    // after the thread ended.
    EXPECT_EQ(events->failures().size(), 2u);
}

TEST_P(DatabaseAccessorSuite, FailureTextsShowTheStatementWithItsValues)
{
    start();
    const Certificate admin = certificate("admin");
    const Certificate orphan = certificate("orphan");
    // The expected texts show values bare, without quotes: keys as hex, dates in UTC with
    // milliseconds, booleans as false, and a missing hash as nothing between its commas, as in
    // "S-1, h1, , , , 2".
    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::function<bool()> write;
        QString expected;      // the whole text, or its beginning when `reason` is set
        std::string reason;    // words the reason line must hold
    };
    // The cases share one accessor and must keep this order. The first forces a dialect the DBMS
    // rejects, the second sets the right one again, and the third ends the thread, after which no
    // write can succeed.
    const std::vector<Case> cases = {
        {"Transact-SQL on another DBMS",
         [&] { accessor->forceDialect(SqlDialect::TransactSql); },
         [&] { return accessor->insertImportedAdminCertificate("ADM-9", admin); },
         "Не удается выполнить запрос к базе данных:\n"
         "IF NOT EXISTS (SELECT Id FROM Certificates WHERE Thumbprint = " + admin.thumbprint + " AND Type = 5) "
         "BEGIN INSERT INTO Certificates (Thumbprint, RawData, Serial, StartDate, EndDate, CommonName, Issuer, "
         "PublicKey, Archived, Type) OUTPUT INSERTED.Id VALUES (" + admin.thumbprint + ", " + admin.rawData + ", " +
             admin.serial + ", 2024-01-02T03:04:05.000Z, 2034-01-02T23:59:59.000Z, admin, admin CA, " +
             QString::fromStdString(keyHexOf("admin")) + ", false, 5) END ELSE SELECT Id FROM Certificates WHERE "
             "Thumbprint = " + admin.thumbprint + " AND Type = 5.\nПричина: ",
         GetParam().ifRejected},
        {"request SELECT without a row",
         [&] { accessor->forceDialect(GetParam().dialect); },
         [&] { return accessor->insertImportedAdminCertificate("ADM-9", orphan); },
         "Не удается выполнить запрос к базе данных:\nSELECT Id FROM GenerateAdminCertRequests WHERE PublicKey LIKE " +
             QString::fromStdString(keyHexOf("orphan")),
         ""},
        {"closed connection",
         [&] { stopThread(); },
         [&] { return accessor->insertFirmwareUpdate("S-1", {"h1"}, 2); },
         "Не удается выполнить запрос к базе данных:\nINSERT INTO Tokens (Serial, Firmware1, Firmware2, Firmware3, "
         "Firmware4, ProfilesCount) VALUES (S-1, h1, , , , 2)",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        const QString text = failedWrite(c.write);
        // Without a reason the text must match to its end, which also shows that no reason line is
        // added when there is no DBMS message to quote.
        if (c.reason.empty()) {
            EXPECT_EQ(text, c.expected);
        } else {
            EXPECT_TRUE(text.startsWith(c.expected)) << text.toStdString();
            EXPECT_TRUE(text.contains(QString::fromStdString(c.reason))) << text.toStdString();
        }
    }
    // The orphan certificate stays although its import failed.
    EXPECT_EQ(q("SELECT Type, Thumbprint FROM Certificates;"), "5|" + orphan.thumbprint.toStdString() + "\n");
}

TEST_P(DatabaseAccessorSuite, WrittenCertificatesComeBackThroughTheFetch)
{
    start();
    // Keys of 64 bytes, one ending in 60 zeros and one all ff, would come back changed if they
    // were cut at a zero byte or handled as text.
    Certificate root = certificate("root", QByteArray::fromHex("00ff00ff") + QByteArray(60, '\0'));
    root.startDate = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC).toLocalTime();
    const Certificate ca = certificate("ca", QByteArray(64, '\xff'));
    ASSERT_TRUE(initialize("RT", {{RootCert, {root}}, {CaCert, {ca}}})) << failuresText();

    // The first accessor did its fetch at its start, before these rows existed, so a new one has
    // to read them.
    TestAccessor second;
    AccessorEvents seen(second);
    second.setDbConnectionString(database.connectionString(), QString());
    second.start();
    ASSERT_TRUE(seen.waitFor("caCertifcatesFetched"));
    const auto roots = seen.roots();
    const auto cas = seen.cas();
    ASSERT_EQ(roots.size(), 1u);
    ASSERT_EQ(cas.size(), 1u);
    // Each written certificate is paired with the one read back. The root's start went in as local
    // time and comes back as UTC, which compares equal as the same instant.
    for (const auto &[written, read] : {std::pair{root, roots[0]}, std::pair{ca, cas[0]}}) {
        EXPECT_EQ(read.thumbprint, written.thumbprint);
        EXPECT_EQ(read.rawData, written.rawData);
        EXPECT_EQ(read.serial, written.serial);
        EXPECT_EQ(read.commonName, written.commonName);
        EXPECT_EQ(read.issuer, written.issuer);
        EXPECT_EQ(read.publicKey.toHex(), written.publicKey.toHex());
        EXPECT_EQ(read.startDate, written.startDate);  // the same instant
        EXPECT_EQ(read.startDate.timeSpec(), Qt::UTC);
        EXPECT_EQ(read.endDate, written.endDate);
        EXPECT_FALSE(read.archived);
    }
}

TEST_P(DatabaseAccessorSuite, AFailedFetchEndsTheThreadAndClosesTheConnection)
{
    // Renamed before the accessor starts, so that the first query of the fetch is the one to fail.
    q(database.sql.renameTable("BusinessSystems", "BusinessSystemsGone"));
    accessor->setDbConnectionString(database.connectionString(), QString());
    accessor->start();
    // The start helper would wait for a signal that never comes. Nobody calls quit here: the
    // thread has to end by itself within 20 seconds.
    ASSERT_TRUE(accessor->wait(20000));
    // Nothing follows the failure, so the roots and CAs are not fetched once the business systems
    // have failed.
    EXPECT_EQ(events->names(), (Names{"connecting", "connected", "failedToExecSqlQuery"}));
    const std::vector<QString> failures = events->failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].startsWith("Не удается выполнить запрос к базе данных:\nSELECT Thumbprint, SysName, "
                                       "InternetAddress, TlsServer, ClientType FROM BusinessSystems.\nПричина: "))
        << failures[0].toStdString();
    EXPECT_TRUE(failures[0].contains(QString::fromStdString(GetParam().missingTable))) << failures[0].toStdString();

    const QString later = failedWrite([&] { return accessor->insertAdminCertRequest("A", "pem", "\x01"); });
    // The thread closed the connection when it ended, so there is no reason line. The one-byte key
    // is shown as 01.
    EXPECT_EQ(later, "Не удается выполнить запрос к базе данных:\nINSERT INTO GenerateAdminCertRequests (TokenSerial, "
                     "RawRequestData, PublicKey, RuvevVersion) VALUES (A, pem, 01, " VL_VERSION_ID ")");
}

// Receivers may call the accessor again, and connecting/connected reach the
// GUI through blocking queued connections while the GUI may be writing.
TEST_P(DatabaseAccessorSuite, SignalsAreSentWithTheConnectionFree)
{
    // Attached before start, so that it also sees "connecting".
    LockWitness witness(*accessor);
    start();
    // start waited on the other recorder, which doesn't tell whether this one has received the
    // signal yet.
    ASSERT_TRUE(witness.waitFor("caCertifcatesFetched"));
    failedWrite([&] { return accessor->insertImportedAdminCertificate("ADM-9", certificate("orphan")); });
    EXPECT_EQ(witness.delivered(), (Names{"connecting", "connected", "businessSystemsFetched", "rootCertifcatesFetched",
                                          "caCertifcatesFetched", "failedToExecSqlQuery"}));
    // The list above gives this one its weight: an empty list means something only when the
    // signals are known to have arrived.
    EXPECT_EQ(witness.deliveredUnderLock(), Names{});

    // A failed fetch, on a second accessor.
    q(database.sql.renameTable("Certificates", "CertificatesGone"));
    TestAccessor second;
    LockWitness secondWitness(second);
    second.setDbConnectionString(database.connectionString(), QString());
    second.start();
    ASSERT_TRUE(second.wait(30000));
    // BusinessSystems is still in place, so its signal comes first and the failure follows at the
    // first query on Certificates. This covers a fetch that breaks off halfway.
    EXPECT_EQ(secondWitness.delivered(),
              (Names{"connecting", "connected", "businessSystemsFetched", "failedToExecSqlQuery"}));
    EXPECT_EQ(secondWitness.deliveredUnderLock(), Names{});
}

TEST_P(DatabaseAccessorSuite, QueuedReceiversGetTheFetchedLists)
{
    q("INSERT INTO BusinessSystems (Thumbprint, SysName, InternetAddress, TlsServer, ClientType) VALUES "
      "('aa', 'A', 'a', 't', '1');");
    QObject receiver;  // lives in this thread, which runs no event loop but the one below
    // Plain variables are enough, although the signals come from another thread: queued calls run
    // in the receiver's thread, which is this one.
    size_t systems = 0;
    bool rootsSeen = false;
    bool casSeen = false;
    // A queued connection copies the list into an event, so Qt has to know the vector types as
    // metatypes; otherwise the call could not be delivered.
    QObject::connect(accessor.get(), &DatabaseAccessor::businessSystemsFetched, &receiver,
                     [&](std::vector<BusinessSystem> list) { systems = list.size(); }, Qt::QueuedConnection);
    QObject::connect(accessor.get(), &DatabaseAccessor::rootCertifcatesFetched, &receiver,
                     [&](std::vector<Certificate>) { rootsSeen = true; }, Qt::QueuedConnection);
    QObject::connect(accessor.get(), &DatabaseAccessor::caCertifcatesFetched, &receiver,
                     [&](std::vector<Certificate>) { casSeen = true; }, Qt::QueuedConnection);
    start();
    QDeadlineTimer deadline(20000);
    // The queued calls run inside processEvents. Calls posted from one thread to one receiver keep
    // their order, so once casSeen is set the other two have run as well. The deadline ends the
    // loop if the signal never comes, and the checks below then report it.
    while (!casSeen && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(systems, 1u);
    EXPECT_TRUE(rootsSeen);
    EXPECT_TRUE(casSeen);
}

}  // namespace dbtest
