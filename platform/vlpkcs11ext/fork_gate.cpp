#include "platform/vlpkcs11ext/fork_gate.h"

#include "platform/tokenbus/bus_database.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace vlp11 {

namespace {

using Clock = std::chrono::steady_clock;

// How long a fork waits for the calls inside to leave. They run for
// milliseconds: a bus write that waits for another process steps aside.
constexpr auto kForkWaitsForCalls = std::chrono::milliseconds(500);
// How long a call that finds the gate closed waits, once the fork no longer
// waits for the calls inside, for the rest of the fork: the fork itself,
// which takes milliseconds, and the preparations registered before ours,
// one of which may be waiting for this very thread (for a lock of the
// application's that it holds). Every fork that waits so costs this much.
constexpr auto kCallWaitsForFork = std::chrono::milliseconds(50);

struct ForkGate {
    std::mutex mutex;  // held for moments only, never from a preparation to its fork
    std::condition_variable left, reopened;
    std::atomic<int> inside{0};  // changed under `mutex`; read without it in a child
    int forks = 0;               // prepared and not yet done
    int preparing = 0;           // of those, still waiting for the threads inside
    // While preparing: when the preparation gives up waiting; then: when it ended.
    Clock::time_point prepared{};
};

// Never destroyed: threads may pass the gate while the program ends.
ForkGate &gate() {
    static ForkGate *const g = new ForkGate;
    return *g;
}

std::atomic<bool> gForkedWhileBusy{false};

thread_local int tDepth = 0;

// Under the gate's mutex: a call that arrived at `arrived` waits while the
// fork waits for the calls inside, and then for the fork, each for a bounded time.
bool mayPassLocked(const ForkGate &g, Clock::time_point arrived, Clock::time_point &until) {
    if (g.forks == 0) return true;
    until = std::max(g.prepared, arrived) + kCallWaitsForFork;
    return Clock::now() >= until;
}

void enterLocked(ForkGate &g, std::unique_lock<std::mutex> &lock) {
    const auto arrived = Clock::now();
    Clock::time_point until;
    while (!mayPassLocked(g, arrived, until)) g.reopened.wait_until(lock, until);
    ++g.inside;
}

void leaveLocked(ForkGate &g) {
    if (--g.inside == 0 && g.preparing > 0) g.left.notify_all();
}

void prepareFork() {
    ForkGate &g = gate();
    std::unique_lock<std::mutex> lock(g.mutex);
    const auto givesUp = Clock::now() + kForkWaitsForCalls;
    ++g.forks;
    if (g.preparing++ == 0 || givesUp > g.prepared) g.prepared = givesUp;
    g.left.wait_until(lock, givesUp, [&g] { return g.inside == 0; });
    if (--g.preparing == 0) {
        // The calls waiting now wait for the rest of the fork alone.
        g.prepared = Clock::now();
        g.reopened.notify_all();
    }
}

void afterForkInParent() {
    ForkGate &g = gate();
    std::lock_guard<std::mutex> lock(g.mutex);
    if (--g.forks == 0) g.reopened.notify_all();
}

void afterForkInChild() {
    ForkGate &g = gate();
    if (g.inside > 0) gForkedWhileBusy = true;
    // The threads that held or waited on these stayed in the parent; waking
    // or destroying a condition that counts them would wait for them for ever.
    new (&g.mutex) std::mutex;
    new (&g.left) std::condition_variable;
    new (&g.reopened) std::condition_variable;
    g.inside = 0;
    g.forks = 0;
    g.preparing = 0;
}

// For a bus write of this thread that waits for another process's lock:
// while a fork is pending it steps aside.
bool giveWayNow() {
    if (tDepth == 0) return false;  // outside, it keeps no fork waiting
    ForkGate &g = gate();
    std::lock_guard<std::mutex> lock(g.mutex);
    return g.forks > 0;
}

// It comes back once no fork is pending, so that it is never inside SQLite
// at a fork. Its bound is the write's own, not an arriving call's: coming
// back sooner, it would only wait inside for the other process's lock again,
// and a fork waiting for a lock of the application's that this thread holds
// would wait all the same.
void giveWay(Clock::time_point until) {
    ForkGate &g = gate();
    std::unique_lock<std::mutex> lock(g.mutex);
    leaveLocked(g);
    while (g.forks > 0 && Clock::now() < until) g.reopened.wait_until(lock, until);
    ++g.inside;
}

// Once, when the library is loaded; unloading it takes the handlers away.
const bool kRegistered = [] {
    gate();
    tokenbus::yieldWriteWaitsTo({giveWayNow, giveWay});
    return pthread_atfork(prepareFork, afterForkInParent, afterForkInChild) == 0;
}();

}  // namespace

InsideModule::InsideModule() {
    if (tDepth++ > 0) return;
    ForkGate &g = gate();
    std::unique_lock<std::mutex> lock(g.mutex);
    enterLocked(g, lock);
}

InsideModule::InsideModule(UnlessForking) {
    if (tDepth > 0) {
        ++tDepth;
        return;
    }
    ForkGate &g = gate();
    std::lock_guard<std::mutex> lock(g.mutex);
    if (g.forks > 0) {
        entered_ = false;
        return;
    }
    ++tDepth;
    ++g.inside;
}

InsideModule::~InsideModule() {
    if (!entered_ || --tDepth > 0) return;
    ForkGate &g = gate();
    std::lock_guard<std::mutex> lock(g.mutex);
    leaveLocked(g);
}

bool forkedWhileBusy() { return gForkedWhileBusy; }

bool forkHandlersRegistered() { return kRegistered; }

}  // namespace vlp11
