#include "platform/vlpkcs11ext/fork_gate.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <new>

namespace vlp11 {

namespace {

struct Gate {
    std::mutex mutex;  // held by the forking thread from the preparation until the fork is done
    std::condition_variable left, reopened;
    int inside = 0;
    bool forking = false;
};

// Never destroyed: threads may pass the gate while the program ends.
Gate &gate() {
    static Gate *const g = new Gate;
    return *g;
}

thread_local int tDepth = 0;

void prepareFork() {
    Gate &g = gate();
    std::unique_lock<std::mutex> lock(g.mutex);
    g.forking = true;  // nobody new enters, so a busy module cannot hold the fork off
    g.left.wait(lock, [&g] { return g.inside == 0; });
    lock.release();
}

void afterForkInParent() {
    Gate &g = gate();
    g.forking = false;
    g.mutex.unlock();
    g.reopened.notify_all();
}

void afterForkInChild() {
    Gate &g = gate();
    g.forking = false;
    // The threads that waited on these stayed in the parent; waking or
    // destroying a condition that counts them would wait for them for ever.
    new (&g.left) std::condition_variable;
    new (&g.reopened) std::condition_variable;
    g.mutex.unlock();
}

// Once, when the library is loaded; unloading it takes the handlers away.
const bool kRegistered = [] {
    gate();
    return pthread_atfork(prepareFork, afterForkInParent, afterForkInChild) == 0;
}();

}  // namespace

InsideModule::InsideModule() {
    if (tDepth++ > 0) return;
    Gate &g = gate();
    std::unique_lock<std::mutex> lock(g.mutex);
    g.reopened.wait(lock, [&g] { return !g.forking; });
    ++g.inside;
}

InsideModule::~InsideModule() {
    if (--tDepth > 0) return;
    Gate &g = gate();
    std::lock_guard<std::mutex> lock(g.mutex);
    if (--g.inside == 0 && g.forking) g.left.notify_all();
}

}  // namespace vlp11
