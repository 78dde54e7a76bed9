/*
 * Checks the clean-up that deletes mount points whose autorun icon value contains the start.exe
 * marker. Keys live in a FileRegistry over a file in a temporary folder; a RecordingRegistry in
 * front of it passes calls on and notes successful deletions. The default registry and the action
 * log are both process-wide, so the fixture installs its registry for one test and measures the
 * log from where it stood at the start. Outcomes are read from the remaining keys, the deletion
 * order, the logged line and the count of keys left open. The last test drives the clean-up
 * through a Settings signal.
 */
#include "platform/registry/file_registry.h"
#include "services/action_log.h"
#include "services/registry_cleanup.h"
#include "services/settings.h"
#include "services/tests/action_log_files.h"
#include "testing/temp_dir.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace registry;

namespace {

const std::string kBase = kMountPointsKey;

std::string mountPoint(const std::string &name) { return kBase + "\\" + name; }

// The file registry, with every deletion recorded in order.
class RecordingRegistry : public Registry {
public:
    // The hive is borrowed and must outlive this object.
    explicit RecordingRegistry(FileRegistry &hive) : hive_(hive) {}

    LSTATUS RegOpenKeyExA(HKEY key, const char *subKey, DWORD options, REGSAM desired, HKEY *result) override
    {
        return hive_.RegOpenKeyExA(key, subKey, options, desired, result);
    }
    LSTATUS RegQueryInfoKeyA(HKEY key, char *className, DWORD *classNameLen, DWORD *reserved, DWORD *subKeys,
                             DWORD *maxSubKeyLen, DWORD *maxClassLen, DWORD *values, DWORD *maxValueNameLen,
                             DWORD *maxValueLen, DWORD *securityDescriptorLen, FILETIME *lastWriteTime) override
    {
        return hive_.RegQueryInfoKeyA(key, className, classNameLen, reserved, subKeys, maxSubKeyLen, maxClassLen,
                                      values, maxValueNameLen, maxValueLen, securityDescriptorLen, lastWriteTime);
    }
    LSTATUS RegEnumKeyExA(HKEY key, DWORD index, char *name, DWORD *nameLen, DWORD *reserved, char *className,
                          DWORD *classNameLen, FILETIME *lastWriteTime) override
    {
        return hive_.RegEnumKeyExA(key, index, name, nameLen, reserved, className, classNameLen, lastWriteTime);
    }
    LSTATUS RegQueryValueExA(HKEY key, const char *valueName, DWORD *reserved, DWORD *type, unsigned char *data,
                             DWORD *dataLen) override
    {
        return hive_.RegQueryValueExA(key, valueName, reserved, type, data, dataLen);
    }
    LSTATUS RegDeleteKeyA(HKEY key, const char *subKey) override
    {
        // Forwarded first, as a refused deletion must not enter the list. The name is noted as
        // passed in, which the tests expect to be the whole path from HKEY_CURRENT_USER.
        const LSTATUS status = hive_.RegDeleteKeyA(key, subKey);
        if (status == ERROR_SUCCESS)
            deleted.push_back(subKey);
        return status;
    }
    LSTATUS RegCloseKey(HKEY key) override { return hive_.RegCloseKey(key); }

    std::vector<std::string> deleted;

private:
    FileRegistry &hive_;
};

// A mount point whose autorun icon is `icon` (none: no DefaultIcon key).
void addMountPoint(FileRegistry &hive, const std::string &name, const std::optional<std::string> &icon)
{
    // This path makes four keys: the mount point, Shell, AutoRun and command. An icon adds
    // _Autorun and DefaultIcon, whose unnamed value holds the text.
    hive.createKey(mountPoint(name) + "\\Shell\\AutoRun\\command");
    if (icon)
        hive.setStringValue(mountPoint(name) + "\\_Autorun\\DefaultIcon", "", *icon);
}

QString logsFolder() { return QCoreApplication::applicationDirPath() + QStringLiteral("/logs"); }

class RegistryCleanup : public ::testing::Test {
protected:
    // logsFolder() asks for applicationDirPath(), which needs an application object.
    static void SetUpTestSuite() { actionlogtest::ensureApplication(); }

