// The published GOST 28147-89 S-box sets (internal). Row i is the S-box of
// the i-th least significant nibble of the round function's input.
#pragma once

#include <cstdint>

namespace vlcrypt {

// Null for a type without an S-box set (16 to 20, and 32 for Magma).
const std::uint8_t (*gost_sbox_rows(int type))[16];

}  // namespace vlcrypt
