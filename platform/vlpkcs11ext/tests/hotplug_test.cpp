// One thread waits in C_WaitForSlotEvent while the vltoken tool, another
// process, plugs, unplugs and restarts tokens; C_Finalize wakes the waiter.
// Each test runs with the module's own watcher thread and, as for an
// application that lets no library start threads, with waiters that watch
// the bus themselves.
#include "module_fixture.h"
#include "testing/paths.h"
#include "testing/process.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vlp11test {
namespace {

class HotPlugTest : public ModuleTest, public ::testing::WithParamInterface<CK_FLAGS> {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_EQ(CKR_OK, p11->C_Finalize(nullptr));
        initialise();
    }

    void initialise() {
        CK_C_INITIALIZE_ARGS args{};
        args.flags = GetParam();
        ASSERT_EQ(CKR_OK, p11->C_Initialize(&args));
    }

    struct Event {
        CK_RV rv;
        CK_SLOT_ID slot;
    };

    void startWaiter() {
        waiter = std::thread([this] {
            for (;;) {
                CK_SLOT_ID slot = 0;
                CK_RV rv = p11->C_WaitForSlotEvent(0, &slot, nullptr);
                std::lock_guard<std::mutex> lock(mutex);
                events.push_back({rv, slot});
                arrived.notify_all();
                if (rv != CKR_OK) return;
            }
        });
    }

    Event next(int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !events.empty(); }))
            return {CKR_FUNCTION_FAILED, 0};
        Event e = events.front();
        events.pop_front();
        return e;
    }

    bool present(CK_SLOT_ID slot) {
        CK_SLOT_INFO info{};
        EXPECT_EQ(CKR_OK, p11->C_GetSlotInfo(slot, &info));
        return (info.flags & CKF_TOKEN_PRESENT) != 0;
    }

    void tool(std::vector<std::string> args) {
        args.insert(args.begin(), vltest::buildDir() + "/vltoken");
        vltest::ProcessOptions o;
        o.env["VLTOKEN_BUS"] = busDir;
        auto r = vltest::runProcess(args, o);
        ASSERT_EQ(0, r.exitCode) << r.err;
    }

    void TearDown() override {
        if (initialised) {
            p11->C_Finalize(nullptr);
            initialised = false;
        }
        if (waiter.joinable()) waiter.join();
        ModuleTest::TearDown();
    }

    std::thread waiter;
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Event> events;
};

TEST_P(HotPlugTest, EveryChangeByAnotherProcessIsSeenAndFinalizeWakesTheWaiter) {
    auto a = makeToken("A0");
    CK_SLOT_ID slot = 0;
    ASSERT_EQ(CKR_OK, p11->C_WaitForSlotEvent(0, &slot, nullptr));  // a token that arrived after C_Initialize
    EXPECT_EQ(a.slot, slot);
    EXPECT_EQ(CKR_NO_EVENT, p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr));
    startWaiter();

    tool({"unplug", "A0"});
    Event e = next();
    ASSERT_EQ(CKR_OK, e.rv);
    EXPECT_EQ(a.slot, e.slot);
    EXPECT_FALSE(present(a.slot));

    tool({"plug", "A0"});
    e = next();
    ASSERT_EQ(CKR_OK, e.rv);
    EXPECT_EQ(a.slot, e.slot);
    EXPECT_TRUE(present(a.slot));

    tool({"restart", "A0", "--delay", "1500"});
    e = next();
    ASSERT_EQ(CKR_OK, e.rv);
    EXPECT_FALSE(present(a.slot));
    e = next();  // back without anyone writing to the bus
    ASSERT_EQ(CKR_OK, e.rv);
    EXPECT_EQ(a.slot, e.slot);
    EXPECT_TRUE(present(a.slot));

    tool({"create", "--serial", "B0"});
    e = next();
    ASSERT_EQ(CKR_OK, e.rv);
    EXPECT_EQ(bus->token("B0")->slot, e.slot);

    // The waiter holds no lock the rest of the module needs.
    CK_ULONG n = 0;
    EXPECT_EQ(CKR_OK, p11->C_GetSlotList(CK_TRUE, nullptr, &n));
    EXPECT_EQ(2u, n);

    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(CKR_OK, p11->C_Finalize(nullptr));
    initialised = false;
    e = next();
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, e.rv);
    waiter.join();
}

TEST_P(HotPlugTest, ARestartTooQuickToWatchStillCountsAsAChange) {
    auto a = makeToken("A1");
    // Tokens already there at C_Initialize raise no event.
    ASSERT_EQ(CKR_OK, p11->C_Finalize(nullptr));
    initialise();
    CK_SLOT_ID none = 0;
    EXPECT_EQ(CKR_NO_EVENT, p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &none, nullptr));
    bus->restartToken("A1", 0);  // gone and back before anyone looks
    CK_SLOT_ID slot = 0;
    ASSERT_EQ(CKR_OK, p11->C_WaitForSlotEvent(0, &slot, nullptr));
    EXPECT_EQ(a.slot, slot);
    EXPECT_TRUE(present(a.slot));
    EXPECT_EQ(CKR_NO_EVENT, p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr));
}

// Library-wide failures, which the workstation's own tests rely on: the slot
// wait fails even while it blocks, and C_Finalize fails leaving the library
// running (so it can be finalised again).
TEST_P(HotPlugTest, LibraryWideFailuresReachTheSlotWaitAndFinalize) {
    makeToken("A2");
    CK_SLOT_ID slot = 0;
    ASSERT_EQ(CKR_OK, p11->C_WaitForSlotEvent(0, &slot, nullptr));
    startWaiter();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let it block
    tool({"fail", "any", "C_WaitForSlotEvent", "0x30", "--times", "1"});
    Event e = next();
    EXPECT_EQ(CKR_DEVICE_ERROR, e.rv);
    waiter.join();
    // Used up: the next wait is an ordinary one.
    EXPECT_EQ(CKR_NO_EVENT, p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr));

    // A failure for one token's calls does not touch the library's.
    tool({"fail", "A2", "C_Finalize", "0x6"});
    tool({"fail", "any", "C_Finalize", "0x5", "--times", "1"});
    EXPECT_EQ(CKR_GENERAL_ERROR, p11->C_Finalize(nullptr));
    CK_ULONG n = 0;
    EXPECT_EQ(CKR_OK, p11->C_GetSlotList(CK_TRUE, nullptr, &n));  // still running
    EXPECT_EQ(1u, n);
    EXPECT_EQ(CKR_OK, p11->C_Finalize(nullptr));
    initialised = false;
}

INSTANTIATE_TEST_SUITE_P(Watchers, HotPlugTest,
                         ::testing::Values(CKF_OS_LOCKING_OK, CKF_OS_LOCKING_OK | CKF_LIBRARY_CANT_CREATE_OS_THREADS),
                         [](const ::testing::TestParamInfo<CK_FLAGS> &info) {
                             return (info.param & CKF_LIBRARY_CANT_CREATE_OS_THREADS) ? "WaitersWatch" : "OwnThread";
                         });

}  // namespace
}  // namespace vlp11test
