// The running token monitor while vltoken, in processes of its own, plugs,
// unplugs and restarts tokens: the signals it emits, and its list, which
// ends equal to what the bus shows as present.
#include "token/classes/tests/class_test_support.h"
#include "testing/tokens/monitor_events.h"
#include "token/classes/token_monitor.h"
#include "token/exceptions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using classtest::bus;

using vltokentest::decimalSerial;
using vltokentest::MonitorEvents;

// The monitor starts before the first test, with no token on the bus.
const auto *const kProcess = vltokentest::installTokenProcess({/*startMonitor=*/true});

TokenMonitor &monitor()
{
    return TokenMonitor::instance();
}

std::string serialOf(const char *busSerial)
{
    return decimalSerial(busSerial).toStdString();
}

bool settled()
{
    return vltokentest::waitUntil([] { return vltokentest::differenceFromBus().empty(); });
}

class TokenMonitorHotplug : public ::testing::Test {
protected:
    MonitorEvents events{monitor()};
};

TEST_F(TokenMonitorHotplug, TokensArriveAndLeaveByKind)
{
    // The first scan found nothing (it ran before this recorder existed).
    ASSERT_TRUE(vltokentest::waitUntil([] { return monitor().isRunning(); }));
    EXPECT_EQ(monitor().tokenCount(), 0);

    bus().create("0E0E0001");
    EXPECT_TRUE(events.waitFor("tokenConnected(" + serialOf("0E0E0001") + ")"));
    bus().create("0E0E0002", {"--label", "RuvevInit"});
    EXPECT_TRUE(events.waitFor("adminTokenConnected(true, " + serialOf("0E0E0002") + ")"));
    bus().create("0E0E0003", {"--model", "unknown"});
    EXPECT_TRUE(events.waitFor("tokenConnected(" + serialOf("0E0E0003") + ")"));
    ASSERT_TRUE(settled()) << vltokentest::differenceFromBus();
    EXPECT_EQ(monitor().userTokenSerials(), std::vector<QString>{decimalSerial("0E0E0001")});
    EXPECT_THROW(monitor().userToken(decimalSerial("0E0E0003")), UserTokenNotPresent);
    EXPECT_EQ(monitor().token(decimalSerial("0E0E0003"))->serial(), decimalSerial("0E0E0003"));

    // A second administrator token is refused with one error, which also
    // reaches a receiver in this thread queued (as the main window takes it).
    QObject receiver;
    std::string queued;
    QObject::connect(&monitor(), &TokenMonitor::error, &receiver, [&](const std::string &what) { queued = what; },
                     Qt::QueuedConnection);
    bus().create("0E0E0004", {"--label", "RuvevInit"});
    EXPECT_TRUE(events.waitFor(
        "error(Токен Ruvuzu Viredevezaziz уже подключен. Отключите второй токен с меткой RuvevInit)"));
    EXPECT_TRUE(vltokentest::waitUntil([&] { return !queued.empty(); }));
    EXPECT_EQ(queued, "Токен Ruvuzu Viredevezaziz уже подключен. Отключите второй токен с меткой RuvevInit");
    EXPECT_EQ(monitor().adminToken()->serial(), decimalSerial("0E0E0002"));
    EXPECT_EQ(monitor().tokenCount(), 3);
    bus().unplug("0E0E0004");

    events.clear();
    bus().unplug("0E0E0002");
    EXPECT_TRUE(events.waitFor("adminTokenConnected(false, " + serialOf("0E0E0002") + ")"));
    EXPECT_FALSE(monitor().hasAdminToken());
    bus().unplug("0E0E0001");
    ASSERT_TRUE(settled()) << vltokentest::differenceFromBus();
    EXPECT_EQ(monitor().userTokenCount(), 0);
    EXPECT_TRUE(monitor().hasAdminCandidate());  // the unknown token

    // Plugged in again, the administrator token is registered again: now the
    // other one is refused no longer.
    bus().plug("0E0E0002");
    EXPECT_TRUE(events.waitFor("adminTokenConnected(true, " + serialOf("0E0E0002") + ")"));
    bus().plug("0E0E0001");
    ASSERT_TRUE(settled()) << vltokentest::differenceFromBus();
}

