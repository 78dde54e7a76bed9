/*
 * Checks how the settings store reads an ini file, announces the values through signals, notes
 * changes and writes them back. Most tests put an ini text into a new file in a temporary
 * directory, let FileSettings read it with a SignalRecorder attached, and compare the recorded
 * calls, rendered as text, with an expected list. The texts mostly come from one full file with a
 * line replaced or a section appended, so that a case differs from a known reading in one place.
 * Tests of saving then change the store or leave out a typed key, call saveSettings, and look at
 * the result through a plain QSettings, as raw bytes or by a second reading. The token settings
 * and the action log are shared by the whole process, so the former are reset around readings and
 * the latter is compared by its length.
 */
#include "services/action_log.h"
#include "services/exceptions.h"
#include "services/raw_print_codec.h"
#include "services/settings.h"
#include "services/tests/file_settings.h"
#include "services/tests/signal_recorder.h"
#include "testing/temp_dir.h"
#include "token/token_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTextCodec>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using servicestest::SignalRecorder;
using Calls = std::vector<std::string>;

namespace {

// Every key present, none at its default, all keys unique across sections.
const char kFullIni[] = R"([General]
RecentlyUsedBsFiles=/bs/one.xml, /bs/two.xml
RecentlyUsedRootCerts=/certs/root.cer
RecentlyUsedCaCerts=@Invalid()
RecentlyUsedCrls=/crl/a.crl, /crl/b.crl
RecentlyUsedFirmwares=/fw/x.bin
LastTimeUsedFirmwaresForUpdate=/fw/u1.bin, /fw/u2.bin
LastTimeUsedFirmwaresForInit=/fw/i1.bin
LastTimeUsedCrls=/crl/last.crl
LastTimeUsedBusinessSystemFileName=/bs/last.xml

[ProfileSettings]
ProfilesCountByDefault=3

[Database]
ConnectionString="DRIVER={ODBC Driver 17 for SQL Server};SERVER=db01,1433;UID=ws;PWD=s3cr;t"
ConnectOptions="SQL_ATTR_LOGIN_TIMEOUT=5;SQL_ATTR_CONNECTION_TIMEOUT=7"

[Printer]
Name=Envelopes
CorrectionSize=-12
CurrentPrintedCount=250
EnablePrintingCorrection=true
PrintedEnvelopesPerCorrection=40
RawEncoding=Windows-1251
RawPrint=false

[Token]
ResetAllDrivesTimeout=240
ResetDriveTimeout=45
ManualReconnect=true
MaxUnusedDevices=300

[KeyPairParameters]
AdminKeyPairParamset=A
UserKeyPairParamset=C

[Certificate]
WarnDays=14

[RegistryCleanup]
CleanupStartExeKeysOnLaunch=true
)";

// Must stay equal to the value inside the quotes of kFullIni, since expected calls and raw file
// lines are built from it. The quotes are needed in the file: for QSettings an unquoted semicolon
// ends the value and an unquoted comma splits it into a list.
const char kConnectionString[] = "DRIVER={ODBC Driver 17 for SQL Server};SERVER=db01,1433;UID=ws;PWD=s3cr;t";

// The order is part of what is tested and differs from the order of the file. Later code depends
// on positions: the save round trip replaces entries by index, and the error cases count the ten
// calls, profilesCount being the tenth, that come before the connection string. An entry put in
// the middle shifts all of these. The @Invalid() of RecentlyUsedCaCerts shows here as an empty
// list for category 2.
const Calls kFullIniCalls = {
    "lastFirmwaresForUpdate([/fw/u1.bin|/fw/u2.bin])",
    "lastFirmwaresForInit([/fw/i1.bin])",
    "lastCrls([/crl/last.crl])",
    "lastBusinessSystemFileName(/bs/last.xml)",
    "recentlyUsedFiles(0, [/bs/one.xml|/bs/two.xml])",
    "recentlyUsedFiles(1, [/certs/root.cer])",
    "recentlyUsedFiles(2, [])",
    "recentlyUsedFiles(3, [/crl/a.crl|/crl/b.crl])",
    "recentlyUsedFiles(4, [/fw/x.bin])",
    "profilesCount(3)",
    "setDbConnectionString(" + std::string(kConnectionString) +
        ", SQL_ATTR_LOGIN_TIMEOUT=5;SQL_ATTR_CONNECTION_TIMEOUT=7)",
    "printerName(Envelopes)",
    "printerSettings(true, 250, 40, -12)",
    "printInRawMode(false)",
    "rawPrintEncoding(Windows-1251)",
    "maxUnusedDevices(300)",
    "resetAllDrivesTimeout(240)",
    "resetDriveTimeout(45)",
    "resetTokensManual(true)",
    "setParamsetForAdminKeyPair(A)",
    "setParamsetForUserKeyPair(C)",
    "warningPeriodDays(14)",
    "cleanupStartExeKeys(true)",
    "readSettingsFinished()",
};

// kFullIni with the line of `key` replaced (or removed when line is empty).
std::string withLine(const std::string &key, const std::string &line)
{
    // The text passes through QString as UTF-8, so bytes that are not UTF-8 would not survive
    // here. Cases that need such bytes replace text in a std::string instead.
    QString ini = QString::fromUtf8(kFullIni);
    // The caret with MultilineOption ties the key to the start of a line: "Name" finds
    // "Name=Envelopes" but not the end of "LastTimeUsedBusinessSystemFileName=". The dot stops at
    // the line end, so exactly one line with its newline is taken.
    QRegularExpression keyLine("^" + QRegularExpression::escape(QString::fromStdString(key)) + "=.*\\n",
                               QRegularExpression::MultilineOption);
    // Without this check a misspelt key would leave the text as it was, and the case would quietly
    // run on the full file.
    EXPECT_TRUE(ini.contains(keyLine)) << key;
    // The pattern has no capture groups, so a backslash in the new line is inserted as it stands
    // and not taken as a back-reference. The case with a key beginning with a backslash needs
    // this.
    ini.replace(keyLine, line.empty() ? QString() : QString::fromStdString(line) + "\n");
    return ini.toStdString();
}

// The section may repeat a header the full file already has, as the CaHost rows do with
// [Certificate]; the keys under both headers then belong to one group.
std::string withSection(const std::string &section)
{
    return std::string(kFullIni) + "\n" + section;
}

// Googletest builds a new fixture object for each test, so every test starts with its own
// directory and generation 0. The helpers that touch a file all go through path() and so mean the
// file of the current generation; after nextFile() the earlier one is out of their reach, though a
// store built on it still holds its name.
class SettingsFile : public ::testing::Test {
protected:
    // QSettings caches what it parsed per path and may miss a rewrite of
    // the same size within the same moment, so every read takes a new file.
    std::string path() const { return dir.file("settings" + std::to_string(generation) + ".ini"); }
    // Only the name changes; no file exists under it until write() is called. The missing-file
    // case depends on that.
    void nextFile() { ++generation; }
    void write(const std::string &content) { vltest::writeFile(path(), content); }
    // Gives the raw bytes, for checks that a parsed view would hide: quoting, the mere presence of
    // a key, bytes that are not UTF-8.
    std::string content() const { return vltest::readFile(path()); }

