// Slot events: a watcher follows the bus (inotify plus the deadlines of
// restarts) and keeps the latest presence of every slot; a waiter gets the
// first slot whose presence or generation differs from what it was last told.
// The watcher is a thread of the module's own, or, for an application that
// lets no library start threads, the waiters themselves: each looks at the
// bus before it decides, and one at a time waits on the bus for all.
// A token that leaves and comes back between two looks still differs by its
// generation, so no change is lost. Every announced change of the bus (the
// token module's own writes to objects and PINs are not) also wakes the
// waiters, so that a failure injected for the library while they block
// (`vltoken fail any C_WaitForSlotEvent ...`) reaches them.
// Reading the bus is done inside the fork gate (fork_gate.h), waiting outside
// it; while a fork is pending, the bus is read once it is done.
// Without a bus there is no slot, so nothing ever happens: waiters wait for stop().
#pragma once

#include "platform/tokenbus/bus_watcher.h"
#include "platform/tokenbus/token_bus.h"
#include "platform/vlpkcs11ext/vlpkcs11ext.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace vlp11 {

class SlotEvents {
public:
    explicit SlotEvents(tokenbus::Bus *bus);  // null: no bus
    ~SlotEvents();

    // The current state is the baseline: it raises no event. Without `ownThread`
    // the waiters watch the bus themselves.
    void start(bool ownThread);
    void stop();   // wakes every waiter with CKR_CRYPTOKI_NOT_INITIALIZED and joins the thread
    // In a process forked from this one's: closes the watcher, taking no lock
    // and waiting for no thread (those stayed in the parent). Nothing else
    // may be called afterwards.
    void abandonInChild();

    // CKR_OK with the slot, CKR_NO_EVENT (dontBlock), or CKR_CRYPTOKI_NOT_INITIALIZED after stop().
    // `injectedFailure` is asked before each look (without the watcher's
    // lock); a nonzero result ends the wait with that value.
    CK_RV wait(bool dontBlock, CK_SLOT_ID &slot, const std::function<CK_RV()> &injectedFailure);

private:
    struct Presence {
        bool present = false;
        std::int64_t generation = 0;
        bool operator==(const Presence &o) const { return present == o.present && generation == o.generation; }
        bool operator!=(const Presence &o) const { return !(*this == o); }
    };
    std::map<CK_SLOT_ID, Presence> snapshot();
    // Reads the bus (without our lock), records what changed and wakes the
    // waiters; answers how long to wait on the bus before looking again, or
    // nothing when it did not look: a fork is pending, and the look is left
    // until it is done.
    std::optional<int> look(bool busChanged);
    // Under `mutex_`: the first slot that differs from what was last told, marked as told.
    bool takeEventLocked(CK_SLOT_ID &slot);
    void run();

    tokenbus::Bus *bus_;
    std::unique_ptr<tokenbus::BusWatcher> watcher_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<CK_SLOT_ID, Presence> latest_, reported_;
    std::uint64_t busChanges_ = 0;  // counts the bus's changes, to wake the waiters
    bool stopping_ = false;
    bool started_ = false;
    bool ownThread_ = true;
    bool waiterWatches_ = false;  // without a thread of our own: a waiter is waiting on the bus
};

}  // namespace vlp11
