// Multiplication in the MGM fields (internal). Blocks are big-endian
// polynomials: bit i of the number is the coefficient of x^i.
#pragma once

#include <cstdint>

namespace vlcrypt {

// GF(2^128) mod x^128 + x^7 + x^2 + x + 1; r may alias a or b.
void gf128_mul_portable(std::uint8_t r[16], const std::uint8_t a[16], const std::uint8_t b[16]);
void gf128_mul_clmul(std::uint8_t r[16], const std::uint8_t a[16], const std::uint8_t b[16]);

// GF(2^64) mod x^64 + x^4 + x^3 + x + 1.
void gf64_mul(std::uint8_t r[8], const std::uint8_t a[8], const std::uint8_t b[8]);

}  // namespace vlcrypt
