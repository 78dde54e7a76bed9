// scripts/first_run_database.sh, the first-run step of scripts/run.sh: the
// SQLite database and the settings.ini it writes are what the program reads
// and connects with, and nothing that exists is overwritten.
#include "services/settings.h"
#include "services/tests/file_settings.h"
#include "services/tests/database_fixture.h"
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

using namespace dbtest;

namespace {

vltest::ProcessResult firstRun(const std::string &programDir)
{
    return vltest::runProcess({"bash", vltest::sourceDir() + "/scripts/first_run_database.sh", programDir});
}

std::string sqlite3(const std::string &path, const std::string &sql)
{
    vltest::ProcessOptions options;
    options.input = sql;
    return vltest::runProcess({"sqlite3", "-batch", path}, options).out;
}

}  // namespace

TEST(FirstRunDatabase, TheProgramReadsTheSettingsAndConnectsToTheNewDatabase)
{
    ensureApplication();
    vltest::TempDir dir;
    const std::string programDir = dir.file("program folder");  // a blank in the path
    const vltest::ProcessResult run = firstRun(programDir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string database = programDir + "/telvoinit.db";
    const std::string connectionString = "DRIVER={SQLite3};Database=" + database + ";NoCreat=1";
    EXPECT_EQ(vltest::readFile(programDir + "/settings.ini"),
              "[Database]\nConnectionString=\"" + connectionString + "\"\n");
    EXPECT_EQ(sqlite3(database, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('Tokens', "
                                "'Certificates', 'Initializations');"),
              "3\n");

    FileSettings settings(programDir + "/settings.ini");
    TestAccessor accessor;
    AccessorEvents events(accessor);
    QObject::connect(&settings, &Settings::setDbConnectionString, &accessor, &DatabaseAccessor::setDbConnectionString);
    settings.readSettings();
    // Quoted, the value keeps its ';'s: unquoted it would end at the first.
    EXPECT_EQ(accessor.connectionStringInUse(), QString::fromStdString(connectionString));
    accessor.start();
    ASSERT_TRUE(events.waitFor("caCertifcatesFetched")) << events.failures().size();
    EXPECT_EQ(accessor.dialect(), SqlDialect::Sqlite);
    ASSERT_TRUE(accessor.insertFirmwareUpdate("FIRST", {"h"}, 5));
    EXPECT_EQ(sqlite3(database, "SELECT Serial FROM Tokens;"), "FIRST\n");
}

TEST(FirstRunDatabase, NothingThatExistsIsOverwritten)
{
    vltest::TempDir dir;
    const std::string settingsOnly = dir.file("settings-only");
    ASSERT_EQ(firstRun(settingsOnly).exitCode, 0);
    vltest::writeFile(settingsOnly + "/settings.ini", "[Database]\nConnectionString=\"DSN=bank\"\n");
    std::remove((settingsOnly + "/telvoinit.db").c_str());
    ASSERT_EQ(firstRun(settingsOnly).exitCode, 0);
    EXPECT_EQ(vltest::readFile(settingsOnly + "/settings.ini"), "[Database]\nConnectionString=\"DSN=bank\"\n");
    EXPECT_EQ(sqlite3(settingsOnly + "/telvoinit.db", "SELECT COUNT(*) FROM Tokens;"), "0\n");

    const std::string databaseOnly = dir.file("database-only");
    ASSERT_EQ(firstRun(databaseOnly).exitCode, 0);
    sqlite3(databaseOnly + "/telvoinit.db", "INSERT INTO Tokens (Serial, ProfilesCount) VALUES ('KEPT', 1);");
    std::remove((databaseOnly + "/settings.ini").c_str());
    ASSERT_EQ(firstRun(databaseOnly).exitCode, 0);
    EXPECT_EQ(sqlite3(databaseOnly + "/telvoinit.db", "SELECT Serial FROM Tokens;"), "KEPT\n");
    EXPECT_NE(vltest::readFile(databaseOnly + "/settings.ini").find("NoCreat=1"), std::string::npos);
}

// What the program could not reach from settings.ini is refused before
// anything is made, with the folder named.
TEST(FirstRunDatabase, AFolderTheSettingsCannotCarryIsRefusedByName)
{
    struct Case {
        std::string folder;
        std::string why;
    };
    // Qt reads the path of the program's folder as UTF-8: in a folder named
    // in another encoding (an old archive's Latin-1, say) the program finds
    // no settings.ini at all. A line break would split the INI value; the
    // refusal names such a folder as the shell quotes it, on one line.
    for (const Case &c :
         {Case{"\xD6" "ffentlich",
               "is not UTF-8 text, and the program could not find its own files there; name it in UTF-8"},
          Case{"a;b", "holds ';', which neither CMake nor a connection string can carry; move or rename it"},
          Case{"a{b", "holds '{', which a connection string cannot carry; move or rename it"},
          Case{"a\nb", "holds the control character $'\\n', which CMake cannot build in; move or rename it"}}) {
        vltest::TempDir dir;
        const std::string programDir = dir.file(c.folder);
        const std::string named = c.folder == "a\nb" ? "$'" + dir.file("a\\nb") + "'" : programDir;
        const vltest::ProcessResult run = firstRun(programDir);
        EXPECT_EQ(run.exitCode, 1) << c.folder;
        EXPECT_EQ(run.err, "first run: the program folder " + named + " " + c.why + "\n");
        EXPECT_FALSE(std::filesystem::exists(programDir + "/settings.ini")) << c.folder;
        EXPECT_FALSE(std::filesystem::exists(programDir + "/telvoinit.db")) << c.folder;
    }
}
