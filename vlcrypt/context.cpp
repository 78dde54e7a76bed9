/*
 * Creates and destroys the library context. Creation stores the callbacks, seeds the mask
 * generator from the random callback and records the processor's multiplication support;
 * destruction wipes the generator before the memory is released. Without a random callback the
 * generator is never instantiated.
 */
#include "vlcrypt/context.h"

#include "vlcrypt/cpu_features.h"
#include "vlcrypt/secure_mem.h"

#include <ctime>
#include <new>

namespace {
const std::uint8_t kPersonalisation[8] = {'v', 'l', '_', 'c', 'r', 'y', 'p', 't'};
}

extern "C" int vl_crypt_create(const vl_crypt_config *config, vl_crypt_ctx **out) {
    if (!config || !out) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    // A key callback alone is refused, since the masks would have no seed.
    if (config->keygen && !config->random) return VL_CRYPT_ERR_INVALID_ARGUMENT;

    vl_crypt_ctx *ctx = new (std::nothrow) vl_crypt_ctx();
    if (!ctx) return VL_CRYPT_ERR_NO_MEMORY;
    ctx->random = config->random;
    ctx->keygen = config->keygen ? config->keygen : config->random;

    if (ctx->random) {
        std::uint8_t entropy[32];
        if (ctx->random(entropy, sizeof entropy) != 0) {
            vlcrypt::secure_zero(entropy, sizeof entropy);
            delete ctx;
            return VL_CRYPT_ERR_RNG;
        }
        std::uint8_t nonce[8];
        std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr));
        // Little-endian seconds: the lowest byte of now lands in nonce[0].
        for (int i = 0; i < 8; ++i) nonce[i] = static_cast<std::uint8_t>(now >> (8 * i));
        vl_crypt_drbg_instantiate(ctx, entropy, nonce, kPersonalisation);
        vlcrypt::secure_zero(entropy, sizeof entropy);
        vlcrypt::secure_zero(nonce, sizeof nonce);
    }

    ctx->has_clmul = vl_crypt_cpu_has_clmul();
    *out = ctx;
    return VL_CRYPT_OK;
}

extern "C" void vl_crypt_destroy(vl_crypt_ctx *ctx) {
    if (!ctx) return;
    vl_crypt_drbg_wipe(ctx);
    delete ctx;
}
