/*
 * Seeds, runs and wipes the mask generator kept in the library context. Instantiation must come
 * first: it fills the core, sets the request counter to 1 and opens the spin lock. Each request
 * then takes the lock, reseeds if the counter has passed the interval, produces its bytes and
 * counts itself. Reseeding therefore runs under the lock and blocks other threads for as long as
 * the random callback takes.
 */
#include "vlcrypt/drbg.h"

#include "vlcrypt/clock.h"
#include "vlcrypt/context.h"
#include "vlcrypt/secure_mem.h"

#include <cstring>

namespace {

constexpr std::size_t kEntropySize = 32;
constexpr std::size_t kAdditionalSize = 16;

// Used only when the random callback keeps failing at reseed time; not secret,
// the masks stay usable with it.
const std::uint8_t kFallbackFill[kEntropySize] = {
    0x00, 0x00, 0x00, 0x00, 0x6d, 0x61, 0x73, 0x6b, 0x2d, 0x66, 0x61, 0x6c, 0x6c, 0x62, 0x61, 0x63,
    0x6b, 0x2d, 0x66, 0x69, 0x6c, 0x6c, 0x9e, 0x37, 0x79, 0xb9, 0x7f, 0x4a, 0x7c, 0x15, 0xf3, 0x9c,
};

void put_le32(std::uint8_t *p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Material is 32 bytes from the callback, then 4 of clock, the caller's buffer address and zeros
// up to 48. Only the first part falls back to the fixed fill, whose first 4 bytes the clock
// overwrites.
void reseed(vl_crypt_ctx *ctx, const std::uint8_t *caller_buffer) {
    std::uint8_t material[kEntropySize + kAdditionalSize] = {};
    bool got = false;
    for (int attempt = 0; attempt < vlcrypt::kDrbgReseedAttempts && !got; ++attempt)
        got = ctx->random && ctx->random(material, kEntropySize) == 0;
    if (!got) {
        std::memcpy(material, kFallbackFill, kEntropySize);
        put_le32(material, static_cast<std::uint32_t>(vlcrypt::processor_clock()));
    }
    put_le32(material + kEntropySize, static_cast<std::uint32_t>(vlcrypt::processor_clock()));
    std::uintptr_t address = reinterpret_cast<std::uintptr_t>(caller_buffer);
    std::memcpy(material + kEntropySize + 4, &address, sizeof address);
    ctx->drbg.core.reseed(material, sizeof material);
    vlcrypt::secure_zero(material, sizeof material);
    ctx->drbg.reseed_counter = 1;
}

}  // namespace

void vl_crypt_drbg_instantiate(vl_crypt_ctx *ctx, const std::uint8_t entropy[32], const std::uint8_t nonce[8],
                               const std::uint8_t personalisation[8]) {
    std::uint8_t material[48];
    std::memcpy(material, entropy, 32);
    std::memcpy(material + 32, nonce, 8);
    std::memcpy(material + 40, personalisation, 8);
    ctx->drbg.core.instantiate(material, sizeof material);
    vlcrypt::secure_zero(material, sizeof material);
    ctx->drbg.reseed_counter = 1;
    ctx->drbg.lock.store(0, std::memory_order_release);
}

void vl_crypt_drbg_generate(vl_crypt_ctx *ctx, std::uint8_t *out, std::size_t len) {
    vl_crypt_mask_generator &g = ctx->drbg;
    while (g.lock.exchange(1, std::memory_order_acquire) != 0) {
    }
    // The counter starts at 1, so requests 1 to 10000 pass and request 10001 finds 10001 > 10000
    // and reseeds first.
    if (g.reseed_counter > vlcrypt::kDrbgReseedInterval) reseed(ctx, out);
    g.core.generate(out, len);
    ++g.reseed_counter;
    g.lock.store(0, std::memory_order_release);
}

void vl_crypt_drbg_wipe(vl_crypt_ctx *ctx) {
    vlcrypt::secure_zero(&ctx->drbg.core, sizeof ctx->drbg.core);
    ctx->drbg.reseed_counter = 0;
}