    RegistryCleanup()
    {
        setDefaultRegistry(&recording);
        logFilesBefore = actionlogtest::logFileNames(logsFolder(), QString());
        logLinesBefore = ActionLog::instance().lines().size();
    }
    ~RegistryCleanup() override
    {
        // The registry members are destroyed after this body, so the default pointer is cleared
        // first. Just the log files that appeared during the test are removed; older ones stay.
        setDefaultRegistry(nullptr);
        for (const QString &name : newLogFiles())
            QFile::remove(logsFolder() + QLatin1Char('/') + name);
    }

    // Relies on the log growing at its end: with 4 lines at the start, index 4 is the first new
    // one.
    QStringList newLogLines() const { return ActionLog::instance().lines().mid(logLinesBefore); }
    QStringList newLogFiles() const
    {
        QStringList names;
        for (const QString &name : actionlogtest::logFileNames(logsFolder(), QString()))
            if (!logFilesBefore.contains(name))
                names << name;
        return names;
    }
    // The clean-up's one log line (its text after the time stamp), which the
    // written log file holds too; empty when nothing was logged.
    std::string loggedFailure() const
    {
        const QStringList lines = newLogLines();
        if (lines.isEmpty())
            return "";
        // An ASSERT cannot be used here, as it returns without a value.
        EXPECT_EQ(lines.size(), 1);
        // timestamp() is called for its length alone, to cut the stamp off the line; this needs
        // stamps of equal width.
        const QString text = lines.last().mid(ActionLog::timestamp().size());
        bool written = false;
        for (const QString &name : newLogFiles())
            written |= QString::fromUtf8(actionlogtest::readAll(logsFolder() + QLatin1Char('/') + name)).contains(text);
        EXPECT_TRUE(written) << "no global log file written holds the line";
        return text.toStdString();
    }

    // The order of these three matters: the hive needs the folder, recording needs the hive, and
    // destruction runs the other way.
    vltest::TempDir dir;
    FileRegistry hive{dir.file("hkcu.json")};
    RecordingRegistry recording{hive};
    QStringList logFilesBefore;
    int logLinesBefore = 0;
};

const char kFailure[] = "[Ошибка обслуживания реестра Windows] ";

}  // namespace

TEST_F(RegistryCleanup, DeletesAMatchingMountPointLeavesFirst)
{
    addMountPoint(hive, "{11111111-aaaa}", std::string("E:\\start.exe,0"));
    // Two more branches under Shell give siblings and a deeper path, which makes the order of
    // deletion worth checking.
    hive.createKey(mountPoint("{11111111-aaaa}") + "\\Shell\\open\\command");
    hive.createKey(mountPoint("{11111111-aaaa}") + "\\Shell\\open\\ddeexec\\topic");
    addMountPoint(hive, "{22222222-bbbb}", std::string("E:\\setup.exe,0"));
    hive.createKey("SOFTWARE\\Other");

    cleanupStartExeMountPoints();

    const std::vector<std::string> remaining = hive.allKeys();
    for (const std::string &key : remaining)
        EXPECT_EQ(key.find("{11111111-aaaa}"), std::string::npos) << key;
    EXPECT_TRUE(hive.keyExists(mountPoint("{22222222-bbbb}") + "\\_Autorun\\DefaultIcon"));
    EXPECT_TRUE(hive.keyExists("SOFTWARE\\Other"));
    EXPECT_TRUE(hive.keyExists(kBase));
    // Every key goes after all keys below it; the mount point goes last.
    const auto &deleted = recording.deleted;
    // Shell, AutoRun and its command, _Autorun, DefaultIcon, open and its command, ddeexec, topic
    // and the mount point itself make 10.
    ASSERT_EQ(deleted.size(), 10u);
    EXPECT_EQ(deleted.back(), mountPoint("{11111111-aaaa}"));
    // rfind(prefix, 0) yields 0 when the text starts with the prefix. The added backslash limits
    // that to keys below deleted[i], so a sibling whose name merely begins the same does not
    // count. RegDeleteKeyA refuses a key that still has subkeys, hence leaves first.
    for (std::size_t i = 0; i < deleted.size(); ++i)
        for (std::size_t later = i + 1; later < deleted.size(); ++later)
            EXPECT_NE(deleted[later].rfind(deleted[i] + "\\", 0), 0u) << deleted[later] << " after " << deleted[i];
    EXPECT_EQ(loggedFailure(), "");
    EXPECT_EQ(hive.openKeyCount(), 0u);
}

