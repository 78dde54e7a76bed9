// Barriers against the optimiser regrouping arithmetic.
//
// Masking: additions and XORs are associative, so "(x + share1) + share2" may
// legally be compiled as "x + (share1 + share2)", which rebuilds the key in a
// register and undoes the masking. Passing the partial result through an
// empty asm statement makes it opaque: the second share can only join after
// the data has.
//
// Speed: the same barrier fixes the shape of a short XOR tree where the
// optimiser would otherwise chain it and lengthen a round's critical path.
#pragma once

#include <cstdint>

namespace vlcrypt {

inline std::uint32_t value_barrier(std::uint32_t v) {
    __asm__("" : "+r"(v));
    return v;
}

inline std::uint64_t value_barrier(std::uint64_t v) {
    __asm__("" : "+r"(v));
    return v;
}

// Re-reads a pointer as if it might have changed, so loads of shares through
// it are not hoisted out of a loop over blocks into stack spill slots, where
// copies of both shares would outlive the call.
template <class T>
inline T *opaque_pointer(T *p) {
    __asm__("" : "+r"(p));
    return p;
}

}  // namespace vlcrypt
