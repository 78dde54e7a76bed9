// The mask generator: a CTR_DRBG over plain Kuznyechik that feeds the random
// shares of the masked block ciphers. Never a source of keys or nonces.
#pragma once

#include "vlcrypt/drbg_core.h"
#include "vlcrypt/kuznyechik_plain.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

struct vl_crypt_ctx;

struct vl_crypt_mask_generator {
    vlcrypt::CtrDrbgCore<vlcrypt::KuznyechikPlain> core;
    std::uint32_t reseed_counter;
    std::atomic<std::uint8_t> lock;
};

namespace vlcrypt {
// Requests served before the generator reseeds from the random callback.
constexpr std::uint32_t kDrbgReseedInterval = 10000;
// Calls of a failing random callback before the fallback fill is used.
constexpr int kDrbgReseedAttempts = 10;
}  // namespace vlcrypt

void vl_crypt_drbg_instantiate(vl_crypt_ctx *ctx, const std::uint8_t entropy[32], const std::uint8_t nonce[8],
                               const std::uint8_t personalisation[8]);
void vl_crypt_drbg_generate(vl_crypt_ctx *ctx, std::uint8_t *out, std::size_t len);
// Zeroises the whole generator state.
void vl_crypt_drbg_wipe(vl_crypt_ctx *ctx);