TEST_F(RegistryCleanup, WhichMountPointsMatch)
{
    struct Case {
        const char *name;
        std::optional<std::string> icon;  // the default value as stored, none: no DefaultIcon key
        bool matches;
    };
    // The marker ":\start.exe" is looked for case-sensitively in all the stored bytes. {d} holds
    // it after a zero byte and matches; {e} has \tools between the colon and the file name and
    // does not; {f} matches without a drive letter or a final zero.
    const Case cases[] = {
        {"{a-drive letter}", std::string("E:\\start.exe,0") + '\0', true},
        {"{b-capital S}", std::string("E:\\Start.exe,0") + '\0', false},
        {"{c-no icon key}", std::nullopt, false},
        {"{d-after the zero}", std::string("X", 1) + '\0' + ":\\start.exe", true},
        {"{e-elsewhere}", std::string("\"D:\\tools\\start.exe\",1") + '\0', false},
        {"{f-bare marker}", std::string(":\\start.exe"), true},
        {"{g-empty}", std::string(), false},
    };
    for (const Case &c : cases) {
        // Created without an icon first, so that the value can then be stored as raw bytes, zeros
        // included.
        addMountPoint(hive, c.name, std::nullopt);
        if (c.icon)
            hive.setValue(mountPoint(c.name) + "\\_Autorun\\DefaultIcon", "", REG_BINARY, *c.icon);
    }
    // The marker sits in a named value while the default value is missing: that is no match, and
    // no failure either.
    hive.createKey(mountPoint("{h-icon without default}") + "\\_Autorun\\DefaultIcon");
    hive.setStringValue(mountPoint("{h-icon without default}") + "\\_Autorun\\DefaultIcon", "Other",
                        "E:\\start.exe,0");

    std::vector<std::string> expected;
    for (const Case &c : cases)
        if (c.matches)
            expected.push_back(mountPoint(c.name));
    // The comparison includes the order, so the table keeps its names sorted.
    EXPECT_EQ(findStartExeMountPoints(), expected);
    cleanupStartExeMountPoints();
    for (const Case &c : cases)
        EXPECT_EQ(hive.keyExists(mountPoint(c.name)), !c.matches) << c.name;
    EXPECT_TRUE(hive.keyExists(mountPoint("{h-icon without default}")));
    EXPECT_EQ(loggedFailure(), "");
    EXPECT_EQ(hive.openKeyCount(), 0u);
}

TEST_F(RegistryCleanup, ARefusedDeletionIsLoggedAndEndsTheCleanUp)
{
    for (const char *name : {"{1}", "{2}", "{3}"})
        addMountPoint(hive, name, std::string("F:\\start.exe,0"));
    // {1} goes completely, {2} fails at its first deletion and {3} is not reached, so the keys of
    // the last two are all still there.
    hive.deny(mountPoint("{2}") + "\\Shell\\AutoRun\\command", DenyMark::Delete);

    cleanupStartExeMountPoints();

    EXPECT_EQ(loggedFailure(), std::string(kFailure) + "RegDeleteKeyA failed: 0x5");
    EXPECT_FALSE(hive.keyExists(mountPoint("{1}")));
    // Its first leaf ("Shell" sorts before "_Autorun") is the refused one.
    EXPECT_TRUE(hive.keyExists(mountPoint("{2}") + "\\Shell\\AutoRun\\command"));
    EXPECT_TRUE(hive.keyExists(mountPoint("{2}") + "\\_Autorun\\DefaultIcon"));
    EXPECT_TRUE(hive.keyExists(mountPoint("{3}") + "\\_Autorun\\DefaultIcon"));
    EXPECT_TRUE(hive.keyExists(mountPoint("{3}") + "\\Shell\\AutoRun\\command"));
    EXPECT_EQ(hive.openKeyCount(), 0u);
}

