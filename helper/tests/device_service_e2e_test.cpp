// The workstation's device-service client starts the real helper program,
// which works on the device tree of a simulated token bus; the token module
// watches the same bus and reports the tokens' comings and goings as slot
// events.
#include "platform/devtree/bus_device_tree.h"
#include "platform/devtree/token_devices.h"
#include "platform/tokenbus/token_bus.h"
#include "platform/vlpkcs11ext/vlpkcs11ext.h"
#include "services/action_log.h"
#include "services/device_service.h"
#include "testing/paths.h"
#include "testing/temp_dir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace std::chrono;
using namespace devtree;

namespace {

const char kTokenA[] = "00A1B2C3";
const char kTokenB[] = "0000BEEF";
const char kUnplugged[] = "0BADF00D";

void ensureApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "device_service_e2e_test";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);  // lives as long as the process
}

struct SlotEvent {
    CK_SLOT_ID slot;
    bool present;
};

class DeviceServiceEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        setenv(tokenbus::kBusEnvironmentVariable, busDir.c_str(), 1);  // the helper inherits it
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        bus = tokenbus::Bus::open(busDir);
        for (auto [serial, plugged] : {std::pair{kTokenA, true}, {kTokenB, true}, {kUnplugged, false}}) {
            tokenbus::TokenSpec spec;
            spec.serial = serial;
            spec.plugged = plugged;
            spec.restartDelayMs = 700;
            bus->createToken(spec);
        }
        // Another vendor's reader with the family's product number, and
        // phantom devices of other classes.
        std::int64_t other = bus->addDevice({0, 0, "USB\\VID_1A2B&PID_0030\\00A1B2C3", "USB", "", true});
        bus->addDevice({0, other, "SCFILTER\\CID_OTHER\\1", "SmartCardReader", "", true});
        for (int i = 0; i < 3; ++i)
            bus->addDevice({0, 0, "USBSTOR\\DISK&VEN_OLD\\" + std::to_string(i), "DiskDrive", "", false});

        ASSERT_EQ(CKR_OK, C_GetFunctionList(&p11));
        CK_C_INITIALIZE_ARGS args{};
        args.flags = CKF_OS_LOCKING_OK;
        ASSERT_EQ(CKR_OK, p11->C_Initialize(&args));
        waiter = std::thread([this] { watchSlots(); });

        client.setProgramDirectory(QString::fromStdString(vltest::buildDir()));
        client.setDeviceTree(&tree);
        logMark = ActionLog::instance().lines().size();
    }

    void TearDown() override {
        client.stop();
        p11->C_Finalize(nullptr);
        waiter.join();
        unsetenv(tokenbus::kBusEnvironmentVariable);
        unsetenv("XDG_RUNTIME_DIR");
    }

    void watchSlots() {
        for (;;) {
            CK_SLOT_ID slot = 0;
            if (p11->C_WaitForSlotEvent(0, &slot, nullptr) != CKR_OK) return;
            CK_SLOT_INFO info{};
            p11->C_GetSlotInfo(slot, &info);
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back({slot, (info.flags & CKF_TOKEN_PRESENT) != 0});
            arrived.notify_all();
        }
    }

    // Waits until `count` slot events have arrived, then takes them.
    std::vector<SlotEvent> takeEvents(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait_for(lock, seconds(10), [&] { return events.size() >= count; });
        std::vector<SlotEvent> out(events.begin(), events.end());
        events.clear();
        return out;
    }

    // Waits until every plugged token is back and the module has had time to
    // report it, then takes the slot events seen so far.
    std::vector<SlotEvent> settle() {
        const auto deadline = steady_clock::now() + seconds(10);
        for (;;) {
            bool allBack = true;
            for (const auto &t : bus->tokens()) allBack = allBack && (!t.plugged || t.present(tokenbus::nowMs()));
            if (allBack || steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(milliseconds(20));
        }
        std::this_thread::sleep_for(milliseconds(500));
        return takeEvents(0);
    }

    // The slots in the order their first event came.
    static std::vector<CK_SLOT_ID> slotsOf(const std::vector<SlotEvent> &seen) {
        std::vector<CK_SLOT_ID> order;
        for (const auto &e : seen)
            if (std::find(order.begin(), order.end(), e.slot) == order.end()) order.push_back(e.slot);
        return order;
    }

    // Starts the helper and waits until it answers (a restart of a serial
    // no token has: nothing to do).
    bool startHelper() {
        client.start();
        const auto deadline = steady_clock::now() + seconds(10);
        while (steady_clock::now() < deadline) {
            if (client.restartDevice(0xFFFFFFFF)) return true;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return false;
    }

    std::vector<std::string> deviceIds() {
        std::vector<std::string> ids;
        for (const auto &d : bus->devices()) ids.push_back(d.instanceId);
        return ids;
    }

    QStringList newLogTexts() const {
        QStringList texts;
        const QStringList lines = ActionLog::instance().lines();
        for (int i = logMark; i < lines.size(); ++i) texts << lines[i].mid(ActionLog::timestamp().size());
        return texts;
    }

    vltest::TempDir tmp;
    vltest::TempDir runtime;
    std::string busDir = tmp.file("bus");
    std::unique_ptr<tokenbus::Bus> bus;
    BusDeviceTree tree{busDir};
    DeviceServiceClient client;
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    std::thread waiter;
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<SlotEvent> events;
    int logMark = 0;
};

TEST_F(DeviceServiceEndToEnd, CleansUpAndRestartsReadersThroughTheHelper) {
    ASSERT_TRUE(startHelper());

    // Two phantom devices of the unplugged token, three of other classes.
    EXPECT_TRUE(client.countUnusedDevices(5));
    EXPECT_FALSE(client.countUnusedDevices(6));
    EXPECT_TRUE(newLogTexts().endsWith("[Обнаружено неиспользуемых устройств: ] 5"));

    EXPECT_TRUE(client.removeUnusedDevices());
    EXPECT_EQ(deviceIds(), (std::vector<std::string>{
                               tokenUsbDeviceId(kTokenA), tokenReaderId(kTokenA), tokenUsbDeviceId(kTokenB),
                               tokenReaderId(kTokenB), "USB\\VID_1A2B&PID_0030\\00A1B2C3", "SCFILTER\\CID_OTHER\\1"}));
    EXPECT_FALSE(client.countUnusedDevices(1));

    // One reader: its token leaves and comes back (a slot event of the token
    // module; changes of one slot close together may come as one event), and
    // the other token is left alone.
    const auto before = steady_clock::now();
    const auto a0 = *bus->token(kTokenA), b0 = *bus->token(kTokenB);
    EXPECT_TRUE(client.restartDevice(0x0000BEEF));
    EXPECT_GE(steady_clock::now() - before, milliseconds(1000));  // the pause after the restart
    auto seen = settle();
    EXPECT_EQ(slotsOf(seen), std::vector<CK_SLOT_ID>{b0.slot});
    EXPECT_EQ(bus->token(kTokenA)->generation, a0.generation);
    EXPECT_EQ(bus->token(kTokenB)->generation, b0.generation + 1);

    // All readers of the family, one at a time: the second token's restart
    // begins only after the pause that follows the first.
    EXPECT_TRUE(client.restartAllDevices());
    seen = settle();
    const auto a1 = *bus->token(kTokenA), b1 = *bus->token(kTokenB);
    EXPECT_EQ(a1.generation, a0.generation + 1);
    EXPECT_EQ(b1.generation, b0.generation + 2);
    EXPECT_GE(b1.backAtMs - a1.backAtMs, 1000);  // equal restart delays
    EXPECT_EQ(slotsOf(seen), (std::vector<CK_SLOT_ID>{a0.slot, b0.slot}));

    // Nothing went wrong, so nothing was logged but the counts.
    for (const QString &line : newLogTexts()) EXPECT_TRUE(line.startsWith("[Обнаружено")) << line.toStdString();

    // Stop: the helper answers command 9 and ends with 0.
    client.stop();
    EXPECT_FALSE(client.restartAllDevices());
    const auto deadline = steady_clock::now() + seconds(5);
    while (!client.helperExitCode() && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(client.helperExitCode(), 0);
}

TEST_F(DeviceServiceEndToEnd, AHelperThatNeverConnectsFailsEveryRequestAtOnce) {
    client.setLauncher("true");  // "starts" it and ends: no helper ever opens the pipe
    client.start();
    ASSERT_TRUE(client.isRunning());
    for (int round = 0; round < 3; ++round) {
        const auto before = steady_clock::now();
        EXPECT_FALSE(client.restartAllDevices());
        EXPECT_FALSE(client.restartDevice(0x00A1B2C3));
        EXPECT_FALSE(client.removeUnusedDevices());
        EXPECT_LT(steady_clock::now() - before, milliseconds(200));
    }
    EXPECT_EQ(newLogTexts(), QStringList());
    EXPECT_EQ(takeEvents(0).size(), 0u);  // no token was touched
    EXPECT_EQ(deviceIds().size(), 11u);   // nothing removed
}

}  // namespace
