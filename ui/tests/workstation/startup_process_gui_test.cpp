// The workstation program as a process: start-up failures, the single
// instance, failures of the token library while it runs and at shut-down,
// and a normal close. Each test runs the test host (the program's own
// start-up) from a folder of its own with a token bus of its own, a SQLite
// database and the real device-service helper, and looks at the exit code,
// the message boxes and the log file.
#include "platform/registry/file_registry.h"
#include "services/registry_cleanup.h"
#include "testing/temp_dir.h"
#include "testing/tokens/private_token_bus.h"
#include "testing/tokens/token_fixtures.h"
#include "testing/program/program_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vlprogramtest::RunOptions;
using vlprogramtest::ProgramFolder;
using vlprogramtest::ProgramRun;
using Entries = std::vector<std::string>;

constexpr int kMainFailed = 255;  // main's -1
const std::string kTitle = "Ruvuzu Viredevezaziz";
const std::string kFatalBox = "Произошла фатальная ошибка. Приложение будет закрыто";
const std::string kNoSettings = "Для работы программы необходим файл конфигурации settings.ini";
const std::string kNoConnectionString = "Добавьте в файл конфигурации строку подключения к базе данных";
const std::string kUnknownEncoding =
    "Неизвестная кодировка принтера в settings.ini\nИспользуйте: IBM866, Windows-1251, UTF-8, UTF-16";

// The last entries of a log, as many as expected.
Entries tail(const Entries &entries, std::size_t count)
{
    return Entries(entries.end() - std::min(count, entries.size()), entries.end());
}

bool contains(const Entries &entries, const std::string &entry)
{
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

class StartupProcess : public ::testing::Test {
protected:
    Entries newestLog() const
    {
        const std::vector<std::string> files = folder.logFiles();
        return files.empty() ? Entries() : folder.logEntries(files.back());
    }

    vltokentest::PrivateTokenBus bus;
    ProgramFolder folder;
};

struct StartFailure {
    const char *name;
    // settings.ini: "none", "standard" followed by lines added to the
    // standard file, or the text itself.
    std::string settings;
    RunOptions options;
    std::string box;
    Entries logTail;  // the newest log file ends with these entries
    bool windowShown;
};

class StartFailures : public StartupProcess, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailures, UndoWhatWasDoneThenShowTheBoxAndWriteTheLog)
{
    const StartFailure &failure = GetParam();
    if (failure.settings.rfind("standard", 0) == 0)
        folder.writeStandardSettings(failure.settings.substr(std::string("standard").size()));
    else if (failure.settings != "none")
        folder.writeSettings(failure.settings);
    ProgramRun run(folder, failure.options);
    EXPECT_EQ(run.waitForExit(), kMainFailed) << run.errorOutput();
    ASSERT_EQ(run.boxes(), Entries{failure.box});
    EXPECT_EQ(!run.waitForStep("window-shown", 0).empty(), failure.windowShown);
    const Entries log = newestLog();
    EXPECT_EQ(tail(log, failure.logTail.size()), failure.logTail) << ::testing::PrintToString(log);
}

const Entries kUndoneLibraryAndEngine = {"Финализация Pkcs11...", "OK", "Финализация vlEngine...", "OK"};

Entries concat(Entries first, const Entries &second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartFailures,
    ::testing::Values(
        StartFailure{"SettingsMissing", "none", {}, kNoSettings + "\nПриложение будет закрыто",
                     concat(kUndoneLibraryAndEngine, {"[Ошибка] : " + kNoSettings}), true},
        StartFailure{"EmptyConnectionString", "[Database]\nConnectionString=\n", {},
                     kNoConnectionString + "\nПриложение будет закрыто",
                     concat(kUndoneLibraryAndEngine, {"[Ошибка] : " + kNoConnectionString}), true},
        // The initialisation page's model refuses the envelope encoding
        // while the settings are read.
        StartFailure{"UnknownPrinterEncoding", "standard[Printer]\nRawEncoding=XYZ-1\n", {},
                     kUnknownEncoding + "\nПриложение будет закрыто",
                     concat(kUndoneLibraryAndEngine, {"[Ошибка] : " + kUnknownEncoding}), true},
        // The token library finds no bus: only the engine was loaded.
        StartFailure{"NoTokenBus", "standard", RunOptions{{}, {"VLTOKEN_BUS"}, true, {}, {}}, kFatalBox,
                     {"Инициализация Pkcs11...", "Финализация vlEngine...", "OK",
                      "Произошла фатальная ошибка: C_Initialize failed: 0x5"},
                     false},
        // Nothing had registered an undo step yet.
        StartFailure{"EngineDoesNotLoad", "standard", RunOptions{{{"VL_HOST_FAIL", "engine"}}, {}, true, {}, {}}, kFatalBox,
                     {"Загрузка vlEngine...", "Произошла фатальная ошибка: vl_eng_load_engine failed: 0"}, false}),
    [](const ::testing::TestParamInfo<StartFailure> &info) { return std::string(info.param.name); });

TEST_F(StartupProcess, ASecondInstanceEndsAtOnceWithoutAWordAndAKilledOneIsNoObstacle)
{
    folder.writeStandardSettings();
    ProgramRun first(folder);
    ASSERT_FALSE(first.waitForStep("event-loop-started").empty());

    ProgramRun second(folder);
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_TRUE(second.waitForStep("instance-held", 0).empty());
    EXPECT_TRUE(second.boxes().empty());
    EXPECT_TRUE(folder.logFiles().empty());

    // Killed, the first holds the lock no more: the kernel let go of it.
    first.killHard();
    ProgramRun third(folder);
    ASSERT_FALSE(third.waitForStep("event-loop-started").empty()) << third.errorOutput();
    third.send("close");
    EXPECT_EQ(third.waitForExit(), 0);
    // The killed one's helper too: its pipe has lost its other end.
    EXPECT_TRUE(folder.waitUntilNoHelper());
}

