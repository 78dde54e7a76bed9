// A monitor whose slot-event loop fails stops monitoring with one
// criticalError, logged; the list no longer follows the tokens.
#include "token/classes/tests/class_test_support.h"
#include "testing/tokens/monitor_events.h"
#include "token/classes/token_monitor.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using classtest::LogMark;
using vltokentest::MonitorEvents;

// The test starts the monitor itself, to see its first scan.
const auto *const kProcess = vltokentest::installTokenProcess({/*startMonitor=*/false});

TEST(TokenMonitorCritical, AFailingSlotQueryEndsMonitoringWithACriticalError)
{
    auto &bus = vltokentest::TokenProcess::current().tokens();
    TokenMonitor &monitor = TokenMonitor::instance();
    MonitorEvents events(monitor);
    LogMark log;
    monitor.start();
    ASSERT_TRUE(events.waitFor("adminTokenConnected(false, )"));  // the first scan found no token

    // The next slot event's C_GetSlotInfo, in the monitor's own loop.
    bus.fail("any", "C_GetSlotInfo", 0x30, 1);
    bus.create("0E200001");
    EXPECT_TRUE(events.waitFor("criticalError(C_GetSlotInfo failed: 0x30)"));
    EXPECT_TRUE(vltokentest::waitUntil([&] { return monitor.isFinished(); }));
    EXPECT_EQ(events.count("criticalError(C_GetSlotInfo failed: 0x30)"), 1u);
    EXPECT_TRUE(log.contains("[Ошибка мониторинга токенов] C_GetSlotInfo failed: 0x30"));

    bus.create("0E200002");
    bus.unplug("0E200001");
    EXPECT_EQ(monitor.tokenCount(), 0);
    // A rescan still works from a workflow's thread.
    bool rescanned = false;
    std::thread workflow([&] { rescanned = monitor.rescan(); });
    workflow.join();
    EXPECT_TRUE(rescanned);
    EXPECT_EQ(monitor.tokenCount(), 1);
}

}  // namespace
