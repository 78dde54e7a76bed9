// GOST R 34.11-94 hash with the GOST 28147-89 step of its own S-boxes.
#pragma once

#include "vlcrypt/gost_sboxes.h"

#include <cstddef>
#include <cstdint>

namespace vlcrypt {

extern const Gost89Sbox kGost94CryptoProSbox;  // id-GostR3411-94-CryptoProParamSet
extern const Gost89Sbox kGost94TestSbox;       // id-GostR3411-94-TestParamSet

const Gost89StepTables &gost94_cryptopro_tables();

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
