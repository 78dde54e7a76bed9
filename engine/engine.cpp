/*
 * Binds the engine to OpenSSL and manages its life. Binding sets the id and callbacks, runs a
 * table of create steps in order, and publishes the engine pointer last; destruction clears that
 * pointer and undoes the steps backwards. Separately, OpenSSL's init and finish callbacks set up
 * and release the methods and the library context while the engine is in use. Only one engine can
 * be bound at a time, and unloading relies on the published pointer to tell whether destruction
 * really ran.
 */
#include "engine/engine.h"

#include <atomic>
#include <cstddef>

#include "engine/cipher.h"
#include "engine/crypt_ctx.h"
#include "engine/digest.h"
#include "engine/ec.h"
#include "engine/err.h"
#include "engine/methods.h"
#include "engine/rand.h"
#include "engine/standalone/standalone.h"
#include "engine/vl_engine.h"

namespace {

// Non-null from the end of a successful bind until the start of engineDestroy.
std::atomic<ENGINE *> boundEngine{nullptr};
// Remembered because OpenSSL's destroy callback receives only the engine, and the steps must be
// undone in the same mode they were made in.
int boundStandalone = 0;
CRYPTO_RWLOCK *globalLock = nullptr;

int createGlobalLock(ENGINE *, int) {
    globalLock = CRYPTO_THREAD_lock_new();
    if (globalLock == nullptr) {
        VL_ENG_ERR(VL_ENG_F_ENGINE_BIND, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    return 1;
}

int freeGlobalLock(ENGINE *, int) {
    CRYPTO_THREAD_lock_free(globalLock);
    globalLock = nullptr;
    return 1;
}

// The parts made at binding, in order; a failure undoes the earlier ones in
// reverse, and destroy undoes them all in reverse.
struct BindStep {
    int (*create)(ENGINE *e, int standalone);
    int (*destroy)(ENGINE *e, int standalone);
};

// Error strings are loaded first and unloaded last, so entries pushed by the steps between them
// have their texts. The standalone step does nothing and reports success when the engine is bound
// without control commands.
const BindStep kBindSteps[] = {
    {[](ENGINE *, int) { return vl_eng_load_gost_err_strings(); },
     [](ENGINE *, int) { return vl_eng_unload_gost_err_strings(); }},
    {[](ENGINE *, int) { return vl_eng_load_engine_err_strings(); },
     [](ENGINE *, int) { return vl_eng_unload_engine_err_strings(); }},
    {createGlobalLock, freeGlobalLock},
    {[](ENGINE *, int) { return vl_eng_create_ec_key_method(); },
     [](ENGINE *, int) { return vl_eng_destroy_ec_key_method(); }},
    {[](ENGINE *e, int) { return vl_eng_create_ciphers(e); },
     [](ENGINE *e, int) { return vl_eng_destroy_ciphers(e); }},
    {[](ENGINE *e, int) { return vl_eng_create_digests(e); },
     [](ENGINE *e, int) { return vl_eng_destroy_digests(e); }},
    {[](ENGINE *e, int standalone) { return standalone ? vl_eng_standalone_init(e) : 1; },
     [](ENGINE *e, int standalone) { return standalone ? vl_eng_standalone_destroy(e) : 1; }},
    {[](ENGINE *, int) { return vl_eng_rand_create(); }, [](ENGINE *, int) { return vl_eng_rand_destroy(); }},
};
constexpr std::size_t kBindStepCount = sizeof(kBindSteps) / sizeof(kBindSteps[0]);

// OpenSSL calls this when the engine gains its first functional reference. It does not call finish
// after a failed init, so the methods must be freed here.
int engineInit(ENGINE *) {
    if (!vl_eng_create_methods()) return 0;
    if (!vl_eng_crypt_ctx_init()) {
        vl_eng_free_methods();
        return 0;
    }
    return 1;
}

int engineFinish(ENGINE *) {
    vl_eng_crypt_ctx_finish();
    vl_eng_free_methods();
    return 1;
}

int engineDestroy(ENGINE *e) {
    // Saved before the reset below, since the destroy steps still need the mode.
    int standalone = boundStandalone;
    boundEngine.store(nullptr);
    boundStandalone = 0;
    int ok = 1;
    // A failing step does not stop the rest; it only turns the result into 0.
    for (std::size_t i = kBindStepCount; i-- > 0;)
        if (!kBindSteps[i].destroy(e, standalone)) ok = 0;
    return ok;
}

}  // namespace

int vl_eng_bind(ENGINE *e, int standalone) {
    if (boundEngine.load() != nullptr) {
        VL_ENG_ERR(VL_ENG_F_ENGINE_CREATE, VL_ENG_R_ENGINE_HAS_BEEN_ALREADY_CREATED);
        return 0;
    }
    if (!ENGINE_set_id(e, kVlEngineId) || !ENGINE_set_name(e, kVlEngineName) ||
        !ENGINE_set_pkey_meths(e, vl_eng_pkey_meths) ||
        !ENGINE_set_pkey_asn1_meths(e, vl_eng_pkey_asn1_meths) || !ENGINE_set_init_function(e, engineInit) ||
        !ENGINE_set_finish_function(e, engineFinish))
        return 0;
    // A failing step is not destroyed itself, so it must clean up after itself. If the step at
    // index 3 fails, the loop below destroys 2, 1 and 0.
    for (std::size_t done = 0; done < kBindStepCount; ++done) {
        if (!kBindSteps[done].create(e, standalone)) {
            while (done-- > 0) kBindSteps[done].destroy(e, standalone);
            return 0;
        }
    }
    // Set only after the steps have succeeded. Otherwise a caller that frees the engine after a
    // failed bind, as vl_eng_load_engine does, would run engineDestroy on steps already undone.
    if (!ENGINE_set_destroy_function(e, engineDestroy)) {
        for (std::size_t i = kBindStepCount; i-- > 0;) kBindSteps[i].destroy(e, standalone);
        return 0;
    }
    boundStandalone = standalone;
    boundEngine.store(e);
    return 1;
}

// Null until binding has created the lock, and again after destroy.
CRYPTO_RWLOCK *vl_eng_global_lock() { return globalLock; }

// Uses the same bound as the Magma MAC row of the digest table: false for 0x10101007, true from
// 0x10101008.
bool vl_eng_has_magma_mac() { return OpenSSL_version_num() > 0x10101007UL; }

int vl_eng_load_engine() {
    ENGINE *e = ENGINE_new();
    if (e == nullptr) return 0;
    if (!vl_eng_bind(e, 0)) {
        ENGINE_free(e);
        return 0;
    }
    // The list takes a reference of its own. Ours is kept after success, and vl_eng_unload_engine
    // releases it.
    if (!ENGINE_add(e)) {
        // Not listed: freeing our only reference runs destroy, which unbinds.
        ENGINE_free(e);
        return 0;
    }
    return 1;
}

// Adds no reference, so the pointer is good only while the engine stays bound.
ENGINE *vl_eng_get0_engine() { return boundEngine.load(); }

int vl_eng_unload_engine() {
    ENGINE *e = boundEngine.load();
    if (e == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_UNLOAD_ENGINE, VL_ENG_R_ENGINE_HAS_NOT_BEEN_INITIALIZED);
        return 0;
    }
    // Drops the list's reference; the ENGINE_free that follows drops the one kept since loading.
    if (!ENGINE_remove(e)) return 0;
    if (!ENGINE_free(e)) return 0;
    // Destroy runs only when the last reference goes, and it clears the pointer. A pointer still
    // set therefore means that someone else holds the engine, which remains bound.
    if (boundEngine.load() != nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_UNLOAD_ENGINE, VL_ENG_R_REFERENCES_REMAINED);
        return 0;
    }
    return 1;
}
