// The hash handle: one record per object, the algorithm state in its own
// heap block, and a flag that tracks whether init has run since the last
// final, so a never-initialised or finished object refuses to hash garbage.
#include "vlcrypt/gost94.h"
#include "vlcrypt/secure_mem.h"
#include "vlcrypt/streebog.h"
#include "vlcrypt/vl_crypt.h"

#include <cstring>
#include <new>

namespace {

// One row per algorithm, letting the handle functions below work without knowing the state type.
// state_size governs allocation, copying and wiping, so it must cover everything that init, update
// and final touch.
struct HashAlgorithm {
    std::size_t state_size;
    std::size_t digest_size;
    void (*init)(void *state);
    void (*update)(void *state, const unsigned char *data, std::size_t len);
    void (*final)(void *state, unsigned char *out);  // wipes the state
};

void gost94Init(void *s) { vlcrypt::gost94_init(static_cast<vlcrypt::Gost94State *>(s)); }
void gost94Update(void *s, const unsigned char *d, std::size_t n) {
    vlcrypt::gost94_update(static_cast<vlcrypt::Gost94State *>(s), d, n);
}
void gost94Final(void *s, unsigned char *out) { vlcrypt::gost94_final(static_cast<vlcrypt::Gost94State *>(s), out); }

void streebog256Init(void *s) { vlcrypt::streebog_init(static_cast<vlcrypt::StreebogState *>(s), 0); }
void streebog512Init(void *s) { vlcrypt::streebog_init(static_cast<vlcrypt::StreebogState *>(s), 1); }
void streebogUpdate(void *s, const unsigned char *d, std::size_t n) {
    vlcrypt::streebog_update(static_cast<vlcrypt::StreebogState *>(s), d, n);
}
void streebogFinal(void *s, unsigned char *out) {
    vlcrypt::streebog_final(static_cast<vlcrypt::StreebogState *>(s), out);
}

// Indexed directly by type, so the rows must follow the VL_CRYPT_HASH_ constants, counted from
// zero. The Streebog rows share update and final; the digest length therefore has to come from the
// state that init prepared.
const HashAlgorithm kAlgorithms[] = {
    {sizeof(vlcrypt::Gost94State), 32, gost94Init, gost94Update, gost94Final},
    {sizeof(vlcrypt::StreebogState), 32, streebog256Init, streebogUpdate, streebogFinal},
    {sizeof(vlcrypt::StreebogState), 64, streebog512Init, streebogUpdate, streebogFinal},
};

// The range check guards the array index. A new algorithm needs both a row in the table and a new
// upper bound here.
const HashAlgorithm *algorithmFor(int type) {
    if (type < VL_CRYPT_HASH_GOST94 || type > VL_CRYPT_HASH_STREEBOG512) return nullptr;
    return &kAlgorithms[type];
}

// Storage for the one-shot hash, big enough and aligned for either state. A new state type must
// join the union before vl_crypt_hash can use it.
union AnyHashState {
    vlcrypt::Gost94State gost94;
    vlcrypt::StreebogState streebog;
};

}  // namespace

struct vl_crypt_hash_obj {
    void *state;
    const HashAlgorithm *alg;  // init, update and final of the type
    bool ready;                // init has run and final has not
};

namespace {

// A handle of the algorithm with zeroed state, or null when out of memory.
vl_crypt_hash_obj *newHandle(const HashAlgorithm *alg) {
    auto *hash = new (std::nothrow) vl_crypt_hash_obj{};
    if (!hash) return nullptr;
    // Raw memory with no constructor run, so a state must be usable from plain zeroed bytes. The
    // nothrow form turns exhaustion into a null return, which suits the C interface.
    hash->state = ::operator new(alg->state_size, std::nothrow);
    if (!hash->state) {
        delete hash;
        return nullptr;
    }
    // Duplication copies the whole block even if init never ran, so the bytes need defined values
    // from the start.
    std::memset(hash->state, 0, alg->state_size);
    hash->alg = alg;
    return hash;
}

}  // namespace

extern "C" {

int vl_crypt_hash_create(vl_crypt_ctx *ctx, int type, vl_crypt_hash_obj **out) {
    if (!ctx || !out) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    const HashAlgorithm *alg = algorithmFor(type);
    if (!alg) return VL_CRYPT_ERR_BAD_ALG;
    vl_crypt_hash_obj *hash = newHandle(alg);
    if (!hash) return VL_CRYPT_ERR_NO_MEMORY;
    *out = hash;
    return VL_CRYPT_OK;
}

int vl_crypt_hash_dup(const vl_crypt_hash_obj *hash, vl_crypt_hash_obj **out) {
    // This reads *out, so the caller must set it beforehand, for instance to null. A different
    // handle already stored there is overwritten, not destroyed.
    if (!hash || !out || *out == hash) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    vl_crypt_hash_obj *copy = newHandle(hash->alg);
    if (!copy) return VL_CRYPT_ERR_NO_MEMORY;
    // A flat copy, which requires that a state hold no pointers into itself. Afterwards both
    // handles go on independently, so a common prefix need be hashed only once.
    std::memcpy(copy->state, hash->state, hash->alg->state_size);
    copy->ready = hash->ready;
    *out = copy;
    return VL_CRYPT_OK;
}

void vl_crypt_hash_destroy(vl_crypt_hash_obj *hash) {
    if (!hash) return;
    // A hash dropped before its final still holds message-dependent state.
    if (hash->state) vlcrypt::secure_zero(hash->state, hash->alg->state_size);
    ::operator delete(hash->state);
    // Has to come last, because it clears the state pointer and the alg pointer that the lines
    // above still use.
    vlcrypt::secure_zero(hash, sizeof *hash);
    delete hash;
}

int vl_crypt_hash_init(vl_crypt_hash_obj *hash) {
    if (!hash) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    // Calling this in the middle of a message starts over and drops what was absorbed.
    hash->alg->init(hash->state);
    hash->ready = true;
    return VL_CRYPT_OK;
}

void vl_crypt_hash_update(vl_crypt_hash_obj *hash, const unsigned char *data, size_t len) {
    if (!hash || !data || len == 0 || !hash->ready) return;
    hash->alg->update(hash->state, data, len);
}

int vl_crypt_hash_final(vl_crypt_hash_obj *hash, unsigned char *out, size_t *out_len) {
    if (!hash || !out_len) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    // Saved first because the next line replaces the caller's capacity with the required size. For
    // Streebog-512 a stated 32 fails with 64 left in *out_len, and the state stays intact for a
    // second try.
    const size_t stated = *out_len;
    *out_len = hash->alg->digest_size;
    if (!out) return VL_CRYPT_OK;
    if (stated < hash->alg->digest_size) return VL_CRYPT_ERR_INVALID_LENGTH;
    if (!hash->ready) return VL_CRYPT_ERR_NOT_INITIALIZED;
    hash->alg->final(hash->state, out);
    hash->ready = false;
    return VL_CRYPT_OK;
}

// There is no length parameter for out, so the caller must provide 32 or 64 bytes according to
// type. An unknown type leaves out untouched, while an empty message still produces a digest.
void vl_crypt_hash(int type, const unsigned char *data, size_t len, unsigned char *out) {
    const HashAlgorithm *alg = algorithmFor(type);
    if (!alg || !out) return;
    AnyHashState state;
    alg->init(&state);
    if (data && len) alg->update(&state, data, len);
    alg->final(&state, out);
}

}  // extern "C"
