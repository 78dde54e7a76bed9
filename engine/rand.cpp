/*
 * Serves OpenSSL's random requests from one dealer shared by the whole process. Create makes the
 * mutex, set_session installs a dealer, clear_session removes it, and destroy drops both. Reading,
 * setting and clearing take the mutex; create and destroy do not, so they must not overlap with
 * the other calls.
 */
#include "engine/rand.h"

#include <memory>

#include "engine/err.h"
#include "engine/p11/dealer.h"
#include "engine/util/mtx.h"

namespace {

// Plain pointers: OpenSSL may destroy the engine from its own exit handler,
// after the static destructors of this module have run.
vl_eng_mtx *randMutex = nullptr;
vl_eng_p11_dealer *randDealer = nullptr;

// The slots are OpenSSL's seed, bytes, cleanup, add, pseudorand and status, in that order.
const RAND_METHOD kMethod = {nullptr, vl_eng_rand_bytes, nullptr, nullptr, nullptr, nullptr};

}  // namespace

int vl_eng_rand_create() {
    delete randDealer;
    randDealer = nullptr;
    randMutex = vl_eng_mtx_init().release();
    return randMutex != nullptr;
}

int vl_eng_rand_destroy() {
    delete randDealer;
    randDealer = nullptr;
    delete randMutex;
    // With the mutex pointer null, later byte requests fail at the lock check before they reach
    // the deleted dealer.
    randMutex = nullptr;
    return 1;
}

int vl_eng_rand_bytes(unsigned char *buf, int num) {
    if (randMutex == nullptr || !randMutex->lock()) {
        VL_ENG_ERR(VL_ENG_F_RAND_BYTES, VL_ENG_R_MUTEX_LOCK_FAILED);
        return 0;
    }
    // Stays 0 for a negative count, which adds no error entry.
    int ok = 0;
    if (randDealer == nullptr)
        VL_ENG_ERR(VL_ENG_F_RAND_BYTES, VL_ENG_R_SESSION_NOT_SET);
    else if (num >= 0)
        ok = randDealer->random(buf, static_cast<std::size_t>(num));
    if (!randMutex->unlock()) {
        VL_ENG_ERR(VL_ENG_F_RAND_BYTES, VL_ENG_R_MUTEX_UNLOCK_FAILED);
        return 0;
    }
    return ok;
}

int vl_eng_rand_set_session(vl_eng_p11_session *session) {
    if (randMutex == nullptr || !randMutex->lock()) {
        VL_ENG_ERR(VL_ENG_F_RAND_INIT, VL_ENG_R_MUTEX_LOCK_FAILED);
        return 0;
    }
    // The new dealer is made before the old one is deleted, so when creation fails the previous
    // source stays in use.
    std::unique_ptr<vl_eng_p11_dealer> dealer = vl_eng_p11_dealer::create(session);
    const bool made = dealer != nullptr;
    if (made) {
        session->release();  // the dealer holds its own reference
        delete randDealer;   // the previous one
        randDealer = dealer.release();
    }
    int unlocked = randMutex->unlock();
    return made && unlocked;
}

int vl_eng_rand_clear_session() {
    // No mutex means no dealer either, so there is nothing to clear and this counts as success.
    if (randMutex == nullptr) return 1;
    if (!randMutex->lock()) {
        VL_ENG_ERR(VL_ENG_F_RAND_INIT, VL_ENG_R_MUTEX_LOCK_FAILED);
        return 0;
    }
    delete randDealer;
    randDealer = nullptr;
    return randMutex->unlock();
}

const RAND_METHOD *vl_eng_rand_method() { return &kMethod; }

int vl_eng_rand_install(ENGINE *e) { return ENGINE_set_RAND(e, &kMethod); }

int vl_eng_rand_remove(ENGINE *e) { return ENGINE_set_RAND(e, nullptr); }
