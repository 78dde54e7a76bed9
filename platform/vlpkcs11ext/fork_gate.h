// A fork of the process waits at the gate until no thread is inside the
// module's work, and threads that arrive meanwhile wait for the fork: so a
// child starts with no lock of SQLite's, or of the module's, held by a
// thread it does not have. Every entry point is inside the gate for its
// whole call, except where it would wait for long or for a thread that may
// itself be waiting at the gate: C_WaitForSlotEvent and the slot-event
// thread are inside only while they read the bus (the slot-event thread
// reads it after the fork), C_Initialize and C_Finalize are outside while
// they end a slot-event thread, and a bus write waiting for another
// process's write lock steps aside while a fork is pending: it leaves the
// gate, waits for the fork (as long as it would wait for that lock), and
// enters again (tokenbus::yieldWriteWaitsTo).
//
// Both waits are bounded (half a second for the fork, 50 ms after that for
// an arriving call), and nothing is held from the preparation to the fork:
// an application that takes a lock of its own around its calls, and takes
// it again in a fork preparation that runs after ours, would otherwise wait
// for a thread that waits at our gate. Where a bound runs out and a thread
// is still inside at the fork, the child's module knows (forkedWhileBusy)
// and refuses to start there.
#pragma once

namespace vlp11 {

// While it lives, its thread is inside the gate. Nested on one thread, only
// the outermost counts: a thread inside never waits for a fork.
class InsideModule {
public:
    InsideModule();
    // For work that can be left for later (the slot-event thread's looks at
    // the bus): it does not enter while a fork is pending, and entered()
    // says so. It neither keeps a fork waiting nor waits for one.
    struct UnlessForking {};
    explicit InsideModule(UnlessForking);
    ~InsideModule();
    InsideModule(const InsideModule &) = delete;
    InsideModule &operator=(const InsideModule &) = delete;

    bool entered() const { return entered_; }

private:
    bool entered_ = true;
};

// In a process forked while a thread was inside the module: what the module
// holds may be held for ever by a thread this process does not have, so it
// is never touched here. C_Initialize answers CKR_GENERAL_ERROR, every other
// call CKR_CRYPTOKI_NOT_INITIALIZED.
bool forkedWhileBusy();

// False when the fork handlers could not be registered (no memory): then a
// child could start with the parent's locks held, and the module refuses to start.
bool forkHandlersRegistered();

}  // namespace vlp11
