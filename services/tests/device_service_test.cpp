/*
 * Runs the device-service client against a real child process, the fake helper, and its device
 * counting against an in-memory device tree. The helper tests check three views of each request:
 * the client's boolean result, the lines added to the action log, and what the helper wrote to its
 * request file. That file belongs to another process, so tests poll it with a deadline where the
 * client's return does not prove the line is there. The counting tests start no helper.
 */
#include "services/device_service.h"

#include "platform/devtree/memory_device_tree.h"
#include "platform/devtree/token_devices.h"
#include "services/action_log.h"
#include "services/tests/device_service_fixture.h"
#include "testing/process.h"

#include <QString>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>

using servicestest::DeviceServiceFixture;

namespace {

// Ten characters out of 36 give 36^10 names, about 3.7 * 10^15, so a repeat among twenty points to
// a broken generator rather than bad luck.
TEST(DeviceServiceNames, PipeNamesAreTenRandomDigitsOrLowerCaseLetters) {
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        std::string name = randomString(10);
        ASSERT_EQ(name.size(), 10u);
        EXPECT_EQ(name.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos) << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 20u);
    EXPECT_EQ(randomString(0), "");
}

TEST(DeviceServiceNames, TheHelperIsTheSixtyFourBitProgramBesideTheWorkstation) {
    DeviceServiceClient client;
    EXPECT_EQ(DeviceServiceClient::programName(), "telvoinithelper64");
    client.setProgramDirectory("/opt/telvoinit");
    EXPECT_EQ(client.programPath(), "/opt/telvoinit/telvoinithelper64");
}

using DeviceService = DeviceServiceFixture;