    // Reads `content` into a fresh store, recording its signals.
    FileSettings &read(const std::string &ini)
    {
        // When a caller passes content(), that string was already taken from the current file
        // before this line moves on, so read(content()) copies the file to a new name and reads it
        // there.
        nextFile();
        write(ini);
        store = std::make_unique<FileSettings>(path());
        // The recorder has to be attached between construction and readSettings(), or the first
        // signals would be missed. Both objects are already in place if the reading throws, so a
        // test can catch the exception and go on with the fixture.
        recorder = std::make_unique<SignalRecorder>(store.get());
        store->readSettings();
        // The reference is to the object in `store` and ends with the next read(). Tests that read
        // twice therefore go on through `store`.
        return *store;
    }

    // What a plain QSettings finds in the file now.
    QVariant inFile(const QString &key) const
    {
        // A new QSettings for each question, with the codec set before the first value is asked
        // for; without it the UTF-8 text of the file would not be decoded as such.
        QSettings file(QString::fromStdString(path()), QSettings::IniFormat);
        file.setIniCodec("UTF-8");
        return file.value(key);
    }

    // Declared first and so destroyed last, after the store and the recorder that work on a file
    // in it.
    vltest::TempDir dir;
    int generation = 0;
    std::unique_ptr<FileSettings> store;
    // Declared after the store it was given, so it is destroyed before it.
    std::unique_ptr<SignalRecorder> recorder;
};

TEST(SettingsSignals, AreDeclaredWithTheirArgumentsAndCanBeQueued)
{
    // In order of declaration, because moc numbers the signals that way. The argument types stand
    // as they are spelt in the class: moc records size_t and int16_t by name and not as the types
    // behind them.
    const std::vector<const char *> expected = {
        "setDbConnectionString(QString,QString)",
        "recentlyUsedFiles(RecentlyUsedFilesCategory,QStringList)",
        "lastFirmwaresForUpdate(QStringList)",
        "lastFirmwaresForInit(QStringList)",
        "lastBusinessSystemFileName(QString)",
        "lastCrls(QStringList)",
        "printerName(QString)",
        "rawPrintEncoding(QString)",
        "printInRawMode(bool)",
        "printerSettings(bool,int,int,int16_t)",
        "resetDriveTimeout(size_t)",
        "resetAllDrivesTimeout(size_t)",
        "maxUnusedDevices(size_t)",
        "readSettingsFinished()",
        "setParamsetForAdminKeyPair(QString)",
        "setParamsetForUserKeyPair(QString)",
        "warningPeriodDays(int)",
        "profilesCount(int)",
        "resetTokensManual(bool)",
        "cleanupStartExeKeys(bool)",
    };
    vltest::TempDir dir;
    FileSettings store(dir.file("settings.ini"));
    const QMetaObject *meta = store.metaObject();
    std::vector<std::string> declared;
    // Counting from methodOffset() leaves out what QObject itself declares, such as destroyed and
    // objectNameChanged.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Signal)
            continue;
        declared.push_back(method.methodSignature().toStdString());
        // A spy accepts only argument types that can travel queued.
        QSignalSpy spy(&store, ("2" + method.methodSignature()).constData());
        // The spy was given the string form that the SIGNAL() macro makes, which is the signature
        // with a 2 in front.
        EXPECT_TRUE(spy.isValid()) << declared.back();
    }
    // Compared as one list, so a signal that is added, renamed, moved or given another argument
    // type fails here. The expected names become std::string first, so that texts are compared and
    // not pointers.
    EXPECT_EQ(declared, std::vector<std::string>(expected.begin(), expected.end()));
}

TEST(SettingsInstance, IsOneStoreOverSettingsIniBesideTheProgram)
{
    // QCoreApplication keeps references to argc and argv for as long as it lives, hence the static
    // storage. The application is made before the store is first asked for, because
    // applicationDirPath() needs an application object.
    static int argc = 1;
    static char name[] = "settings_test";
    static char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    Settings &settings = Settings::instance();
    EXPECT_EQ(&Settings::instance(), &settings);
    EXPECT_EQ(settings.fileName(), QCoreApplication::applicationDirPath() + "/settings.ini");
}

TEST_F(SettingsFile, FullFileBroadcastsEveryValueInOrder)
{
    auto &settings = read(kFullIni);
    EXPECT_EQ(recorder->calls(), kFullIniCalls);
    // Every typed key is present and converts, so no default had to stand in and there is nothing
    // to write back.
    EXPECT_FALSE(settings.isChanged());
    EXPECT_TRUE(settings.skipList().empty());
}

TEST_F(SettingsFile, MinimalFileBroadcastsDefaultsAndTheFirstSaveWritesThem)
{
    // The connection string is the one entry a file cannot do without, as the error cases show;
    // everything else here comes from defaults.
    auto &settings = read("[Database]\nConnectionString=DSN=ws\n");
    const Calls expected = {
        "lastFirmwaresForUpdate([])",
        "lastFirmwaresForInit([])",
        "lastCrls([])",
        "lastBusinessSystemFileName()",
        "recentlyUsedFiles(0, [])",
        "recentlyUsedFiles(1, [])",
        "recentlyUsedFiles(2, [])",
        "recentlyUsedFiles(3, [])",
        "recentlyUsedFiles(4, [])",
        "profilesCount(5)",
        "setDbConnectionString(DSN=ws, )",
        "printerName()",
        "printerSettings(false, 0, 100, 10)",
        "printInRawMode(true)",
        "rawPrintEncoding(IBM866)",
        "maxUnusedDevices(500)",
        "resetAllDrivesTimeout(180)",
        "resetDriveTimeout(60)",
        "resetTokensManual(false)",
        "setParamsetForAdminKeyPair(B)",
        "setParamsetForUserKeyPair(B)",
        "warningPeriodDays(30)",
        "cleanupStartExeKeys(false)",
        "readSettingsFinished()",
    };
    EXPECT_EQ(recorder->calls(), expected);
    // Defaults that stood in for missing typed keys count as changes. This is an ASSERT because a
    // store that is not changed writes nothing, and the checks of the file below would mean
    // little.
    ASSERT_TRUE(settings.isChanged());

    settings.saveSettings();
    EXPECT_FALSE(settings.isChanged());
    const std::vector<std::pair<const char *, QVariant>> written = {
        {"ProfileSettings/ProfilesCountByDefault", 5},
        {"Printer/RawPrint", true},
        {"Printer/RawEncoding", "IBM866"},
        {"Printer/Name", ""},
        {"Printer/EnablePrintingCorrection", false},
        {"Printer/PrintedEnvelopesPerCorrection", 100},
        {"Printer/CorrectionSize", 10},
        {"Printer/CurrentPrintedCount", 0},
        {"Certificate/WarnDays", 30},
        {"CertificateSkipList/List/size", 0},
        {"Token/ResetDriveTimeout", 60},
        {"Token/ResetAllDrivesTimeout", 180},
        {"Token/MaxUnusedDevices", 500},
        {"Token/ManualReconnect", false},
        {"KeyPairParameters/AdminKeyPairParamset", "B"},
        {"KeyPairParameters/UserKeyPairParamset", "B"},
        {"RegistryCleanup/CleanupStartExeKeysOnLaunch", false},
        {"LastTimeUsedBusinessSystemFileName", ""},
        {"Database/ConnectionString", "DSN=ws"},
    };
    // Both sides are compared as text, since an ini file holds no types: the number 5 is found
    // again as the string "5".
    for (const auto &[key, value] : written)
        EXPECT_EQ(inFile(key).toString(), value.toString()) << key;
    for (const char *key : {"RecentlyUsedBsFiles", "RecentlyUsedRootCerts", "RecentlyUsedCaCerts",
                            "RecentlyUsedCrls", "RecentlyUsedFirmwares", "LastTimeUsedFirmwaresForInit",
                            "LastTimeUsedFirmwaresForUpdate", "LastTimeUsedCrls"}) {
        // An empty list and a missing key look the same through QSettings, so the raw text has to
        // show that the key was really written.
        EXPECT_TRUE(QString::fromStdString(content()).contains(QString(key) + "=")) << key;
        EXPECT_TRUE(inFile(key).toStringList().isEmpty()) << key;
    }
    // An absent ConnectOptions is handed out as an empty string but not added to the file, unlike
    // the typed keys.
    EXPECT_FALSE(QString::fromStdString(content()).contains("ConnectOptions"));
}

