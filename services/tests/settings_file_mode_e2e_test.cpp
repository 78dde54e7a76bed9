// settings.ini against another local user ("nobody", as root): the first run
// (scripts/first_run_database.sh) makes it the owner's alone, however
// permissive the umask, a save of the program's keeps it so, and a later
// start closes one that an older run left open. On a site
// the file holds the database connection string with its password.
#include "services/tests/file_settings.h"
#include "testing/other_user.h"
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace {

mode_t modeOf(const std::string &path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

// The other user's read of the file: true when it got anything.
bool otherUserReads(const std::string &path)
{
    const vltest::ProcessResult read = vltest::runProcess(vltest::asOtherUser({"cat", path}));
    return read.exitCode == 0 || !read.out.empty();
}

TEST(SettingsFileMode, TheFirstRunMakesSettingsIniTheOwnersAloneAndASaveKeepsIt)
{
    vltest::TempDir dir;
    // Only the file's own mode stands in the other user's way, as in build/.
    ::chmod(dir.path().c_str(), 0755);
    const std::string programDir = dir.file("program");
    const std::string ini = programDir + "/settings.ini";
    const bool attack = vltest::canActAsOtherUser();
    const auto expectOwnersAlone = [&](const char *after) {
        EXPECT_EQ(modeOf(ini), mode_t(0600)) << after;
        if (attack) {
            EXPECT_FALSE(otherUserReads(ini)) << after;
        }
    };

    const vltest::ProcessResult firstRun = vltest::runProcess(
        {"bash", "-c", "umask 022 && exec bash \"$0\" \"$1\"", vltest::sourceDir() + "/scripts/first_run_database.sh",
         programDir});
    ASSERT_EQ(firstRun.exitCode, 0) << firstRun.err;
    // The folder is open to the other user: the file's mode is what stops them.
    ASSERT_EQ(modeOf(programDir), mode_t(0755));
    expectOwnersAlone("the first run");

    FileSettings settings(ini);
    settings.readSettings();
    settings.addRecentlyUsedFile(RecentRootCerts, QStringLiteral("/certs/root.cer"));
    settings.saveSettings();
    ASSERT_FALSE(settings.isChanged());
    // Written anew, not left as it was.
    EXPECT_EQ(QSettings(QString::fromStdString(ini), QSettings::IniFormat).value("RecentlyUsedRootCerts").toStringList(),
              QStringList{"/certs/root.cer"});
    expectOwnersAlone("a save");

    // A settings.ini from before the first run kept it private is closed by
    // the next start, its contents kept.
    ASSERT_EQ(::chmod(ini.c_str(), 0644), 0);
    const vltest::ProcessResult nextRun = vltest::runProcess(
        {"bash", vltest::sourceDir() + "/scripts/first_run_database.sh", programDir});
    ASSERT_EQ(nextRun.exitCode, 0) << nextRun.err;
    expectOwnersAlone("the next start");
    EXPECT_EQ(QSettings(QString::fromStdString(ini), QSettings::IniFormat).value("RecentlyUsedRootCerts").toStringList(),
              QStringList{"/certs/root.cer"});

    if (!attack)
        GTEST_SKIP() << "modes checked; " << vltest::kNeedsRootForOtherUser;
}

}  // namespace