TEST_F(TokenMonitorHotplug, RestartedTokensGetNewObjectsWithLiveSessions)
{
    // The first test's administrator token makes way for this one.
    bus().unplug("0E0E0002");
    ASSERT_TRUE(settled());
    bus().create("0E0F0001", {"--restart-delay", "200"});
    bus().create("0E0F0002", {"--label", "RuvevInit", "--restart-delay", "200"});
    ASSERT_TRUE(settled()) << vltokentest::differenceFromBus();
    ASSERT_EQ(monitor().adminToken()->serial(), decimalSerial("0E0F0002"));

    for (int delay : {0, 200}) {
        SCOPED_TRACE(delay);
        events.clear();
        const std::shared_ptr<Token> adminBefore = monitor().adminToken();
        const std::shared_ptr<Token> userBefore = monitor().userToken(decimalSerial("0E0F0001"));
        bus().restart("0E0F0001", delay);
        bus().restart("0E0F0002", delay);
        // A restart without delay is a single "present" event; the
        // administrator token must not keep its dead session then.
        EXPECT_TRUE(events.waitFor("adminTokenConnected(true, " + serialOf("0E0F0002") + ")"));
        EXPECT_TRUE(events.waitFor("tokenConnected(" + serialOf("0E0F0001") + ")"));
        ASSERT_TRUE(settled()) << vltokentest::differenceFromBus();
        EXPECT_NE(monitor().adminToken(), adminBefore);
        EXPECT_TRUE(monitor().adminToken()->hasLiveSession());
        EXPECT_NE(monitor().userToken(decimalSerial("0E0F0001")), userBefore);
        EXPECT_TRUE(monitor().userToken(decimalSerial("0E0F0001"))->hasLiveSession());
    }
}

TEST_F(TokenMonitorHotplug, ASlotsEventsAreAppliedInTheirOrder)
{
    // An arrival takes the monitor longer than a removal. Quick bursts of
    // arrivals and removals of the same tokens: a removal handled before the
    // arrival that came first would leave a token that is gone in the list,
    // or one that is present out of it.
    const char *serials[] = {"0E100001", "0E100002", "0E100003"};
    for (const char *serial : serials)
        bus().create(serial);
    ASSERT_TRUE(settled());
    tokenbus::Bus &quick = bus().bus();
    for (int round = 0; round < 6; ++round) {
        for (const char *serial : serials) {
            quick.unplug(serial);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            quick.plug(serial);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        const bool endPlugged = round % 2 == 1;
        for (const char *serial : serials) {
            quick.unplug(serial);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            if (endPlugged)
                quick.plug(serial);
        }
        ASSERT_TRUE(settled()) << "round " << round << ": " << vltokentest::differenceFromBus();
    }
    // From another process too, with restarts in between.
    for (const char *serial : serials) {
        bus().restart(serial, 0);
        bus().unplug(serial);
    }
    ASSERT_TRUE(settled()) << vltokentest::differenceFromBus();
    for (const char *serial : serials)
        bus().plug(serial);
    ASSERT_TRUE(settled()) << vltokentest::differenceFromBus();
    for (const char *serial : serials)
        EXPECT_TRUE(monitor().userToken(decimalSerial(serial))->hasLiveSession()) << serial;
}

TEST_F(TokenMonitorHotplug, ARescanFromAnotherThreadKeepsTheListEqualToTheBus)
{
    bus().create("0E110001");
    ASSERT_TRUE(settled());
    bool rescanned = false;
    std::thread worker([&] { rescanned = monitor().rescan(); });
    bus().unplug("0E110001");
    worker.join();
    EXPECT_TRUE(rescanned);
    ASSERT_TRUE(settled()) << vltokentest::differenceFromBus();
}

}  // namespace
