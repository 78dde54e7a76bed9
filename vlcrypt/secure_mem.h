// Memory helpers for secrets: a wipe the optimiser cannot drop and a
// comparison whose timing does not depend on where the bytes differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string.h>

namespace vlcrypt {

inline void secure_zero(void *p, std::size_t n) {
    if (p && n) explicit_bzero(p, n);
}

// 1 when equal, 0 otherwise; never branches on the data.
inline int ct_equal(const void *a, const void *b, std::size_t n) {
    const volatile std::uint8_t *x = static_cast<const volatile std::uint8_t *>(a);
    const volatile std::uint8_t *y = static_cast<const volatile std::uint8_t *>(b);
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < n; ++i) diff |= static_cast<std::uint8_t>(x[i] ^ y[i]);
    return static_cast<int>((static_cast<unsigned>(diff) - 1u) >> 8 & 1u);
}

}  // namespace vlcrypt
