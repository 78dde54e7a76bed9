/*
 * Shift-and-add multiplication: each bit of b, lowest first, becomes a mask that adds or skips the
 * current a * x^i, so no branch or table index depends on the operands.
 */
#include "vlcrypt/gf_mul.h"

namespace vlcrypt {

namespace {

inline std::uint64_t load_be64(const std::uint8_t *p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}

inline void store_be64(std::uint8_t *p, std::uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

}  // namespace

void gf128_mul_portable(std::uint8_t r[16], const std::uint8_t a[16], const std::uint8_t b[16]) {
    std::uint64_t ah = load_be64(a), al = load_be64(a + 8);
    std::uint64_t bh = load_be64(b), bl = load_be64(b + 8);
    std::uint64_t rh = 0, rl = 0;
    for (int i = 0; i < 128; ++i) {
        std::uint64_t bit = i < 64 ? (bl >> i) & 1 : (bh >> (i - 64)) & 1;
        std::uint64_t mask = 0 - bit;
        rh ^= ah & mask;
        rl ^= al & mask;
        // Taken before the shift drops it: this bit becomes x^128, which line by line reduction
        // replaces with 0x87.
        std::uint64_t carry = ah >> 63;
        ah = ah << 1 | al >> 63;
        al = (al << 1) ^ ((0 - carry) & 0x87);
    }
    store_be64(r, rh);
    store_be64(r + 8, rl);
}

// Both operands are loaded before r is written, so r may overlap either.
void gf64_mul(std::uint8_t r[8], const std::uint8_t a[8], const std::uint8_t b[8]) {
    std::uint64_t x = load_be64(a), y = load_be64(b), acc = 0;
    for (int i = 0; i < 64; ++i) {
        acc ^= x & (0 - ((y >> i) & 1));
        // With x = 0x8000000000000000 the shift leaves 0 and the mask is all ones, giving 0x1b.
        x = (x << 1) ^ ((0 - (x >> 63)) & 0x1b);
    }
    store_be64(r, acc);
}

}  // namespace vlcrypt