TEST_F(DeviceService, RequestsCarryTheirArgumentsAndOnlyStatusOneSucceeds) {
    ASSERT_TRUE(startAndWaitForHelper());
    EXPECT_TRUE(client.restartDevice(QString("0000012345").toUInt()));  // leading zeros dropped
    EXPECT_FALSE(client.restartDevice(12346));  // the helper answers 2: false, nothing logged
    EXPECT_TRUE(client.restartAllDevices());
    client.stop();
    EXPECT_FALSE(client.restartAllDevices());  // stopped: nothing is sent
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The helper appends to the file in its own time, so the fifth line, the "9 0" sent by stop(),
    // is waited for and not assumed to be there already.
    while (requestsSeen().size() < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // "3 0" comes from startAndWaitForHelper(). The second restartAllDevices(), made after stop(),
    // must leave no second "1 0".
    EXPECT_EQ(requestsSeen(), (std::vector<std::string>{"3 0", "2 12345", "2 12346", "1 0", "9 0"}));
    EXPECT_EQ(newLogTexts(), QStringList());
}

// Each case breaks one part of a working set-up, starts the client and expects the start's own
// error lines and nothing more. Exit status 126 from the launcher is logged as 1223 and 127 as 5,
// while a missing program or launcher gives 2. The pipe folder case logs a second line, the text
// of the exception.
TEST_F(DeviceService, AStartThatFailsIsLoggedAndLeavesEveryRequestFalse) {
    struct Case {
        const char *name;
        std::function<void(DeviceService &)> arrange;
        QStringList logged;
    };
    const Case cases[] = {
        {"helper missing", [](DeviceService &t) { unlink(t.programs.file("telvoinithelper64").c_str()); },
         {"[Ошибка запуска обслуживания устройств] 2"}},
        {"launcher missing", [](DeviceService &t) { t.client.setLauncher("/nonexistent/launcher"); },
         {"[Ошибка запуска обслуживания устройств] 2"}},
        {"prompt dismissed", [](DeviceService &t) { t.client.setLauncher(QString::fromStdString(t.script("dismissed", "exit 126"))); },
         {"[Ошибка запуска обслуживания устройств] 1223"}},
        {"not authorised", [](DeviceService &t) { t.client.setLauncher(QString::fromStdString(t.script("refused", "exit 127"))); },
         {"[Ошибка запуска обслуживания устройств] 5"}},
        {"pipe folder cannot be made", [](DeviceService &) { setenv("XDG_RUNTIME_DIR", "/nonexistent/run", 1); },
         {"[Ошибка запуска обслуживания устройств] 2", "[Ошибка] CreateNamedPipe error: 0x00000002\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(*this);
        // Moves the mark past the lines of earlier cases, so that newLogTexts() returns this
        // case's lines alone.
        logMark = ActionLog::instance().lines().size();
        client.start();
        EXPECT_FALSE(client.isRunning());
        EXPECT_EQ(newLogTexts(), c.logged);
        EXPECT_FALSE(client.restartAllDevices());
        EXPECT_FALSE(client.restartDevice(1));
        EXPECT_FALSE(client.removeUnusedDevices());
        EXPECT_EQ(newLogTexts(), c.logged);  // the requests added nothing
        EXPECT_TRUE(requestsSeen().empty());
        // Back to a working set-up for the next case.
        client.setLauncher({});
        // Undoes the last case, which points the variable at a folder that does not exist.
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        // Needed after the first case, which removed the link. In the others the link is still
        // there, so the call returns -1 and changes nothing, which is why its result is ignored.
        linkFakeHelper();
    }
}

TEST_F(DeviceService, ALauncherPassesTheHelperItsAbsolutePathAndArguments) {
    // "$@" hands on every argument unchanged, and exec lets the helper take the shell's place. A
    // relative helper path or a lost argument would keep the helper from answering.
    client.setLauncher(QString::fromStdString(script("launcher", "exec \"$@\"")));
    ASSERT_TRUE(startAndWaitForHelper());
    EXPECT_TRUE(client.restartDevice(7));
}

// The launcher exits with 0, so the start counts as successful and isRunning() is true although
// nobody opened the pipe. Requests must then return false at once: the three together get less
// than a second, so none may wait for a connection.
TEST_F(DeviceService, AHelperThatNeverConnectsMakesRequestsFailQuietly) {
    client.setLauncher("true");  // ends at once, starting nothing
    client.start();
    EXPECT_TRUE(client.isRunning());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.restartAllDevices());
    EXPECT_FALSE(client.restartDevice(1));
    EXPECT_FALSE(client.removeUnusedDevices());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(newLogTexts(), QStringList());
}

// The helper opens its end, closes it and only then writes "vanished", so once that line is seen
// the pipe is certain to be broken and the requests cannot race with the closing.
TEST_F(DeviceService, AHelperThatHasGoneMakesEveryRequestFailAndLog) {
    setenv("FAKE_HELPER_MODE", "vanish", 1);
    client.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (requestsSeen().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(requestsSeen(), std::vector<std::string>{"vanished"});

    EXPECT_FALSE(client.removeUnusedDevices());
    EXPECT_FALSE(client.restartAllDevices());
    EXPECT_FALSE(client.restartDevice(77));
    // Every failed request adds two lines: its own text, then the exception's text. The code is
    // the same in both, 109 in decimal and 0x6d in hex. The single-device request ends its line
    // with the serial number, 77, in place of the code.
    EXPECT_EQ(newLogTexts(), (QStringList{
                                 "[Ошибка удаления неиспользуемых устройств] 109",
                                 "[Ошибка] WriteFile error: 0x0000006d\n",
                                 "[Ошибка перезапуска устройств] 109",
                                 "[Ошибка] WriteFile error: 0x0000006d\n",
                                 "[Ошибка перезапуска устройства с серийным номером: ] 77",
                                 "[Ошибка] WriteFile error: 0x0000006d\n",
                             }));
    EXPECT_TRUE(client.isRunning());  // a failure does not clear the flag
}

TEST_F(DeviceService, ASecondStartReplacesTheFirstPipe) {
    ASSERT_TRUE(startAndWaitForHelper());
    // There is no stop() in between, so start() itself has to give up the first pipe before the
    // second helper can answer.
    ASSERT_TRUE(startAndWaitForHelper());
    EXPECT_TRUE(client.restartAllDevices());
    // Only the second pipe's helper is still served, and no socket is left behind.
    EXPECT_EQ(vltest::runProcess({"sh", "-c", "ls -A '" + runtime.path() + "'"}).out, "");
}

// The threshold is inclusive. The 498 absent devices and the one whose status query fails make
// 499, which is below 500; one more absent device makes 500 and the answer turns true. The token
// is present and does not count.
TEST(DeviceServiceCount, CountsNonPresentDevicesAgainstTheThreshold) {
    using namespace devtree;
    MemoryDeviceTree tree;
    tree.addToken("00A1B2C3", true);
    for (int i = 0; i < 498; ++i)
        tree.add({"USB\\GONE\\" + std::to_string(i), usbRootHubId(), GUID_DEVCLASS_USB, false});
    tree.add({"HID\\NOVALUE\\1", usbRootHubId(), GUID_DEVCLASS_USB, true});
    // This device was added as present, yet it counts as unused because its status query returns
    // CR_NO_SUCH_VALUE.
    tree.overrideStatus("HID\\NOVALUE\\1", CR_NO_SUCH_VALUE);
    DeviceServiceClient client;
    client.setDeviceTree(&tree);

    EXPECT_FALSE(client.countUnusedDevices(500));
    EXPECT_TRUE(ActionLog::instance().lines().last().endsWith("[Обнаружено неиспользуемых устройств: ] 499"));
    tree.add({"USB\\GONE\\last", usbRootHubId(), GUID_DEVCLASS_USB, false});
    EXPECT_TRUE(client.countUnusedDevices(500));
    EXPECT_TRUE(ActionLog::instance().lines().last().endsWith("] 500"));
    // Each count must close the device list it opened, whatever its answer.
    EXPECT_EQ(tree.openListCount(), 0u);

    tree.failGetClassDevs(5);
    try {
        client.countUnusedDevices(1);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "SetupDiGetClassDevs failed: INVALID_HANDLE_VALUE");
    }
}

// With the phantoms at indexes 3 to 7, a failure at 4 alone leaves four counted, and failures at 3
// to 6 leave only 7. When everything from 4 on fails, only 3 is counted, and the loop must still
// end.
TEST(DeviceServiceCount, EnumerationFailuresSkipTheirIndexAndAFailingListEndsTheCount) {
    using namespace devtree;
    struct Case {
        const char *name;
        std::vector<DWORD> failingIndexes;
        DWORD failingFrom;  // 0: none
        unsigned counted;
    };
    // The base devices take indexes 0 to 2; the five phantoms 3 to 7.
    const Case cases[] = {
        {"one phantom's index fails", {4}, 0, 4},
        {"a run of failures, then the rest", {3, 4, 5, 6}, 0, 1},
        {"the list never enumerates again", {}, 4, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryDeviceTree tree;
        for (int i = 0; i < 5; ++i)
            tree.add({"USB\\GONE\\" + std::to_string(i), usbRootHubId(), GUID_DEVCLASS_USB, false});
        for (DWORD index : c.failingIndexes) tree.failEnumAt(index, ERROR_INVALID_HANDLE);
        if (c.failingFrom) tree.failEnumFrom(c.failingFrom, ERROR_INVALID_HANDLE);
        DeviceServiceClient client;
        client.setDeviceTree(&tree);
        // Asking for exactly the expected number and then for one more pins the count from both
        // sides, since the method returns only a comparison.
        EXPECT_EQ(client.countUnusedDevices(c.counted), true);
        EXPECT_EQ(client.countUnusedDevices(c.counted + 1), false);
        EXPECT_TRUE(ActionLog::instance().lines().last().endsWith("] " + QString::number(c.counted)));
        EXPECT_EQ(tree.openListCount(), 0u);
    }
}

}  // namespace
