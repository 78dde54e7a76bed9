#include "pausing_commit.h"

#include <sqlite3.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace vlp11test {

namespace {

struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool registered = false;
    int stops = 0, stopsSeen = 0, released = 0;  // a thread's stop ends once `released` counts it
} gGate;

thread_local bool tStopAfterCommit = false;
thread_local bool tCommittingWrites = false;  // the thread's statement running now ends a write transaction

bool isCommit(void *statement) {
    return std::strcmp(sqlite3_sql(static_cast<sqlite3_stmt *>(statement)), "COMMIT") == 0;
}

// Told when a statement starts and when it has run to its end: a COMMIT that
// ends a write transaction (not a read) has then been written, can be read
// and has let the write lock go.
int onStatement(unsigned event, void *, void *statement, void *) {
    if (!tStopAfterCommit || !isCommit(statement)) return 0;
    if (event == SQLITE_TRACE_STMT) {
        tCommittingWrites = sqlite3_txn_state(sqlite3_db_handle(static_cast<sqlite3_stmt *>(statement)), nullptr) ==
                            SQLITE_TXN_WRITE;
        return 0;
    }
    if (!tCommittingWrites) return 0;
    tStopAfterCommit = tCommittingWrites = false;
    std::unique_lock<std::mutex> lock(gGate.mutex);
    const int mine = ++gGate.stops;
    gGate.changed.notify_all();
    gGate.changed.wait(lock, [mine] { return gGate.released >= mine; });
    return 0;
}

int watchConnection(sqlite3 *db, const char **, const sqlite3_api_routines *) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, onStatement, nullptr);
    return SQLITE_OK;
}

// SQLite takes every automatic extension as this type.
auto asExtension() { return reinterpret_cast<void (*)(void)>(watchConnection); }

}  // namespace

PausingCommit::PausingCommit() {
    std::lock_guard<std::mutex> lock(gGate.mutex);
    if (gGate.registered) throw std::logic_error("one pausing commit at a time");
    if (sqlite3_auto_extension(asExtension()) != SQLITE_OK) throw std::runtime_error("cannot watch SQLite connections");
    gGate.registered = true;
}

PausingCommit::~PausingCommit() {
    sqlite3_cancel_auto_extension(asExtension());
    std::lock_guard<std::mutex> lock(gGate.mutex);
    gGate.released = gGate.stopsSeen = gGate.stops;  // counts go on: a thread let go here may not have woken yet
    gGate.changed.notify_all();
    gGate.registered = false;
}

void PausingCommit::stopThisThreadAfterItsNextCommit() { tStopAfterCommit = true; }

void PausingCommit::waitUntilStopped() {
    std::unique_lock<std::mutex> lock(gGate.mutex);
    gGate.changed.wait(lock, [] { return gGate.stops > gGate.stopsSeen; });
    ++gGate.stopsSeen;
}

void PausingCommit::letGo() {
    std::lock_guard<std::mutex> lock(gGate.mutex);
    gGate.released = gGate.stopsSeen;
    gGate.changed.notify_all();
}

}  // namespace vlp11test
