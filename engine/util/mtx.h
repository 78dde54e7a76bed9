// A lock object of the engine over an OpenSSL CRYPTO_RWLOCK.
#pragma once

#include <memory>

#include <openssl/crypto.h>

class vl_eng_mtx {
public:
    ~vl_eng_mtx();
    vl_eng_mtx(const vl_eng_mtx &) = delete;
    vl_eng_mtx &operator=(const vl_eng_mtx &) = delete;

    int lock();    // write lock; nonzero on success
    int unlock();  // nonzero on success

private:
    friend std::unique_ptr<vl_eng_mtx> vl_eng_mtx_init();
    explicit vl_eng_mtx(CRYPTO_RWLOCK *lock) : lock_(lock) {}
    CRYPTO_RWLOCK *lock_;
};

// A new mutex, or nullptr after pushing a malloc failure.
std::unique_ptr<vl_eng_mtx> vl_eng_mtx_init();
