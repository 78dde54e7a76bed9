// The published GOST 28147-89 S-box sets and their expansion into the
// round function's lookup tables (internal), shared by the block ciphers and
// the GOST R 34.11-94 hash.
#pragma once

#include <cstdint>

namespace vlcrypt {

// Eight S-boxes of sixteen nibbles; row 0 substitutes the lowest nibble.
using Gost89Sbox = std::uint8_t[8][16];

// Four 256-entry tables: byte i of a 32-bit word through two S-boxes,
// already rotated left by 11, so one round is four reads and three XORs.
struct Gost89StepTables {
    std::uint32_t t[4][256];
};

// The S-box rows of a cipher type (16 to 20, and 32 for Magma); null for
// any other type.
const std::uint8_t (*gost_sbox_rows(int type))[16];

void gost89_expand_sbox(const std::uint8_t (*rows)[16], Gost89StepTables *out);

}  // namespace vlcrypt
