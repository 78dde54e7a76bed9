// The database accessor on SQLite, the workstation's embedded default.
#include "services/tests/database_accessor_suite.h"

#include "services/settings_ini_codec.h"
#include "testing/process.h"

#include <QFile>
#include <QSqlDatabase>

#include <algorithm>
#include <filesystem>

using namespace dbtest;

namespace {

// Asks the database file through the separate sqlite3 program, so what the accessor wrote is
// checked without going through the accessor. A failed run comes back as text beginning "sqlite3
// failed: " instead of rows, so a comparison with expected output fails and shows the reason.
std::string sqliteQuery(const std::string &path, const std::string &sql)
{
    const vltest::ProcessResult result = vltest::runProcess({"sqlite3", "-batch", path, sql});
    return result.exitCode == 0 ? result.out : "sqlite3 failed: " + result.err;
}

// Lists bare names of the direct entries, not of anything deeper. directory_iterator gives no
// fixed order, so the names are sorted to compare equal to a literal list.
std::vector<std::string> folderEntries(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Runs the suite's tests against SQLite. The two message fragments are worded by SQLite itself, so
// they have to follow that library if it words its errors differently.
INSTANTIATE_TEST_SUITE_P(Sqlite, DatabaseAccessorSuite,
                         ::testing::Values(DbmsCase{"sqlite", &makeSqlite, SqlDialect::Sqlite,
                                                    "near \"IF\": syntax error", "no such table: BusinessSystems"}),
                         caseName);

// Each pair is the string given and the string expected in use. Without a key spelled exactly
// DRIVER, "DRIVER={SQL Server};" goes in front, even when "driver=" or "Driver=" is present. The
// key need not come first: the last case has Server before it and stays unchanged.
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
    // One accessor takes all the strings in turn, so every call also has to replace what the call
    // before it left.
    TestAccessor accessor;
    for (const auto &[given, used] : cases) {
        accessor.setDbConnectionString(given, "SQL_ATTR_LOGIN_TIMEOUT=5");
        EXPECT_EQ(accessor.connectionStringInUse(), used);
        // The false argument asks for the connection without opening it. Opening would need the
        // drivers and servers these strings name, and only the stored settings matter here.
        EXPECT_EQ(QSqlDatabase::database(accessor.connectionName(), false).connectOptions(),
                  "SQL_ATTR_LOGIN_TIMEOUT=5");
        EXPECT_EQ(QSqlDatabase::database(accessor.connectionName(), false).driverName(), "QODBC");
    }
    // The loop left a login timeout behind; a null options string must clear it, not keep it.
    accessor.setDbConnectionString("DRIVER={SQLite3}", QString());
    EXPECT_EQ(QSqlDatabase::database(accessor.connectionName(), false).connectOptions(), QString());
}

TEST(DatabaseAccessorConnectionString, ASqlitePathBeyondAsciiGoesToTheDriverAsAFileUri)
{
    ensureApplication();
    const QString bazy = "%D0%91%D0%B0%D0%B7%D1%8B";  // "Базы" in percent-encoded UTF-8
    const std::vector<std::pair<QString, QString>> cases = {
        {"DRIVER={SQLite3};Database=/home/u/Базы/x.db;NoCreat=1",
         "DRIVER={SQLite3};Database=file:///home/u/" + bazy + "/x.db;NoCreat=1"},
        // Any SQLite driver, any spelling of the key, a relative path; the
        // URI's own characters in the name are encoded too.
        {"DRIVER=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so;database=Öffentlich/a b#1?100%.db",
         "DRIVER=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so;database=file:%C3%96ffentlich/a%20b%231%3F100%25.db"},
        // A byte settings.ini held outside UTF-8 (a folder named in a legacy
        // encoding) goes as that byte, not as the '?' of another name.
        {QString("DRIVER={SQLite3};Database=/srv/") + QChar(0xDCD6) + "ffentlich/x.db;NoCreat=1",
         "DRIVER={SQLite3};Database=file:///srv/%D6ffentlich/x.db;NoCreat=1"},
        {QString("DRIVER={SQLite3};Database=file:/srv/") + QChar(0xDCD6) + "ffentlich/x.db",
         "DRIVER={SQLite3};Database=file:/srv/%D6ffentlich/x.db"},
        // A URI written as one keeps its syntax.
        {"DRIVER={SQLite3};Database=file:/srv/Базы/x.db?mode=ro",
         "DRIVER={SQLite3};Database=file:/srv/" + bazy + "/x.db?mode=ro"},
        // The driver reads the first Database; the others stay as written.
        {"DRIVER={SQLite3};Database=/Базы/x.db;DATABASE=/Базы/y.db",
         "DRIVER={SQLite3};Database=file:///" + bazy + "/x.db;DATABASE=/Базы/y.db"},
        // All these reach their driver whole already.
        {"DRIVER={SQLite3};Database=/srv/telvoinit 1%/x.db;NoCreat=1",
         "DRIVER={SQLite3};Database=/srv/telvoinit 1%/x.db;NoCreat=1"},
        {"DRIVER={PostgreSQL Unicode};Server=db;Database=Базы;UID=оператор;PWD=пароль;",
         "DRIVER={PostgreSQL Unicode};Server=db;Database=Базы;UID=оператор;PWD=пароль;"},
        {"DSN=Базы;Database=/Базы/x.db", "DRIVER={SQL Server};DSN=Базы;Database=/Базы/x.db"},
        // The first DRIVER is the one the driver manager loads.
        {"DRIVER={SQL Server};driver={SQLite3};Database=/Базы/x.db",
         "DRIVER={SQL Server};driver={SQLite3};Database=/Базы/x.db"},
        {"DRIVER={PostgreSQL Unicode};Sslmode={a;sqlite};Database=/Базы",
         "DRIVER={PostgreSQL Unicode};Sslmode={a;sqlite};Database=/Базы"},
        // The SQLite driver takes braces as part of the name.
        {"DRIVER={SQLite3};Database={/Базы/x.db}", "DRIVER={SQLite3};Database={/Базы/x.db}"},
    };
    TestAccessor accessor;
    for (const auto &[given, used] : cases) {
        accessor.setDbConnectionString(given, QString());
        EXPECT_EQ(accessor.connectionStringInUse(), used) << given.toStdString();
    }
}

// Where a user keeps the program: the desktop folder of a Russian session,
// a German one's shared folder; the URI's own characters in a name too.
TEST(DatabaseAccessorSqlite, ADatabaseInAFolderNamedBeyondAsciiOpensInEveryLocale)
{
    ensureApplication();
    struct Case {
        const char *folder;
        const char *locale;
    };
    // Pairs each folder name with a locale. "C" has no UTF-8 character set, so a path that went
    // through the locale's encoding on its way to the driver would be damaged there, while
    // ru_RU.UTF-8 would let it pass.
    for (const Case &c : {Case{"Рабочий стол", "C"}, Case{"Рабочий стол", "ru_RU.UTF-8"}, Case{"Öffentlich", "C"},
                          Case{"Öffentlich", "ru_RU.UTF-8"}, Case{"Базы #1 100%?", "C"}}) {
        SCOPED_TRACE(std::string(c.folder) + " in " + c.locale);
        // Declared before the folder and the accessor, so it is destroyed after them and the
        // locale stays in force until both are gone. The next round then starts from the previous
        // locale.
        const SessionLocale locale(c.locale);
        ASSERT_TRUE(locale.set()) << "the locale " << c.locale << " is not generated (locale-gen)";
        vltest::TempDir dir;
        const std::string folder = dir.file(c.folder);
        std::filesystem::create_directory(folder);
        const std::string path = folder + "/telvoinit.db";
        const std::string connectionString = vltest::createSqliteDatabase(path);
        // One root certificate as a marker. Finding exactly one root later shows that the accessor
        // opened this file and not a new, empty one.
        sqliteQuery(path, "INSERT INTO Certificates (Thumbprint, RawData, Archived, Type) VALUES ('r', 'root', 0, 3);");

        TestAccessor accessor;
        AccessorEvents events(accessor);
        accessor.setDbConnectionString(QString::fromStdString(connectionString), QString());
        accessor.start();
        // Also returns on a failure signal, so a refused connection is reported with its message.
        const bool fetched = events.waitUntilFetchedOrFailed();
        EXPECT_TRUE(fetched) << (events.failures().empty() ? "" : events.failures()[0].toStdString());
        if (fetched) {
            EXPECT_EQ(events.roots().size(), 1u);
            EXPECT_TRUE(accessor.insertFirmwareUpdate("T", {}, 1));
            // Read back from the file by path, which proves the write landed in this folder's
            // database.
            EXPECT_EQ(sqliteQuery(path, "SELECT Serial FROM Tokens;"), "T\n");
        }
        // The accessor's thread has to finish before the folders are listed, and before events,
        // which its signals write to, is destroyed at the end of the round.
        accessor.quit();
        ASSERT_TRUE(accessor.wait(20000));
        // No database made under a name the driver got cut.
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{c.folder});
        // An exact match, so a journal left beside the database would fail it as well.
        EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"telvoinit.db"});
    }
}