// A row swaps one line of the full file and names the call that must come out for it. `changed` is
// true where a typed key is missing or its value is refused, so that a default stands in; a value
// that is used leaves the store as it was.
struct TypedValueCase {
    const char *key;
    const char *line;  // replaces the key's line of the full file; empty: removed
    // The complete call. The part before the first bracket is the name of the signal, by which the
    // test picks it out of the recording.
    const char *expectedCall;
    bool changed;
};

TEST_F(SettingsFile, ElevationLauncherIsReadButNeverWritten)
{
    // The launcher has no signal and is asked for directly. When it is missing it reads as an
    // empty string and, unlike a typed key, does not mark the store.
    EXPECT_EQ(read(kFullIni).deviceServiceLauncher(), QString());
    EXPECT_FALSE(store->isChanged());

    FileSettings &settings = read(withSection("[DeviceService]\nElevationLauncher= pkexec \n"));
    EXPECT_EQ(settings.deviceServiceLauncher(), "pkexec");
    EXPECT_FALSE(settings.isChanged());
    // The full file says 3, so 7 is a real change; without one the save would not touch the file
    // and the next check would prove nothing.
    settings.setProfilesCount(7);
    settings.saveSettings();
    EXPECT_EQ(inFile("DeviceService/ElevationLauncher").toString(), "pkexec");  // kept by a save
}

TEST_F(SettingsFile, TypedValuesFallBackToTheirDefaultsAndMarkTheStore)
{
    // A negative number is fine for WarnDays, but 2.5 or an empty text is no integer.
    // CorrectionSize=70000 converts and is then cut to 16 bits, 70000 - 65536 = 4464, without
    // marking the store. For the time-outs 2147483 s is 2147483000 ms and still fits an int, while
    // 2147484 s does not. 4294968 s would be 4294968000 ms, which wraps to a harmless looking 704
    // in 32 bits, so it has to be refused before any such multiplication.
    const TypedValueCase cases[] = {
        {"MaxUnusedDevices", "MaxUnusedDevices=abc", "maxUnusedDevices(500)", true},
        {"MaxUnusedDevices", "", "maxUnusedDevices(500)", true},
        {"ProfilesCountByDefault", "ProfilesCountByDefault=2.5", "profilesCount(5)", true},
        {"WarnDays", "WarnDays=", "warningPeriodDays(30)", true},
        {"WarnDays", "WarnDays=-3", "warningPeriodDays(-3)", false},
        {"CorrectionSize", "CorrectionSize=70000", "printerSettings(true, 250, 40, 4464)", false},
        {"CurrentPrintedCount", "CurrentPrintedCount=x", "printerSettings(true, 0, 40, -12)", true},
        {"EnablePrintingCorrection", "", "printerSettings(false, 250, 40, -12)", true},
        // Time-outs become millisecond timers: out of 1 .. INT_MAX / 1000 s
        // they fall back like values that do not convert.
        {"ResetDriveTimeout", "ResetDriveTimeout=0", "resetDriveTimeout(60)", true},
        {"ResetDriveTimeout", "ResetDriveTimeout=-5", "resetDriveTimeout(60)", true},
        {"ResetDriveTimeout", "ResetDriveTimeout=2147484", "resetDriveTimeout(60)", true},
        {"ResetDriveTimeout", "ResetDriveTimeout=2147483", "resetDriveTimeout(2147483)", false},
        {"ResetAllDrivesTimeout", "ResetAllDrivesTimeout=4294968", "resetAllDrivesTimeout(180)", true},
        {"ResetAllDrivesTimeout", "ResetAllDrivesTimeout=1", "resetAllDrivesTimeout(1)", false},
        // Bools: false only for empty, "0" and "false" in any case.
        {"RawPrint", "RawPrint=FALSE", "printInRawMode(false)", false},
        {"RawPrint", "RawPrint=0", "printInRawMode(false)", false},
        {"RawPrint", "RawPrint=", "printInRawMode(false)", false},
        {"RawPrint", "RawPrint=no", "printInRawMode(true)", false},
        {"RawPrint", "", "printInRawMode(true)", true},
        {"ManualReconnect", "ManualReconnect=1", "resetTokensManual(true)", false},
        // Strings: present means used, even when empty.
        {"RawEncoding", "RawEncoding=", "rawPrintEncoding()", false},
        {"RawEncoding", "", "rawPrintEncoding(IBM866)", true},
        {"AdminKeyPairParamset", "", "setParamsetForAdminKeyPair(B)", true},
        {"UserKeyPairParamset", "UserKeyPairParamset=A", "setParamsetForUserKeyPair(A)", false},
        // Untyped keys never mark the store.
        {"Name", "", "printerName()", false},
        {"LastTimeUsedCrls", "", "lastCrls([])", false},
        {"LastTimeUsedBusinessSystemFileName", "", "lastBusinessSystemFileName()", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " / " + c.line);
        auto &settings = read(withLine(c.key, c.line));
        const std::string name = std::string(c.expectedCall).substr(0, std::string(c.expectedCall).find('('));
        // Comparing with a list of one also catches a signal sent twice, once with the bad value
        // and once with the default.
        EXPECT_EQ(recorder->callsOf(name), Calls{c.expectedCall});
        // A fallback replaces an argument; it neither drops a signal nor adds one.
        EXPECT_EQ(recorder->calls().size(), kFullIniCalls.size());
        EXPECT_EQ(settings.isChanged(), c.changed);
    }
}

