// A fork of the process waits at the gate until no thread is inside the
// module's work, and no thread enters while it waits: so a child never
// starts with a lock of SQLite's, or of the module's, held by a thread it
// does not have. Every entry point is inside the gate for its whole call,
// except where it would wait for long or for a thread that may itself be
// waiting at the gate: C_WaitForSlotEvent and the slot-event thread are
// inside only while they read the bus, and C_Initialize and C_Finalize are
// outside while they end a slot-event thread.
#pragma once

namespace vlp11 {

// While it lives, its thread is inside the gate. Nested on one thread, only
// the outermost counts: a thread inside never waits for a fork.
class InsideModule {
public:
    InsideModule();
    ~InsideModule();
    InsideModule(const InsideModule &) = delete;
    InsideModule &operator=(const InsideModule &) = delete;
};

}  // namespace vlp11
