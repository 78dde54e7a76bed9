/*
 * Gives the engine an owned lock: vl_eng_mtx_init creates the CRYPTO_RWLOCK and hands it to an
 * object whose destructor frees it.
 */
#include "engine/util/mtx.h"

#include <new>

#include "engine/err.h"

vl_eng_mtx::~vl_eng_mtx() { CRYPTO_THREAD_lock_free(lock_); }

int vl_eng_mtx::lock() { return CRYPTO_THREAD_write_lock(lock_); }

int vl_eng_mtx::unlock() { return CRYPTO_THREAD_unlock(lock_); }

std::unique_ptr<vl_eng_mtx> vl_eng_mtx_init() {
    CRYPTO_RWLOCK *lock = CRYPTO_THREAD_lock_new();
    if (lock == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_MTX_INIT, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    std::unique_ptr<vl_eng_mtx> mtx(new (std::nothrow) vl_eng_mtx(lock));
    if (!mtx) {
        // No object took the lock over, so it must be freed here.
        CRYPTO_THREAD_lock_free(lock);
        VL_ENG_ERR(VL_ENG_F_VL_ENG_MTX_INIT, ERR_R_MALLOC_FAILURE);
    }
    return mtx;
}
