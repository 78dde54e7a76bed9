// Multiprecision helpers on 64-bit limbs, least significant limb first.
// The fixed-size templates run in time independent of the values unless
// their comment says "variable time"; those are kept for public numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <x86intrin.h>

// Fixed-size loops are unrolled whatever the optimisation level: the limb
// loops are the inner loops of every curve operation.
#define VL_UNROLL _Pragma("GCC unroll 16")

namespace vlcrypt {
namespace bn {

// unsigned long long rather than std::uint64_t (unsigned long here): the
// carry intrinsics store through unsigned long long *, and storing into an
// object of another type through it is undefined.
using limb = unsigned long long;
static_assert(sizeof(limb) == 8, "limbs are 64 bits");
using dlimb = unsigned __int128;

constexpr int kMaxLimbs = 16;

// Masks without branches: nonzeroMask(0) = 0, nonzeroMask(x != 0) = ~0.
inline limb nonzeroMask(limb x) { return static_cast<limb>(0) - ((x | (static_cast<limb>(0) - x)) >> 63); }
inline limb eqMask(limb a, limb b) { return ~nonzeroMask(a ^ b); }

template <int N>
inline limb add(limb *r, const limb *a, const limb *b) {
    unsigned char c = 0;
    VL_UNROLL
    for (int i = 0; i < N; ++i) c = _addcarry_u64(c, a[i], b[i], &r[i]);
    return c;
}

template <int N>
inline limb sub(limb *r, const limb *a, const limb *b) {
    unsigned char c = 0;
    VL_UNROLL
    for (int i = 0; i < N; ++i) c = _subborrow_u64(c, a[i], b[i], &r[i]);
    return c;
}

// r = a + w (a single limb); returns the carry.
template <int N>
inline limb addWord(limb *r, const limb *a, limb w) {
    unsigned char c = _addcarry_u64(0, a[0], w, &r[0]);
    VL_UNROLL
    for (int i = 1; i < N; ++i) c = _addcarry_u64(c, a[i], 0, &r[i]);
    return c;
}

// r = a - w; returns the borrow.
template <int N>
inline limb subWord(limb *r, const limb *a, limb w) {
    unsigned char c = _subborrow_u64(0, a[0], w, &r[0]);
    VL_UNROLL
    for (int i = 1; i < N; ++i) c = _subborrow_u64(c, a[i], 0, &r[i]);
    return c;
}

// r[0..N] = a * w; r has N + 1 limbs.
template <int N>
inline void mulWord(limb *r, const limb *a, limb w) {
    limb carry = 0;
    VL_UNROLL
    for (int i = 0; i < N; ++i) {
        dlimb p = static_cast<dlimb>(a[i]) * w + carry;
        r[i] = static_cast<limb>(p);
        carry = static_cast<limb>(p >> 64);
    }
    r[N] = carry;
}

// (c2:c1:c0) += a * b: the three-word column accumulator.
inline void mulAcc(limb &c0, limb &c1, limb &c2, limb a, limb b) {
    dlimb p = static_cast<dlimb>(a) * b;
    unsigned char c = _addcarry_u64(0, c0, static_cast<limb>(p), &c0);
    c = _addcarry_u64(c, c1, static_cast<limb>(p >> 64), &c1);
    c2 += c;
}

// (c2:c1:c0) += 2 a b.
inline void mulAcc2(limb &c0, limb &c1, limb &c2, limb a, limb b) {
    dlimb p = static_cast<dlimb>(a) * b;
    limb lo = static_cast<limb>(p), hi = static_cast<limb>(p >> 64);
    c2 += hi >> 63;
    hi = hi << 1 | lo >> 63;
    lo <<= 1;
    unsigned char c = _addcarry_u64(0, c0, lo, &c0);
    c = _addcarry_u64(c, c1, hi, &c1);
    c2 += c;
}

// r (2N limbs) = a * b, column by column (product scanning). r must not
// alias a or b.
template <int N>
inline void mul(limb *r, const limb *a, const limb *b) {
    limb c0 = 0, c1 = 0, c2 = 0;
    VL_UNROLL
    for (int k = 0; k < 2 * N - 1; ++k) {
        const int lo = k < N ? 0 : k - N + 1, hi = k < N ? k : N - 1;
        VL_UNROLL
        for (int i = lo; i <= hi; ++i) mulAcc(c0, c1, c2, a[i], b[k - i]);
        r[k] = c0;
        c0 = c1;
        c1 = c2;
        c2 = 0;
    }
    r[2 * N - 1] = c0;
}

// r (2N limbs) = a^2, each cross product computed once and doubled.
template <int N>
inline void sqr(limb *r, const limb *a) {
    limb c0 = 0, c1 = 0, c2 = 0;
    VL_UNROLL
    for (int k = 0; k < 2 * N - 1; ++k) {
        const int lo = k < N ? 0 : k - N + 1, hi = k < N ? k : N - 1;
        const int top = (k + 1) / 2 - 1 < hi ? (k + 1) / 2 - 1 : hi;  // cross products a[i] a[k-i], i < k - i
        VL_UNROLL
        for (int i = lo; i <= top; ++i) mulAcc2(c0, c1, c2, a[i], a[k - i]);
        if ((k & 1) == 0) mulAcc(c0, c1, c2, a[k / 2], a[k / 2]);
        r[k] = c0;
        c0 = c1;
        c1 = c2;
        c2 = 0;
    }
    r[2 * N - 1] = c0;
}

// r = mask ? a : b, for mask 0 or ~0.
template <int N>
inline void select(limb *r, limb mask, const limb *a, const limb *b) {
    VL_UNROLL
    for (int i = 0; i < N; ++i) r[i] = (a[i] & mask) | (b[i] & ~mask);
}

// Swaps a and b when mask is ~0.
template <int N>
inline void condSwap(limb *a, limb *b, limb mask) {
    VL_UNROLL
    for (int i = 0; i < N; ++i) {
        limb t = (a[i] ^ b[i]) & mask;
        a[i] ^= t;
        b[i] ^= t;
    }
}

template <int N>
inline limb isZeroMask(const limb *a) {
    limb acc = 0;
    VL_UNROLL
    for (int i = 0; i < N; ++i) acc |= a[i];
    return ~nonzeroMask(acc);
}

// Variable time: -1, 0 or 1.
template <int N>
inline int compare(const limb *a, const limb *b) {
    VL_UNROLL
    for (int i = N - 1; i >= 0; --i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

// All-ones when a < b.
template <int N>
inline limb lessMask(const limb *a, const limb *b) {
    limb t[N];
    limb borrow = sub<N>(t, a, b);
    return static_cast<limb>(0) - borrow;
}

template <int N>
inline void copy(limb *r, const limb *a) {
    VL_UNROLL
    for (int i = 0; i < N; ++i) r[i] = a[i];
}

template <int N>
inline void setWord(limb *r, limb w) {
    r[0] = w;
    VL_UNROLL
    for (int i = 1; i < N; ++i) r[i] = 0;
}

// Little-endian bytes <-> limbs. Bytes beyond the limbs are ignored on load;
// limbs beyond len bytes are dropped on store.
void loadLe(limb *r, int n, const unsigned char *bytes, std::size_t len);
void storeLe(unsigned char *bytes, std::size_t len, const limb *a, int n);

// Variable time. Number of significant bits of a (0 for zero).
int bitLength(const limb *a, int n);

// Variable time (for public numbers). Knuth's algorithm D: q = u / v,
// r = u mod v, for u of m limbs and v of n limbs (v's top limb nonzero,
// n <= m <= 2 * kMaxLimbs). q gets m - n + 1 limbs, r gets n limbs; either may
// be null. addBacks, when given, counts the quotient digits that needed the
// final add-back correction.
void divMod(limb *q, limb *r, const limb *u, int m, const limb *v, int n, int *addBacks = nullptr);

// Variable time (for public numbers). r = a^-1 mod m for odd m and
// 0 < a < m, by the binary extended Euclidean algorithm; false when a is not
// invertible.
bool invModOdd(limb *r, const limb *a, const limb *m, int n);

}  // namespace bn
}  // namespace vlcrypt
