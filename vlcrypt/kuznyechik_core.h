// Kuznyechik building blocks shared by the plain cipher (mask generator) and
// the masked cipher: the S-box, the linear map L and its lookup tables, and the
// key schedule. Blocks are byte strings in the standard's written order
// (byte 0 is the most significant); a 128-bit value is kept as two 64-bit
// words loaded from memory as they lie, so table lookups need no byte swaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vlcrypt::kuz {

struct Block {
    std::uint64_t w[2];
};

struct Tables {
    std::uint8_t pi[256];
    std::uint8_t pi_inv[256];
    Block ls[16][256];   // L(S(b) placed at byte j)
    Block ils[16][256];  // L^-1(S^-1(b) placed at byte j)
    Block il[16][256];   // L^-1(b placed at byte j)
    Block c[32];         // key-schedule constants C_i = L(i), i = 1..32
};

// Built once on first use, read-only afterwards.
const Tables &tables();

// Reference transforms on a byte string (slow; key schedule and tests only).
void apply_s(std::uint8_t block[16]);
void apply_r(std::uint8_t block[16]);
void apply_l(std::uint8_t block[16]);

// The ten round keys K_1..K_10 of a 32-byte key.
void expand_key(const std::uint8_t key[32], Block round_keys[10]);

inline Block load(const std::uint8_t *p) {
    Block b;
    std::memcpy(b.w, p, 16);
    return b;
}

inline void store(std::uint8_t *p, const Block &b) { std::memcpy(p, b.w, 16); }

inline Block xor_block(const Block &a, const Block &b) { return Block{{a.w[0] ^ b.w[0], a.w[1] ^ b.w[1]}}; }

inline std::uint8_t byte_at(const Block &b, int j) {
    return static_cast<std::uint8_t>(b.w[j >> 3] >> (8 * (j & 7)));
}

// Sixteen lookups in a table set: the image of x under the linear-after-byte
// map the table stands for.
inline Block lookup16(const Block (*t)[256], const Block &x) {
    std::uint64_t a = x.w[0], b = x.w[1];
    std::uint64_t r0 = 0, r1 = 0;
    for (int j = 0; j < 8; ++j) {
        const Block &e = t[j][(a >> (8 * j)) & 0xff];
        r0 ^= e.w[0];
        r1 ^= e.w[1];
    }
    for (int j = 0; j < 8; ++j) {
        const Block &e = t[8 + j][(b >> (8 * j)) & 0xff];
        r0 ^= e.w[0];
        r1 ^= e.w[1];
    }
    return Block{{r0, r1}};
}

}  // namespace vlcrypt::kuz