// A folder named in a legacy encoding: settings.ini holds its byte as it
// stands, and the accessor reaches that folder, not one named with a '?'.
TEST(DatabaseAccessorSqlite, ADatabaseInAFolderNamedOutsideUtf8OpensAsSettingsReadIt)
{
    ensureApplication();
    vltest::TempDir dir;
    // The literal is in two pieces because a hex escape takes every hex digit that follows: in one
    // piece, the two letters "ff" would be read as part of the escape.
    const std::string folder = dir.file("\xD6" "ffentlich");  // "Öffentlich" in ISO 8859-1
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/telvoinit.db";
    const std::string connectionString = vltest::createSqliteDatabase(path);
    sqliteQuery(path, "INSERT INTO Certificates (Thumbprint, RawData, Archived, Type) VALUES ('r', 'root', 0, 3);");

    TestAccessor accessor;
    AccessorEvents events(accessor);
    const QByteArray written = QByteArray::fromStdString(connectionString);
    // Decoding with the settings codec is the point of the test. QString::fromStdString expects
    // UTF-8 and would replace the lone byte D6, losing the folder's name. The codec keeps it as
    // the character 0xDCD6, that is 0xDC00 plus the byte, the form the URI cases above turn into
    // %D6.
    accessor.setDbConnectionString(settingsIniCodec()->toUnicode(written), QString());
    accessor.start();
    const bool fetched = events.waitUntilFetchedOrFailed();
    EXPECT_TRUE(fetched) << (events.failures().empty() ? "" : events.failures()[0].toStdString());
    if (fetched) {
        EXPECT_EQ(events.roots().size(), 1u);
    }
    accessor.quit();
    ASSERT_TRUE(accessor.wait(20000));
}

