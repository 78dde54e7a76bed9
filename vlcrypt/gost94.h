// GOST R 34.11-94 hash with the GOST 28147-89 step of its own S-boxes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vlcrypt {

// Four 256-entry tables: byte i of a 32-bit word through two S-boxes,
// already rotated left by 11, so one round is four reads and three XORs.
struct Gost89StepTables {
    std::uint32_t t[4][256];
};

// Eight S-boxes of sixteen nibbles; row 0 substitutes the lowest nibble.
using Gost89Sbox = unsigned char[8][16];

extern const Gost89Sbox kGost94CryptoProSbox;  // id-GostR3411-94-CryptoProParamSet
extern const Gost89Sbox kGost94TestSbox;       // id-GostR3411-94-TestParamSet

const Gost89StepTables &gost94_cryptopro_tables();
void gost89_expand_sbox(const Gost89Sbox &sbox, Gost89StepTables *out);

struct Gost94State {
    std::uint64_t h[4];        // chaining value, little-endian words
    std::uint64_t sigma[4];    // sum of the blocks mod 2^256
    std::uint64_t length;      // message length in bytes
    unsigned char pending[32];
    std::size_t pending_len;
    const Gost89StepTables *tables;
};

// Starts a hash over the given step tables (the CryptoPro set when null).
void gost94_init(Gost94State *s, const Gost89StepTables *tables = nullptr);
void gost94_update(Gost94State *s, const unsigned char *data, std::size_t len);
// Writes 32 bytes and wipes the state.
void gost94_final(Gost94State *s, unsigned char *out);

}  // namespace vlcrypt