TEST_F(StartupProcess, ASlotWaitThatFailsEndsTheProgramThroughTheFatalPath)
{
    folder.writeStandardSettings();
    ProgramRun run(folder);
    ASSERT_FALSE(run.waitForEvent("first-scan").empty());
    ASSERT_FALSE(run.waitForEvent("database-connected").empty());
    bus.fail("any", "C_WaitForSlotEvent", 0x30, 1);
    EXPECT_EQ(run.waitForExit(), kMainFailed) << run.errorOutput();
    EXPECT_EQ(run.boxes(), Entries{kFatalBox});
    const Entries log = newestLog();
    EXPECT_TRUE(contains(log, "Произошла критическая ошибка мониторинга")) << ::testing::PrintToString(log);
    EXPECT_EQ(tail(log, 5), concat(kUndoneLibraryAndEngine, {"Произошла фатальная ошибка: C_WaitForSlotEvent"}));
}

// The monitor fails while a firmware update runs: the run ends first, its
// result reaches the operator, and then the program ends.
TEST_F(StartupProcess, ASlotWaitThatFailsDuringAFirmwareRunLetsTheRunEndFirst)
{
    folder.makeDemoTokens(2);
    folder.writeStandardSettings();
    // Large images keep the run going for a while.
    vltokentest::FirmwareImageSpec spec;
    spec.payloadSize = 4 << 20;
    for (const char *name : {"first.bin", "second.bin"}) {
        ++spec.timestamp;
        vltest::writeFile(folder.file(name), vltokentest::makeSignedFirmwareImage(spec).toStdString());
    }
    ProgramRun run(folder);
    ASSERT_FALSE(run.waitForEvent("database-connected").empty());
    run.send("page 2");
    run.send("firmware-add " + folder.file("first.bin"));
    run.send("firmware-add " + folder.file("second.bin"));
    run.send("firmware-start");
    ASSERT_FALSE(run.waitForLine([](const std::string &line) { return line == "EVENT\tdone\tfirmware-start"; }).empty());
    bus.fail("any", "C_WaitForSlotEvent", 0x30, 1);
    EXPECT_EQ(run.waitForExit(60000), kMainFailed) << run.errorOutput();

    const std::vector<std::string> &lines = run.lines();
    const auto at = [&](const std::string &prefix) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; }) -
               lines.begin();
    };
    // The event loop had ended when the run's result came.
    EXPECT_LT(at("STEP\tevent-loop-ended"), at("BOX\t")) << ::testing::PrintToString(lines);
    const Entries boxes = run.boxes();
    ASSERT_EQ(boxes.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_NE(boxes[0].find("Переподключите токен вручную"), std::string::npos) << boxes[0];
    EXPECT_EQ(boxes[1], kFatalBox);
    EXPECT_EQ(tail(newestLog(), 1), Entries{"Произошла фатальная ошибка: C_WaitForSlotEvent"});
}

// The main window runs the clean-up of autorun mount points while the
// settings are read, when they ask for it.
TEST_F(StartupProcess, TheSettingsStartTheRegistryCleanUp)
{
    const std::string mountPoints = std::string(kMountPointsKey) + "\\";
    registry::FileRegistry hive(folder.file("hkcu.json"));
    for (const auto &[name, icon] : {std::pair<std::string, std::string>{"{starts}", "E:\\start.exe,0"},
                                     {"{other}", "E:\\setup.exe,0"}}) {
        hive.createKey(mountPoints + name + "\\Shell\\AutoRun\\command");
        hive.setStringValue(mountPoints + name + "\\_Autorun\\DefaultIcon", "", icon);
    }
    folder.writeStandardSettings("[RegistryCleanup]\nCleanupStartExeKeysOnLaunch=true\n");
    ProgramRun run(folder, RunOptions{{{"VLREGISTRY_HKCU", hive.hiveFile()}}, {}, true, {}, {}});
    ASSERT_FALSE(run.waitForStep("settings-read").empty()) << run.errorOutput();
    EXPECT_FALSE(hive.keyExists(mountPoints + "{starts}"));
    EXPECT_TRUE(hive.keyExists(mountPoints + "{other}"));
    run.send("close");
    EXPECT_EQ(run.waitForExit(), 0);
    EXPECT_TRUE(folder.logFiles().empty());
}

TEST_F(StartupProcess, AFailingFinalizeIsLoggedAndTheEngineStillGoes)
{
    folder.writeStandardSettings();
    ProgramRun run(folder);
    ASSERT_FALSE(run.waitForEvent("database-connected").empty());
    bus.fail("any", "C_Finalize", 0x5, 1);
    run.send("close");
    EXPECT_EQ(run.waitForExit(), 0);
    const std::string errors = run.errorOutput();
    EXPECT_EQ(errors.find("C_Finalize"), std::string::npos) << errors;
    EXPECT_EQ(folder.lastLogEntry(), "[Ошибка] : C_Finalize failed: 0x5");
    EXPECT_EQ(tail(run.reportedLog(), 3), (Entries{"[Ошибка] : C_Finalize failed: 0x5", "Финализация vlEngine...", "OK"}));
}

}  // namespace