// NoCreat=1 forbids the driver to make the file, so connecting fails. The writes are then called
// on the accessor whose thread has already ended: each must return false and report its own
// failure, and no signal may be delivered while the accessor's lock is held.
TEST(DatabaseAccessorSqlite, AMissingFileIsNotCreatedAndEveryWriteFails)
{
    ensureApplication();
    vltest::TempDir dir;
    const std::string path = dir.file("missing.db");
    TestAccessor accessor;
    AccessorEvents events(accessor);
    // Declared after the accessor, so its destructor can disconnect and wait for its probes while
    // the accessor still exists.
    LockWitness witness(accessor);
    accessor.setDbConnectionString(QString::fromStdString("DRIVER={SQLite3};Database=" + path + ";NoCreat=1"),
                                   QString());
    accessor.start();
    // No quit() before this wait: after a failed connection the accessor's thread must end by
    // itself.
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
    // One failed connection and four failed writes. The first entry was checked above, so the loop
    // starts at 1.
    ASSERT_EQ(failures.size(), 5u);
    for (size_t i = 1; i < failures.size(); ++i) {
        EXPECT_TRUE(failures[i].startsWith("Не удается выполнить запрос к базе данных:\n")) << i;
        // "Причина" (reason) must not appear: these messages end without a cause.
        EXPECT_FALSE(failures[i].contains("Причина")) << i;
    }
    // connecting, failedToConnect and four times failedToExecSqlQuery make six.
    EXPECT_EQ(witness.delivered().size(), 6u);
    EXPECT_EQ(witness.deliveredUnderLock(), Names{});
}

// The stored value has three bytes before the zero byte and four after it. The accessor must hand
// over the three, "PEM", and drop the rest. The CAST stores the bytes as text, the type in which
// certificates are normally kept.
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
    // Waits for the CA list although the roots are examined, so the test relies on the roots being
    // delivered first.
    ASSERT_TRUE(events.waitFor("caCertifcatesFetched"));
    ASSERT_EQ(events.roots().size(), 1u);
    EXPECT_EQ(events.roots()[0].rawData, "PEM");
}
