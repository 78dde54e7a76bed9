// The masked block-cipher objects behind a cipher context (internal). Each
// keeps its key schedule only as random shares drawn from the context's mask
// generator; see gost_masked.h and kuznyechik_masked.h.
#pragma once

#include <cstddef>
#include <cstdint>

struct vl_crypt_ctx;

namespace vlcrypt {

enum class CipherFamily { Gost89, Magma, Kuznyechik };

struct CipherOps {
    CipherFamily family;
    std::size_t block;       // n
    std::size_t state_size;  // bytes of the state record
    // Sets up a fresh state (S-box expansion); the state memory is zeroed.
    void (*init_state)(void *state, int type);
    void (*encrypt)(const void *state, const std::uint8_t *in, std::uint8_t *out);
    void (*decrypt)(const void *state, const std::uint8_t *in, std::uint8_t *out);
    // Stores the shares of a 32-byte key; new masks when refresh is true.
    void (*load_key)(void *state, vl_crypt_ctx *ctx, const std::uint8_t *key, bool refresh);
    void (*wipe)(void *state);
    // Whole blocks, straight through: ECB and CTR (big-endian counter of n bytes).
    void (*ecb)(const void *state, const std::uint8_t *in, std::uint8_t *out, std::size_t blocks, bool decrypt);
    void (*ctr)(const void *state, std::uint8_t *counter, const std::uint8_t *in, std::uint8_t *out,
                std::size_t blocks);
    // Full-block CFB with an n-byte register, which ends as the last ciphertext block.
    void (*cfb)(const void *state, std::uint8_t *reg, const std::uint8_t *in, std::uint8_t *out, std::size_t blocks,
                bool decrypt);
    // CBC-MAC chaining: chain = E(chain ^ block) for each whole block.
    void (*cbc_mac)(const void *state, std::uint8_t *chain, const std::uint8_t *in, std::size_t blocks);
};

// Null for an unknown cipher type.
const CipherOps *cipher_ops_for(int type);

inline bool is_gost89_type(int type) { return (type & 0xf0) == 0x10; }

}  // namespace vlcrypt
