/*
 * Hands out one software-library context, created by the first caller that asks for it and shared
 * by later ones. An atomic flag gives a lock-free path once the context exists; before that a
 * mutex lets one thread create it while others wait. Neither init nor finish takes the mutex, so
 * init must complete before the first request and finish must come after the last use.
 */
#include "engine/crypt_ctx.h"

#include <atomic>
#include <climits>
#include <memory>

#include <openssl/rand.h>

#include "engine/engine.h"
#include "engine/err.h"
#include "engine/util/mtx.h"

namespace {

// Plain pointers: statics with destructors could run before OpenSSL's own
// clean-up calls finish when the engine lives in a shared object.
vl_eng_mtx *creationMutex = nullptr;
std::atomic<bool> created{false};
// Owned here and meaningful to lock-free readers only after `created` reads true.
vl_crypt_ctx *context = nullptr;

// vl_crypt wants 0 for success.
int randomBytes(unsigned char *buf, size_t len) {
    while (len > 0) {
        // RAND_bytes takes an int, so long requests are split: 3000000000 bytes become 2147483647
        // and then 852516353.
        int chunk = len > INT_MAX ? INT_MAX : static_cast<int>(len);
        if (RAND_bytes(buf, chunk) != 1) return 1;
        buf += chunk;
        len -= static_cast<size_t>(chunk);
    }
    return 0;
}

}  // namespace

int vl_eng_crypt_ctx_init() {
    creationMutex = vl_eng_mtx_init().release();
    created.store(false);
    return creationMutex != nullptr;
}

void vl_eng_crypt_ctx_finish() {
    // The flag is reset along with the pointers, so a later init can start a fresh cycle.
    if (created.load()) vl_crypt_destroy(context);
    context = nullptr;
    created.store(false);
    delete creationMutex;
    creationMutex = nullptr;
}

vl_crypt_ctx *vl_eng_get0_crypt() {
    // The acquire pairs with the release store below: a thread that sees true also sees the
    // finished `context`.
    if (created.load(std::memory_order_acquire)) return context;
    if (creationMutex == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_GET0_CRYPT, VL_ENG_R_ENGINE_HAS_NOT_BEEN_INITIALIZED);
        return nullptr;
    }
    if (!creationMutex->lock()) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_GET0_CRYPT, VL_ENG_R_MUTEX_LOCK_FAILED);
        return nullptr;
    }
    // Checked again because another thread may have created the context while this one waited;
    // relaxed is enough, as the mutex already orders the two.
    if (!created.load(std::memory_order_relaxed)) {
        vl_crypt_config config{randomBytes, nullptr};
        vl_crypt_ctx *made = nullptr;
        int rc = vl_crypt_create(&config, &made);
        if (rc != VL_CRYPT_OK) {
            // The flag stays false, so the next request tries again.
            VL_ENG_ERR(VL_ENG_F_VL_ENG_GET0_CRYPT, vl_eng_reason_from_crypt(rc));
        } else {
            context = made;
            created.store(true, std::memory_order_release);
        }
    }
    vl_crypt_ctx *result = context;
    if (!creationMutex->unlock()) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_GET0_CRYPT, VL_ENG_R_MUTEX_UNLOCK_FAILED);
        return nullptr;
    }
    return result;
}
