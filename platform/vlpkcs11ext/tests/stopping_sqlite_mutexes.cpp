/*
 * Replaces SQLite's mutexes with recursive pthread ones and can halt one thread right after it has
 * locked one. A SqliteMutexStop opens two pipes and arms the shared gStop; the first other thread
 * to pass through mutexEnter disarms it, reports on one pipe and waits on the other, still holding
 * its mutex. waitUntilStopped() reads the report and letGo() sends the answer. The mutexes must be
 * installed before SQLite starts, and a stop must end before the next is made.
 */
#include "stopping_sqlite_mutexes.h"

#include <pthread.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace vlp11test {

namespace {

struct Mutex {
    pthread_mutex_t lock;
    bool isStatic;
};

// SQLite's static mutexes, by id (SQLITE_MUTEX_STATIC_MAIN and after).
constexpr int kFirstStatic = SQLITE_MUTEX_STATIC_MAIN;
// Room for ids 2 to 17; mutexAlloc answers null for an id beyond them.
constexpr int kStatics = 16;
Mutex gStatics[kStatics];

struct Stop {
    std::atomic<bool> armed{false};
    pthread_t except{};
    int stopped[2] = {-1, -1};  // the thread tells it has stopped
    int go[2] = {-1, -1};       // the test lets it go on
} gStop;

// Retries when a signal interrupts the read; otherwise a signal could let the stopped thread go on
// too early.
void readByte(int fd) {
    char byte;
    while (read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

void writeByte(int fd) {
    const char byte = 1;
    while (write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

void initRecursive(pthread_mutex_t &lock) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&lock, &attr);
    pthread_mutexattr_destroy(&attr);
}

int mutexInit() { return SQLITE_OK; }
int mutexEnd() { return SQLITE_OK; }

sqlite3_mutex *mutexAlloc(int id) {
    Mutex *m = nullptr;
    if (id == SQLITE_MUTEX_FAST || id == SQLITE_MUTEX_RECURSIVE) {
        m = new Mutex{};
        initRecursive(m->lock);  // a fast mutex may be recursive too
    } else if (id >= kFirstStatic && id < kFirstStatic + kStatics) {
        m = &gStatics[id - kFirstStatic];
    }
    return reinterpret_cast<sqlite3_mutex *>(m);
}

void mutexFree(sqlite3_mutex *p) {
    auto *m = reinterpret_cast<Mutex *>(p);
    // Static mutexes live in gStatics, not on the heap, so they must not be deleted.
    if (!m || m->isStatic) return;
    pthread_mutex_destroy(&m->lock);
    delete m;
}

void mutexEnter(sqlite3_mutex *p) {
    pthread_mutex_lock(&reinterpret_cast<Mutex *>(p)->lock);
    if (!gStop.armed.load() || pthread_equal(pthread_self(), gStop.except)) return;
    bool armed = true;
    // Several threads may have seen the stop armed; the exchange lets a single one through to
    // halt, and the others carry on.
    if (!gStop.armed.compare_exchange_strong(armed, false)) return;
    writeByte(gStop.stopped[1]);
    readByte(gStop.go[0]);
}

// A mutex taken this way does not halt its thread, even while a stop is armed.
int mutexTry(sqlite3_mutex *p) {
    return pthread_mutex_trylock(&reinterpret_cast<Mutex *>(p)->lock) == 0 ? SQLITE_OK : SQLITE_BUSY;
}

void mutexLeave(sqlite3_mutex *p) { pthread_mutex_unlock(&reinterpret_cast<Mutex *>(p)->lock); }

// Asked only by SQLite's own assertions, which its release build leaves out.
int mutexHeld(sqlite3_mutex *) { return 1; }

}  // namespace

bool useStoppingSqliteMutexes() {
    for (auto &m : gStatics) {
        initRecursive(m.lock);
        m.isStatic = true;
    }
    static sqlite3_mutex_methods methods = {mutexInit, mutexEnd,   mutexAlloc, mutexFree, mutexEnter,
                                            mutexTry,  mutexLeave, mutexHeld,  mutexHeld};
    return sqlite3_config(SQLITE_CONFIG_MUTEX, &methods) == SQLITE_OK;
}

SqliteMutexStop::SqliteMutexStop() {
    if (gStop.stopped[0] >= 0) throw std::logic_error("one stop of SQLite's mutexes at a time");
    if (pipe(gStop.stopped) != 0 || pipe(gStop.go) != 0) throw std::runtime_error("cannot make a stop");
    // Set before arming: a thread that sees the stop armed must already see which thread to leave
    // alone.
    gStop.except = pthread_self();
    gStop.armed.store(true);
}

SqliteMutexStop::~SqliteMutexStop() {
    gStop.armed.store(false);
    if (stopped_ && !letGo_) letGo();
    for (int fd : {gStop.stopped[0], gStop.stopped[1], gStop.go[0], gStop.go[1]}) close(fd);
    // The constructor takes -1 to mean that no stop exists, so this makes room for the next one.
    gStop.stopped[0] = gStop.stopped[1] = gStop.go[0] = gStop.go[1] = -1;
}

void SqliteMutexStop::waitUntilStopped() {
    // The pipe keeps the byte, so it does not matter whether the thread halts before or after this
    // call.
    readByte(gStop.stopped[0]);
    stopped_ = true;
}

void SqliteMutexStop::letGo() {
    writeByte(gStop.go[1]);
    letGo_ = true;
}

}  // namespace vlp11test