TEST_F(SettingsFile, QuotedValuesKeepSemicolonsCommasAndCyrillic)
{
    const struct {
        const char *key;
        const char *line;
        // Any part of a recorded call. The ConnectOptions row gives only the end of
        // setDbConnectionString, whose first argument is the long connection string, which is why
        // the calls are searched and not compared.
        const char *expectedCall;
    } cases[] = {
        {"ConnectOptions", "ConnectOptions=\"a=1;b=2,3\"", "a=1;b=2,3)"},
        {"Name", "Name=\"Принтер; конверты, 2\"", "printerName(Принтер; конверты, 2)"},
        {"Name", "Name=Принтер конвертов", "printerName(Принтер конвертов)"},
        {"LastTimeUsedBusinessSystemFileName", "LastTimeUsedBusinessSystemFileName=\"/a,b;c/системы.xml\"",
         "lastBusinessSystemFileName(/a,b;c/системы.xml)"},
        {"LastTimeUsedCrls", "LastTimeUsedCrls=\"/a,b.crl\", \"/c;d.crl\"", "lastCrls([/a,b.crl|/c;d.crl])"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        read(withLine(c.key, c.line));
        bool found = false;
        for (const auto &call : recorder->calls())
            found = found || call.find(c.expectedCall) != std::string::npos;
        EXPECT_TRUE(found) << c.expectedCall;
    }
}

TEST_F(SettingsFile, ErrorsStopReadingWithTheirTexts)
{
    const struct {
        const char *name;
        std::string ini;  // empty: no file
        const char *text;
        // The connection string is looked up only after the four last-used values, the five recent
        // lists and the profiles count have gone out: 4 + 5 + 1 = 10. A malformed header or key is
        // refused before the first signal, so a receiver sees nothing of such a file. In the
        // messages a backslash of a key shows as a slash, which is how QSettings separates groups.
        size_t signalsBefore;
    } cases[] = {
        {"missing file", "", "Для работы программы необходим файл конфигурации settings.ini", 0},
        {"empty connection string", withLine("ConnectionString", "ConnectionString="),
         "Добавьте в файл конфигурации строку подключения к базе данных", 10},
        {"no connection string", withLine("ConnectionString", ""),
         "Добавьте в файл конфигурации строку подключения к базе данных", 10},
        {"no database group", "[Printer]\nName=x\n", "Добавьте в файл конфигурации строку подключения к базе данных",
         10},
        // Keys no lookup reaches, which a save would move into [General].
        {"a header beginning with a slash", withSection("[/DeviceService]\nElevationLauncher=pkexec\n"),
         "Неверный заголовок раздела или имя ключа /DeviceService/ElevationLauncher в файле конфигурации settings.ini",
         0},
        {"an empty header", withSection("[]\nRecentlyUsedBsFiles=/bs/x.xml\n"),
         "Неверный заголовок раздела или имя ключа /RecentlyUsedBsFiles в файле конфигурации settings.ini", 0},
        {"a key beginning with a backslash", withLine("LastTimeUsedCrls", "\\LastTimeUsedCrls=/crl/x.crl"),
         "Неверный заголовок раздела или имя ключа /LastTimeUsedCrls в файле конфигурации settings.ini", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        nextFile();
        if (!c.ini.empty())
            write(c.ini);
        // A store of its own and not read(), because read() always writes a file and the first
        // case must have none.
        FileSettings settings(path());
        SignalRecorder recorded(&settings);
        try {
            settings.readSettings();
            ADD_FAILURE() << "no exception";
        } catch (const SettingsException &e) {
            EXPECT_STREQ(e.what(), c.text);
        }
        // Has to stop the test on a mismatch, since back() below needs at least one recorded call.
        ASSERT_EQ(recorded.calls().size(), c.signalsBefore);
        if (c.signalsBefore > 0) {
            // rfind with position 0 can match only at the very start, so this asks whether the
            // last call begins with the name.
            EXPECT_EQ(recorded.calls().back().rfind("profilesCount(", 0), 0u);
        }
    }
}

TEST_F(SettingsFile, AReceiverExceptionEndsTheReading)
{
    write(withLine("RawEncoding", "RawEncoding=KOI9-X"));
    FileSettings settings(path());
    // Connected before the codec receiver on purpose. Qt calls receivers in the order of their
    // connection, so the recorder has noted the call by the time the second one throws.
    SignalRecorder recorded(&settings);
    QTextCodec *codec = nullptr;
    // rawPrintCodecFor throws for a name it does not know. The connection is direct, so the
    // exception leaves through the emitting line and reaches the caller of readSettings().
    QObject::connect(&settings, &Settings::rawPrintEncoding,
                     [&](const QString &name) { codec = rawPrintCodecFor(name, codec); });
    try {
        settings.readSettings();
        ADD_FAILURE() << "no exception";
    } catch (const SettingsException &e) {
        EXPECT_STREQ(e.what(), "Неизвестная кодировка принтера в settings.ini\n"
                               "Используйте: IBM866, Windows-1251, UTF-8, UTF-16");
    }
    EXPECT_EQ(recorded.calls().back(), "rawPrintEncoding(KOI9-X)");
    // readSettingsFinished stands for a complete reading; one broken off by a receiver must not
    // announce it.
    EXPECT_TRUE(recorded.callsOf("readSettingsFinished").empty());
}

TEST_F(SettingsFile, TokenSettingsAreHandedToTheTokenCodeAndNeverWritten)
{
    // A refused value must leave the token code with its defaults: with the seven digits 1234567
    // or with 1234567a the pins are still 12345678 and 87654321 after the exception. The full file
    // names neither the pins nor the host, so each row adds just its own lines.
    const struct {
        const char *name;
        const char *tokenLines;        // after MaxUnusedDevices
        const char *certificateLines;  // after WarnDays
        const char *userPin;
        const char *adminPin;
        const char *caHost;
        const char *error;  // the exception text, or null
    } cases[] = {
        {"none given", "", "", "12345678", "87654321", "", nullptr},
        {"both pins", "DefaultUserPin=00000001\nDefaultAdminPin=99999999\n", "", "00000001", "99999999", "",
         nullptr},
        {"ca host", "", "CaHost=ca.bank.example\n", "12345678", "87654321", "ca.bank.example", nullptr},
        {"short pin", "DefaultUserPin=1234567\n", "", "12345678", "87654321", "",
         "Неверное значение Token/DefaultUserPin в файле конфигурации settings.ini"},
        {"pin with letters", "DefaultAdminPin=1234567a\n", "", "12345678", "87654321", "",
         "Неверное значение Token/DefaultAdminPin в файле конфигурации settings.ini"},
        {"host with a path", "", "CaHost=ca.bank.example/x\n", "12345678", "87654321", "",
         "Неверное значение Certificate/CaHost в файле конфигурации settings.ini"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The token settings outlive the store, so a pin taken over in one case would otherwise
        // still be there in the next. The reset after the loop does the same for later tests.
        tokensettings::reset();
        // Putting the lines right behind a key of the group makes them land in [Token] without a
        // second header; the certificate lines follow WarnDays for the same reason.
        std::string ini = withLine("MaxUnusedDevices", "MaxUnusedDevices=300\n" + std::string(c.tokenLines));
        ini = QString::fromStdString(ini)
                  .replace("WarnDays=14\n", "WarnDays=14\n" + QString(c.certificateLines))
                  .toStdString();
        try {
            read(ini);
            // Reached only when the reading went through, which is right just for the rows without
            // an error text.
            EXPECT_EQ(c.error, nullptr) << "no exception";
        } catch (const SettingsException &e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.error);
        }
        EXPECT_EQ(tokensettings::defaultUserPin(), c.userPin);
        EXPECT_EQ(tokensettings::defaultAdminPin(), c.adminPin);
        EXPECT_EQ(tokensettings::value(tokensettings::Key::CaHost), c.caHost);
        if (c.error)
            continue;
        // 3 becomes 1, so the save really writes the file.
        store->setProfilesCount(1);
        store->saveSettings();
        for (const auto &entry : tokensettings::kEntries) {
            const std::string path = entry.path;
            // The part behind the slash is looked for at the start of a line: for
            // Token/DefaultUserPin that is a newline followed by "DefaultUserPin=". The result
            // tells whether this case gave the key.
            const bool given = ini.find("\n" + path.substr(path.find('/') + 1) + "=") != std::string::npos;
            // Kept as written when given, never added when not.
            EXPECT_EQ(inFile(entry.path).isValid(), given) << path;
            if (given) {
                EXPECT_EQ(inFile(entry.path).toString().toStdString(), tokensettings::value(entry.key)) << path;
            }
        }
    }
    tokensettings::reset();
}

TEST(RawPrintCodec, ResolvesTheSuggestedNamesAndKeepsTheCodecForAnEmptyName)
{
    // The codec in use before the call. An empty name gives it back, as the last row shows, while
    // an unknown name throws and does not quietly keep it.
    QTextCodec *current = QTextCodec::codecForName("UTF-8");
    const struct {
        const char *name;
        const char *codec;
    } cases[] = {
        {"IBM866", "IBM866"}, {"Windows-1251", "windows-1251"}, {"UTF-8", "UTF-8"}, {"UTF-16", "UTF-16"},
        {"", "UTF-8"},
    };
    for (const auto &c : cases) {
        QTextCodec *codec = rawPrintCodecFor(c.name, current);
        ASSERT_NE(codec, nullptr) << c.name;
        // name() is Qt's own spelling, so "Windows-1251" comes back as "windows-1251".
        EXPECT_EQ(codec->name().toStdString(), c.codec) << c.name;
    }
    EXPECT_THROW(rawPrintCodecFor("no-such-codec", current), SettingsException);
}

TEST_F(SettingsFile, RecentlyUsedListsKeepTenPathsOldestFirst)
{
    // Both ends are included: paths(2, 10) has nine entries, and with one path appended it makes
    // ten.
    auto paths = [](int from, int to) {
        QStringList list;
        for (int i = from; i <= to; ++i)
            list << QString("/f/%1.xml").arg(i);
        return list;
    };
    // A path that differs only in case counts as already listed; it is not added, not moved to the
    // end, and no signal goes out. At ten entries the oldest makes room: 1..10 and a new path give
    // 2..10 and the new one. A longer list from the file is not cut down to ten but loses one
    // entry for each added: 1..12 becomes 2..12 and the new path, twelve again.
    const struct {
        const char *name;
        QStringList initial;
        QString added;
        QStringList expected;  // empty: nothing happens
    } cases[] = {
        {"first path", {}, "/f/new.xml", {"/f/new.xml"}},
        {"same path in other case", paths(1, 3), "/F/2.XML", {}},
        {"eleventh path", paths(1, 10), "/f/new.xml", paths(2, 10) << "/f/new.xml"},
        {"longer list from the file", paths(1, 12), "/f/new.xml", paths(2, 12) << "/f/new.xml"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        nextFile();
        write(kFullIni);
        if (!c.initial.isEmpty()) {
            // A list as an earlier save wrote it.
            QSettings prepared(QString::fromStdString(path()), QSettings::IniFormat);
            // QSettings writes its pending values when it is destroyed, so the block must end
            // before content() is called below.
            prepared.setValue("RecentlyUsedCaCerts", c.initial);
        }
        read(content());
        ASSERT_FALSE(store->isChanged());
        // Created after the reading, so it counts only what addRecentlyUsedFile sends.
        QSignalSpy spy(store.get(), &Settings::recentlyUsedFiles);
        store->addRecentlyUsedFile(RecentCaCerts, c.added);
        if (c.expected.isEmpty()) {
            EXPECT_EQ(spy.count(), 0);
            EXPECT_FALSE(store->isChanged());
            continue;
        }
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).value<RecentlyUsedFilesCategory>(), RecentCaCerts);
        EXPECT_EQ(spy.at(0).at(1).toStringList(), c.expected);
        EXPECT_TRUE(store->isChanged());
        store->saveSettings();
        EXPECT_EQ(inFile("RecentlyUsedCaCerts").toStringList(), c.expected);
    }
}

TEST_F(SettingsFile, SkipListReadingKeepsTheFirstOfEachThumbprint)
{
    // Of the four elements the second is dropped for its empty thumbprint and the third as a
    // repeat of the first. The fourth stays, because thumbprints are compared with their case:
    // aa11 is not AA11.
    auto &settings = read(withSection("[CertificateSkipList]\n"
                                      "List\\size=4\n"
                                      "List\\1\\Thumbprint=AA11\nList\\1\\Comment=first\n"
                                      "List\\2\\Thumbprint=\nList\\2\\Comment=no thumbprint\n"
                                      "List\\3\\Thumbprint=AA11\nList\\3\\Comment=second\n"
                                      "List\\4\\Thumbprint=aa11\nList\\4\\Comment=other case\n"));
    ASSERT_EQ(settings.skipList().size(), 2u);
    EXPECT_EQ(settings.skipList()[0].thumbprint, "AA11");
    EXPECT_EQ(settings.skipList()[0].comment, "first");
    EXPECT_EQ(settings.skipList()[1].thumbprint, "aa11");
    // Every typed key is present, so it is the dropped elements that mark the store; the list in
    // memory no longer matches the file.
    EXPECT_TRUE(settings.isChanged());
    EXPECT_EQ(settings.findInSkipList("aa11"), settings.skipList().begin() + 1);
    EXPECT_EQ(settings.findInSkipList("Aa11"), settings.skipList().end());
}

// The size key is taken from the file as it stands; only the elements the file
// holds are read (a size of 2147483647 once kept start-up busy for minutes).
TEST_F(SettingsFile, SkipListReadsOnlyTheElementsTheFileHolds)
{
    const struct {
        const char *name;
        const char *section;
        // In the order of the element numbers. The row with gaps has 10, 2 and 5 in the text and
        // must give 2, 5, 10; sorted as strings, 10 would come first. An element named x has no
        // number and is passed over. A size that is negative or no number counts as an empty list,
        // even if elements are there.
        std::vector<QString> thumbprints;
    } cases[] = {
        {"largest size, no element", "List\\size=2147483647\n", {}},
        {"largest size, one element", "List\\size=2147483647\nList\\1\\Thumbprint=AB\n", {"AB"}},
        {"gaps keep the file's order", "List\\size=12\nList\\10\\Thumbprint=C\nList\\2\\Thumbprint=A\n"
                                       "List\\5\\Thumbprint=B\nList\\x\\Thumbprint=X\n",
         {"A", "B", "C"}},
        {"elements past the size are not read", "List\\size=1\nList\\1\\Thumbprint=A\nList\\2\\Thumbprint=B\n", {"A"}},
        {"negative size", "List\\size=-5\nList\\1\\Thumbprint=A\n", {}},
        {"size that is no number", "List\\size=many\nList\\1\\Thumbprint=A\n", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto &settings = read("[Database]\nConnectionString=x\n[CertificateSkipList]\n" + std::string(c.section));
        // From here to the end of the loop body this name hides the fixture's read().
        std::vector<QString> read;
        for (const auto &entry : settings.skipList())
            read.push_back(entry.thumbprint);
        EXPECT_EQ(read, c.thumbprints);
    }
}

TEST_F(SettingsFile, SkipListChangesAndTheirSave)
{
    auto &settings = read(kFullIni);
    settings.addToSkipList("T1", "one");
    settings.addToSkipList("T2", "two");
    settings.addToSkipList("T3", "three");
    settings.saveSettings();
    EXPECT_EQ(inFile("CertificateSkipList/List/size").toInt(), 3);

    // `settings` refers to the store that this call replaces, so everything below goes through
    // `store`. The new store has just read a complete file and starts unchanged.
    read(content());
    // The steps that change nothing come first: once the store is marked it stays so until a save,
    // and their check would then hold in any case. Adding T2 again keeps the old comment, and "t2"
    // does not remove T2.
    const struct {
        const char *name;
        std::function<void(Settings &)> change;
        bool changed;
    } steps[] = {
        {"add a listed thumbprint", [](Settings &s) { s.addToSkipList("T2", "new comment"); }, false},
        {"remove an absent thumbprint", [](Settings &s) { s.removeFromSkipList("t2"); }, false},
        {"remove one", [](Settings &s) { s.removeFromSkipList("T1"); }, true},
        {"remove another", [](Settings &s) { s.removeFromSkipList("T3"); }, true},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        const bool before = store->isChanged();
        step.change(*store);
        // The mark adds up over the steps, hence the earlier state on the right side.
        EXPECT_EQ(store->isChanged(), before || step.changed);
    }
    ASSERT_EQ(store->skipList().size(), 1u);
    EXPECT_EQ(store->skipList()[0].comment, "two");
    EXPECT_FALSE(store->isInSkipList("T1"));

    store->saveSettings();
    EXPECT_EQ(inFile("CertificateSkipList/List/size").toInt(), 1);
    // T2 was the second element and is now the first: a save numbers what is left from 1 without
    // gaps.
    EXPECT_EQ(inFile("CertificateSkipList/List/1/Thumbprint").toString(), "T2");
    // Written anew: no trace of the removed entries is left in the file.
    EXPECT_EQ(QString::fromStdString(content()).indexOf("T3"), -1);
}

TEST_F(SettingsFile, SettersMarkTheStoreOnlyForANewValue)
{
    // The same values are those of the full file. Case and order count here: /bs/LAST.xml is a new
    // value, and so are the same two firmwares the other way round. This is stricter than the
    // recent lists, where a path in other case is the same path.
    const struct {
        const char *name;
        std::function<void(Settings &)> sameValue;
        std::function<void(Settings &)> newValue;
    } setters[] = {
        {"business system", [](Settings &s) { s.setLastBusinessSystemFileName("/bs/last.xml"); },
         [](Settings &s) { s.setLastBusinessSystemFileName("/bs/LAST.xml"); }},
        {"crls", [](Settings &s) { s.setLastCrls({"/crl/last.crl"}); },
         [](Settings &s) { s.setLastCrls({"/crl/last.crl", "/crl/more.crl"}); }},
        {"firmwares for init", [](Settings &s) { s.setLastFirmwaresForInit({"/fw/i1.bin"}); },
         [](Settings &s) { s.setLastFirmwaresForInit({}); }},
        {"firmwares for update", [](Settings &s) { s.setLastFirmwaresForUpdate({"/fw/u1.bin", "/fw/u2.bin"}); },
         [](Settings &s) { s.setLastFirmwaresForUpdate({"/fw/u2.bin", "/fw/u1.bin"}); }},
        {"printer name", [](Settings &s) { s.setPrinterName("Envelopes"); },
         [](Settings &s) { s.setPrinterName("Other"); }},
        {"profiles count", [](Settings &s) { s.setProfilesCount(3); }, [](Settings &s) { s.setProfilesCount(4); }},
        {"printed count", [](Settings &s) { s.setCurrentPrintedCount(250); },
         [](Settings &s) { s.setCurrentPrintedCount(251); }},
    };
    for (const auto &setter : setters) {
        SCOPED_TRACE(setter.name);
        // Read again for each setter, because the mark left by the one before would hide a setter
        // that fails to set it.
        read(kFullIni);
        setter.sameValue(*store);
        EXPECT_FALSE(store->isChanged());
        const std::string before = content();
        store->saveSettings();
        EXPECT_EQ(content(), before);  // a clean store writes nothing
        setter.newValue(*store);
        EXPECT_TRUE(store->isChanged());
        EXPECT_EQ(recorder->calls().size(), kFullIniCalls.size());  // setters emit nothing
    }
}

TEST_F(SettingsFile, SaveRoundTripKeepsTheDatabaseGroupAsWritten)
{
    // Read as 4464 without marking the store. The second reading must give 4464 too, so a save may
    // not turn it into yet another number.
    auto &settings = read(withLine("CorrectionSize", "CorrectionSize=70000"));
    // Looked up in the raw bytes, with their quotes, since a parsed comparison would not notice a
    // changed way of quoting.
    const std::vector<std::string> databaseLines = {
        "ConnectionString=\"" + std::string(kConnectionString) + "\"\n",
        "ConnectOptions=\"SQL_ATTR_LOGIN_TIMEOUT=5;SQL_ATTR_CONNECTION_TIMEOUT=7\"\n",
    };
    settings.setLastBusinessSystemFileName("/bs/системы, новые.xml");
    settings.setLastCrls({"/crl/a;b.crl", "/crl/c,d.crl"});
    settings.setLastFirmwaresForInit({});
    settings.setPrinterName("Принтер");
    settings.setProfilesCount(1);
    settings.setCurrentPrintedCount(251);
    settings.addRecentlyUsedFile(RecentRootCerts, "/certs/new root.cer");
    settings.addToSkipList("BB22", "Комментарий");
    settings.saveSettings();
    EXPECT_FALSE(settings.isChanged());
    // QSettings orders the keys of a section itself; the lines stay as written.
    for (const auto &line : databaseLines)
        EXPECT_NE(content().find(line), std::string::npos) << line;

    read(content());
    // The indexes are positions in kFullIniCalls: 5 is category 1, the root certificates, and 12
    // is printerSettings. Entries not replaced here must come back as they were read first.
    Calls expected = kFullIniCalls;
    expected[1] = "lastFirmwaresForInit([])";
    expected[2] = "lastCrls([/crl/a;b.crl|/crl/c,d.crl])";
    expected[3] = "lastBusinessSystemFileName(/bs/системы, новые.xml)";
    expected[5] = "recentlyUsedFiles(1, [/certs/root.cer|/certs/new root.cer])";
    expected[9] = "profilesCount(1)";
    expected[11] = "printerName(Принтер)";
    expected[12] = "printerSettings(true, 251, 40, 4464)";
    EXPECT_EQ(recorder->calls(), expected);
    ASSERT_EQ(store->skipList().size(), 1u);
    EXPECT_EQ(store->skipList()[0].comment, "Комментарий");
}

// Everything one reading hands out: the signals, the skip list, the
// launcher and the token settings.
Calls wholeReading(const Settings &settings, const SignalRecorder &recorder)
{
    // Turned into text so that two readings can be compared with one ==. The token values are
    // taken from the process-wide settings at the moment of the call, so this has to run before
    // the next tokensettings::reset() or reading.
    Calls seen = recorder.calls();
    for (const SkipListEntry &entry : settings.skipList())
        seen.push_back("skip(" + entry.thumbprint.toStdString() + ", " + entry.comment.toStdString() + ")");
    seen.push_back("launcher(" + settings.deviceServiceLauncher().toStdString() + ")");
    for (const auto &entry : tokensettings::kEntries)
        seen.push_back(std::string(entry.path) + "(" + tokensettings::value(entry.key) + ")");
    return seen;
}

// A save writes back every value as it was read, each code point included,
// the values the program never changes (the database group, the token
// settings) as much as its own.
TEST_F(SettingsFile, ASaveWritesEveryValueBackAsItWasRead)
{
    // The row with escaped quotes joins raw strings with an ordinary one, because inside a raw
    // string a \xF0 would stay four characters and not become a byte.
    const struct {
        const char *name;
        std::string text;   // as the file holds it
        std::string value;  // as it reads; empty: as the file holds it
        bool plain;         // no blank, quote or control character
    } values[] = {
        {"outside the BMP", "\xF2\xB2\xB2\xB2", "", true},
        {"the first and the last beyond the BMP", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "", true},
        {"beside the surrogates", "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xEF\xBF\xBF", "", true},
        {"among other letters", "a\xF0\x9F\x98\x80\xD0\xB1\xF0\x9F\x98\x80z", "", true},
        {"quoted separators", "\"a;b,c=d \xF0\x9F\x98\x80\"", "a;b,c=d \xF0\x9F\x98\x80", false},
        {"escaped quotes and backslashes", R"("\"C:\\Program Files\\)" "\xF0\x9F\x98\x80" R"(\"")",
         "\"C:\\Program Files\\\xF0\x9F\x98\x80\"", false},
        {"blanks at the ends", "\" \xF0\x9F\x98\x80 \"", " \xF0\x9F\x98\x80 ", false},
        {"a control character", "\\t\xF0\x9F\x98\x80", "\t\xF0\x9F\x98\x80", false},
    };
    const struct {
        const char *key;
        const char *before;  // the lines appended before the key's; null: the key's line of the full file
        bool anyText;        // false: plain values only (the key refuses or trims the others)
    } keys[] = {
        {"RecentlyUsedBsFiles", nullptr, true},
        {"RecentlyUsedRootCerts", nullptr, true},
        {"RecentlyUsedCaCerts", nullptr, true},
        {"RecentlyUsedCrls", nullptr, true},
        {"RecentlyUsedFirmwares", nullptr, true},
        {"LastTimeUsedFirmwaresForUpdate", nullptr, true},
        {"LastTimeUsedFirmwaresForInit", nullptr, true},
        {"LastTimeUsedCrls", nullptr, true},
        {"LastTimeUsedBusinessSystemFileName", nullptr, true},
        {"ConnectionString", nullptr, true},
        {"ConnectOptions", nullptr, true},
        {"Name", nullptr, true},
        {"RawEncoding", nullptr, true},
        {"AdminKeyPairParamset", nullptr, true},
        {"UserKeyPairParamset", nullptr, true},
        {"ElevationLauncher", "[DeviceService]\n", false},  // read trimmed
        {"Thumbprint", "[CertificateSkipList]\nList\\size=1\nList\\1\\Comment=c\nList\\1\\", true},
        {"Comment", "[CertificateSkipList]\nList\\size=1\nList\\1\\Thumbprint=t\nList\\1\\", true},
        {"CaHost", "[Certificate]\n", false},
    };
    // Seventeen keys take all eight values and two take only the four plain ones, which makes 17 *
    // 8 + 2 * 4 = 144 files, each read, saved and read again. RawEncoding can take any text here
    // because only the recorder listens; no receiver looks up a codec.
    for (const auto &key : keys) {
        for (const auto &value : values) {
            if (!key.anyText && !value.plain)
                continue;
            SCOPED_TRACE(std::string(key.key) + ", " + value.name);
            const std::string line = key.key + ("=" + value.text);
            const std::string ini = key.before ? withSection(key.before + line + "\n") : withLine(key.key, line);
            tokensettings::reset();
            // A typed key missing: the store is changed, so the save writes the whole file.
            read(QString::fromStdString(ini).remove("RawPrint=false\n").toStdString());
            const Calls first = wholeReading(*store, *recorder);
            std::string all;
            for (const auto &call : first)
                all += call + "\n";
            const std::string expected = value.value.empty() ? value.text : value.value;
            // Guards the comparison at the end: a value lost in the first reading would be missing
            // from both readings, and they would still be equal.
            ASSERT_NE(all.find(expected), std::string::npos) << "the value was not read as meant:\n" << all;

            store->saveSettings();
            ASSERT_FALSE(store->isChanged());
            tokensettings::reset();
            try {
                read(content());
            } catch (const SettingsException &e) {
                ADD_FAILURE() << "the saved file does not read: " << e.what();
                // Goes on with the next pair, so one value that cannot be read back does not hide
                // the results of the others.
                continue;
            }
            // The whole reading is compared and not just the value in question, so damage to
            // another key shows as well.
            EXPECT_EQ(wholeReading(*store, *recorder), first);
        }
    }
    tokensettings::reset();
}

// An administrator's slips: a header without its bracket, a header that
// names a subgroup beside its group's keys, a line without '=', bytes that
// are not UTF-8 (a lone surrogate that carries one shows as '?' in the
// reading's text). The file reads as a save writes it: the save succeeds,
// keeps the bytes of every value, and the file reads back the same.
TEST_F(SettingsFile, SlipsInTheFileReadAsASaveWritesThem)
{
    // Works on bytes, unlike withLine(), so that text which is not UTF-8 reaches the file
    // untouched. Only the first place is replaced. If `from` is absent, replace() throws
    // std::out_of_range, and the case cannot go on with an unchanged file.
    const auto replaced = [](const std::string &from, const std::string &to) {
        std::string ini = kFullIni;
        const size_t at = ini.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return ini.replace(at, from.size(), to);
    };
    const std::string connectionLine = "ConnectionString=\"" + std::string(kConnectionString) + "\"\n";
    const struct {
        const char *name;
        std::string ini;
        // Each byte that does not belong to a UTF-8 sequence shows as one question mark, so three
        // such bytes give three. Some literals are split before the closing bracket because two
        // question marks and a bracket would form a trigraph.
        std::string read;   // in the whole reading
        // Stray bytes must not run together into a character. E8, 9F and 9F stand apart in the
        // source text, divided by a quote or a line continuation, but side by side they would be
        // one valid UTF-8 sequence. The saved line therefore has \- between them, and the next
        // reading still finds three single bytes.
        std::string saved;  // in the saved file
    } cases[] = {
        {"a header without its bracket", replaced("[Database]\n", "[Database\n"),
         "setDbConnectionString(" + std::string(kConnectionString) + ", ", connectionLine},
        {"a subgroup's header sorting before the keys of its group", withSection("[Certificate/Archive]\nNote=1\n"),
         "warningPeriodDays(14)", "WarnDays=14\n"},
        {"a header ending in a slash", withSection("[Certificate/\n"), "warningPeriodDays(14)", "WarnDays=14\n"},
        {"a header ending in a slash before the group's header without its bracket",
         replaced("[Certificate]\n", "[Certificate/\n[Certificate\nCaHost=ca.example\n"),
         "Certificate/CaHost(ca.example)", "CaHost=ca.example\n"},
        {"a subgroup of the printer", withSection("[Printer/A4]\nTray=1\n"), "printerSettings(true, 250, 40, -12)",
         "CorrectionSize=-12\n"},
        {"a line without '='", replaced("Name=Envelopes\n", "Envelopes\nName=Envelopes\n"), "printerName(Envelopes)",
         "Name=Envelopes\n"},
        {"a byte that is not UTF-8 in a value the program writes", replaced("Name=Envelopes\n", "Name=\xA2\n"), "printerName(?)",
         "Name=\xA2\n"},
        {"a byte that is not UTF-8 in the connection string",
         replaced(connectionLine, "ConnectionString=DSN=\xA2\n"), "setDbConnectionString(DSN=?, ",
         "ConnectionString=\"DSN=\xA2\"\n"},
        {"bytes that are not UTF-8 on both sides of a quote", replaced("Name=Envelopes\n", "Name=\xE8\"\x9F\x9F\"\n"),
         "printerName(???" ")", "Name=\xE8\x9F\\-\x9F\n"},
        {"bytes that are not UTF-8 on both sides of a line continuation",
         replaced("Name=Envelopes\n", "Name=\xE8\\\n\x9F\x9F\n"), "printerName(???" ")", "Name=\xE8\x9F\\-\x9F\n"},
        {"a lone surrogate given by an escape", replaced("Name=Envelopes\n", "Name=\\xd83d\n"), "printerName(??" ")",
         "Name=\xF0\x9F\n"},
        {"an escape between a lone high half and a byte that is not UTF-8",
         replaced(connectionLine, "ConnectionString=\\xd83d\\xd\xFF\n"), "setDbConnectionString(??\r?, ",
         "ConnectionString=\xF0\x9F\\r\xFF\n"},
        {"windows-1251 in a list of paths",
         replaced("/bs/one.xml", "/bs/\xCF\xF0\xE8.xml"),
         "recentlyUsedFiles(0, [/bs/???.xml|/bs/two.xml])", "RecentlyUsedBsFiles=/bs/\xCF\xF0\xE8.xml, /bs/two.xml\n"},
        {"sequences cut short, overlong or beyond U+10FFFF",
         replaced("Name=Envelopes\n", "Name=\xF0\x9F\x98 \xC0\xAF \xED\xB2\xA2 \xF4\x90\x80\x80z\n"),
         "printerName(??? ?? ??? ????z)", "Name=\xF0\x9F\x98 \xC0\xAF \xED\xB2\xA2 \xF4\x90\x80\x80z\n"},
        {"a byte-order mark before the file", "\xEF\xBB\xBF" + replaced("Name=Envelopes\n", "Name=\xA2\xF0\x9F\x98\x80\n"),
         "printerName(?\xF0\x9F\x98\x80)", "Name=\xA2\xF0\x9F\x98\x80\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tokensettings::reset();
        // A typed key missing: the store is changed, so the save writes the whole file.
        std::string ini = c.ini;
        ini.erase(ini.find("RawPrint=false\n"), std::strlen("RawPrint=false\n"));
        read(ini);
        const Calls first = wholeReading(*store, *recorder);
        std::string all;
        for (const auto &call : first)
            all += call + "\n";
        EXPECT_NE(all.find(c.read), std::string::npos) << "read instead:\n" << all;

        // The log belongs to the whole process and may hold lines of other tests, so only its
        // growth tells whether this save failed.
        const int logged = ActionLog::instance().lines().size();
        store->saveSettings();
        EXPECT_FALSE(store->isChanged());
        EXPECT_EQ(ActionLog::instance().lines().size(), logged) << "the save was reported as failed";
        EXPECT_NE(content().find(c.saved), std::string::npos) << "saved instead:\n" << content();
        tokensettings::reset();
        // The token settings were reset just before, so what is compared next comes from the saved
        // file and not from the first reading.
        read(content());
        EXPECT_EQ(wholeReading(*store, *recorder), first);
    }
    tokensettings::reset();
}

TEST_F(SettingsFile, AFailedSaveIsLoggedAndKeptForTheNextSave)
{
    // The file sits in a folder that is replaced by a plain file before the
    // save, so the write fails even for root.
    const QString folder = QString::fromStdString(dir.file("conf"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::string iniPath = (folder + "/settings.ini").toStdString();
    // The missing typed key makes the store changed by the reading alone, so no setter is needed
    // before the save.
    vltest::writeFile(iniPath, withLine("ProfilesCountByDefault", ""));
    FileSettings settings(iniPath);
    settings.readSettings();
    ASSERT_TRUE(settings.isChanged());

    // The folder is moved and not deleted, so the ini file survives inside it and can be put back
    // for the second attempt.
    ASSERT_TRUE(QDir().rename(folder, folder + ".away"));
    vltest::writeFile(folder.toStdString(), "not a folder");
    settings.saveSettings();
    // The mark must survive a failed save, or the next one would take the store for clean and
    // write nothing.
    EXPECT_TRUE(settings.isChanged());
    const QStringList log = ActionLog::instance().lines();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.last().contains("Не удалось сохранить настройки в файл " + folder + "/settings.ini"))
        << log.last().toStdString();
    EXPECT_FALSE(log.last().contains("PWD")) << "the connection string must never reach the log";

    // The plain file has to go first, because the folder can get its name back only when that name
    // is free.
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().rename(folder + ".away", folder));
    settings.saveSettings();
    EXPECT_FALSE(settings.isChanged());
    // `log` is a copy taken after the failed save; an equal length now means that the successful
    // save added no line.
    EXPECT_EQ(ActionLog::instance().lines().size(), log.size());
    QSettings file(folder + "/settings.ini", QSettings::IniFormat);
    // The value is the default that stood in at the reading, so the second save wrote what the
    // first one could not.
    EXPECT_EQ(file.value("ProfileSettings/ProfilesCountByDefault").toInt(), 5);
}

}  // namespace