TEST_F(RegistryCleanup, FailuresOnTheWayAreLoggedWithTheirCallAndCode)
{
    struct Case {
        const char *what;
        std::function<void(FileRegistry &)> prepare;
        std::string logged;
    };
    // A missing base key is logged as a failure, unlike a missing DefaultIcon key, which merely
    // means no match.
    const Case cases[] = {
        {"no base key", [](FileRegistry &) {}, "RegOpenKeyExA(HKEY_CURRENT_USER) failed: 0x2"},
        {"base key refused",
         [](FileRegistry &h) {
             h.createKey(kBase);
             h.deny(kBase, DenyMark::Open);
         },
         "RegOpenKeyExA(HKEY_CURRENT_USER) failed: 0x5"},
        {"icon key refused",
         [](FileRegistry &h) {
             // This icon would match if it could be read; the refusal ends the clean-up before any
             // deletion.
             addMountPoint(h, "{x}", std::string("E:\\start.exe,0"));
             h.deny(mountPoint("{x}") + "\\_Autorun\\DefaultIcon", DenyMark::Open);
         },
         "RegOpenKeyExA " + mountPoint("{x}") + "\\_Autorun\\DefaultIcon failed: 0x5"},
    };
    for (const Case &c : cases) {
        vltest::TempDir caseDir;
        FileRegistry caseHive(caseDir.file("hkcu.json"));
        RecordingRegistry caseRecording(caseHive);
        setDefaultRegistry(&caseRecording);
        c.prepare(caseHive);
        // Moved up for each case, since loggedFailure() expects exactly one line after this mark
        // and earlier cases have logged theirs.
        logLinesBefore = ActionLog::instance().lines().size();
        cleanupStartExeMountPoints();
        EXPECT_EQ(loggedFailure(), kFailure + c.logged) << c.what;
        EXPECT_TRUE(caseRecording.deleted.empty()) << c.what;
        EXPECT_EQ(caseHive.openKeyCount(), 0u) << c.what;
    }
}

namespace {

// The store over any file; the program's one uses settings.ini beside it.
class FileSettings : public Settings {
public:
    explicit FileSettings(const std::string &path) : Settings(QString::fromStdString(path)) {}
};

}  // namespace

// The main window's wiring: the clean-up runs when the setting says so.
TEST_F(RegistryCleanup, RunsOnlyWhenTheSettingIsOn)
{
    struct Case {
        const char *line;  // RegistryCleanup group content
        bool cleans;
    };
    // A missing entry counts as off, just like false.
    const Case cases[] = {{"CleanupStartExeKeysOnLaunch=false\n", false},
                          {"", false},
                          {"CleanupStartExeKeysOnLaunch=true\n", true}};
    for (const Case &c : cases) {
        vltest::TempDir caseDir;
        FileRegistry caseHive(caseDir.file("hkcu.json"));
        setDefaultRegistry(&caseHive);
        addMountPoint(caseHive, "{1}", std::string("E:\\start.exe,0"));
        // Taken after the mount point is added, so an identical file later shows that the clean-up
        // changed nothing.
        const std::string before = vltest::readFile(caseHive.hiveFile());

        // The case's line comes last and so falls into the RegistryCleanup group.
        vltest::writeFile(caseDir.file("settings.ini"),
                          std::string("[Database]\nConnectionString=DSN=x\n[RegistryCleanup]\n") + c.line);
        FileSettings settings(caseDir.file("settings.ini"));
        // Connected before readSettings(), which emits the signal; a later connection would miss
        // it.
        QObject::connect(&settings, &Settings::cleanupStartExeKeys, [](bool cleanup) {
            if (cleanup)
                cleanupStartExeMountPoints();
        });
        settings.readSettings();

        if (c.cleans)
            EXPECT_FALSE(caseHive.keyExists(mountPoint("{1}"))) << c.line;
        else
            EXPECT_EQ(vltest::readFile(caseHive.hiveFile()), before) << c.line;
        EXPECT_EQ(caseHive.openKeyCount(), 0u);
    }
}
