// Engine-wide state and the binding shared by the static and dynamic forms.
#pragma once

#include <openssl/crypto.h>
#include <openssl/engine.h>

#include "vlcrypt/vl_crypt.h"

inline constexpr const char *kVlEngineId = "vlengine";
inline constexpr const char *kVlEngineName = "Didavid izavir";

// Binds the engine's identity, callbacks and tables to `e`; 1 or 0.
int vl_eng_bind(ENGINE *e, int standalone);

// The engine's software-crypto context, created on first use after init;
// nullptr (with an error entry) on failure.
vl_crypt_ctx *vl_eng_get0_crypt();

// The lock that guards one-time filling of shared tables; nullptr when unbound.
CRYPTO_RWLOCK *vl_eng_global_lock();

// The running OpenSSL knows magma-mac (1.1.1 release and later).
bool vl_eng_has_magma_mac();
