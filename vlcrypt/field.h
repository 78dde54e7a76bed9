// Arithmetic modulo a curve's field prime (or the group order), values fully
// reduced below the modulus after every operation and no branch on values.
// Three reductions share one interface:
//   FoldMinusField  p = 2^(64N) - c       (fold the high half times c)
//   FoldPlusField   p = 2^(64N-1) + c     (fold with 2^(64N) = -2c)
//   MontField       any odd p             (Montgomery form, values times R)
// toField/fromField convert between plain integers below p and the field's
// representation; for the folding fields they are copies.
#pragma once

#include "vlcrypt/bignum.h"
#include "vlcrypt/secure_mem.h"

namespace vlcrypt {

template <int N>
struct FieldCommon {
    static constexpr int kLimbs = N;
    bn::limb p[N];

    void add(bn::limb *r, const bn::limb *a, const bn::limb *b) const {
        bn::limb s[N], t[N];
        bn::limb carry = bn::add<N>(s, a, b);
        bn::limb borrow = bn::sub<N>(t, s, p);
        bn::select<N>(r, static_cast<bn::limb>(0) - (carry | (borrow ^ 1)), t, s);
    }
    void sub(bn::limb *r, const bn::limb *a, const bn::limb *b) const {
        bn::limb d[N], t[N];
        bn::limb borrow = bn::sub<N>(d, a, b);
        bn::add<N>(t, d, p);
        bn::select<N>(r, static_cast<bn::limb>(0) - borrow, t, d);
    }
    void neg(bn::limb *r, const bn::limb *a) const {
        bn::limb zero[N] = {};
        sub(r, zero, a);
    }
    void dbl(bn::limb *r, const bn::limb *a) const { add(r, a, a); }
};

// Products and squares of N-limb values, reduced by Derived::reduce(r, t)
// from 2N limbs.
template <int N, class Derived>
struct ReducingField : FieldCommon<N> {
    void mul(bn::limb *r, const bn::limb *a, const bn::limb *b) const {
        bn::limb t[2 * N];
        bn::mul<N>(t, a, b);
        static_cast<const Derived *>(this)->reduce(r, t);
    }
    void sqr(bn::limb *r, const bn::limb *a) const {
        bn::limb t[2 * N];
        bn::sqr<N>(t, a);
        static_cast<const Derived *>(this)->reduce(r, t);
    }
};

template <int N>
struct FoldMinusField : ReducingField<N, FoldMinusField<N>> {
    bn::limb c;  // 2^(64N) - p

    void setModulus(const bn::limb *mod) {
        bn::copy<N>(this->p, mod);
        c = static_cast<bn::limb>(0) - mod[0];  // the higher limbs of p are all ones
    }
    void reduce(bn::limb *r, const bn::limb *t) const {
        bn::limb hc[N + 1], lo[N], s[N];
        bn::mulWord<N>(hc, t + N, c);
        bn::limb top = hc[N] + bn::add<N>(lo, t, hc);  // value = lo + top * 2^(64N), top <= c
        bn::limb carry = bn::addWord<N>(lo, lo, top * c);
        bn::addWord<N>(lo, lo, carry * c);  // after a wrap lo is tiny: no second carry
        bn::limb over = bn::addWord<N>(s, lo, c);  // lo >= p exactly when lo + c wraps
        bn::select<N>(r, static_cast<bn::limb>(0) - over, s, lo);
    }
    void toField(bn::limb *r, const bn::limb *a) const { bn::copy<N>(r, a); }
    void fromField(bn::limb *r, const bn::limb *a) const { bn::copy<N>(r, a); }
    void one(bn::limb *r) const { bn::setWord<N>(r, 1); }
};

template <int N>
struct FoldPlusField : ReducingField<N, FoldPlusField<N>> {
    bn::limb c;  // p - 2^(64N-1)

    void setModulus(const bn::limb *mod) {
        bn::copy<N>(this->p, mod);
        c = mod[0];  // the limbs between are zero
    }
    void reduce(bn::limb *r, const bn::limb *t) const {
        // t = H 2^(64N) + L = L - 2cH (mod p); 2cH = hi 2^(64N) + lo.
        bn::limb hc[N + 1], x[N], d[N], e[N];
        bn::mulWord<N>(hc, t + N, 2 * c);
        bn::limb borrow = bn::sub<N>(x, t, hc);
        // L - lo = x - borrow 2^(64N), so t = x + 2c (hi + borrow).
        bn::limb wrap = bn::addWord<N>(x, x, 2 * c * (hc[N] + borrow));
        // value = vhi 2^(64N-1) + (x without its top bit) = low - c vhi.
        bn::limb vhi = wrap << 1 | x[N - 1] >> 63;
        x[N - 1] &= ~(static_cast<bn::limb>(1) << 63);
        bn::limb negative = bn::subWord<N>(d, x, c * vhi);
        bn::add<N>(e, d, this->p);
        bn::select<N>(r, static_cast<bn::limb>(0) - negative, e, d);
    }
    void toField(bn::limb *r, const bn::limb *a) const { bn::copy<N>(r, a); }
    void fromField(bn::limb *r, const bn::limb *a) const { bn::copy<N>(r, a); }
    void one(bn::limb *r) const { bn::setWord<N>(r, 1); }
};

template <int N>
struct MontField : ReducingField<N, MontField<N>> {
    bn::limb n0;        // -p^-1 mod 2^64
    bn::limb rModP[N];  // R mod p, R = 2^(64N): the field's 1
    bn::limb r2[N];     // R^2 mod p

    void setModulus(const bn::limb *mod) {
        bn::copy<N>(this->p, mod);
        bn::limb inv = 1;
        VL_UNROLL
        for (int i = 0; i < 7; ++i) inv *= 2 - mod[0] * inv;  // Newton: doubles the good bits
        n0 = static_cast<bn::limb>(0) - inv;
        bn::limb big[2 * N + 1] = {};
        big[N] = 1;
        bn::divMod(nullptr, rModP, big, N + 1, mod, N);
        big[N] = 0;
        big[2 * N] = 1;
        bn::divMod(nullptr, r2, big, 2 * N + 1, mod, N);
    }
    // r = t R^-1 mod p for t < p R; t is destroyed.
    void reduce(bn::limb *r, bn::limb *t) const {
        unsigned char extra = 0;
        VL_UNROLL
        for (int i = 0; i < N; ++i) {
            const bn::limb m = t[i] * n0;
            bn::limb carry = 0;
            VL_UNROLL
            for (int j = 0; j < N; ++j) {
                bn::dlimb pr = static_cast<bn::dlimb>(m) * this->p[j] + carry;
                unsigned char c = _addcarry_u64(0, t[i + j], static_cast<bn::limb>(pr),
                                                &t[i + j]);
                carry = static_cast<bn::limb>(pr >> 64) + c;
            }
            unsigned char c = _addcarry_u64(0, t[i + N], carry, &t[i + N]);
            c = static_cast<unsigned char>(c + _addcarry_u64(0, t[i + N], extra,
                                                             &t[i + N]));
            extra = c;
        }
        bn::limb d[N];
        bn::limb borrow = bn::sub<N>(d, t + N, this->p);
        bn::select<N>(r, static_cast<bn::limb>(0) - (extra | (borrow ^ 1)), d, t + N);
    }
    void toField(bn::limb *r, const bn::limb *a) const { this->mul(r, a, r2); }
    void fromField(bn::limb *r, const bn::limb *a) const {
        bn::limb t[2 * N] = {};
        bn::copy<N>(t, a);
        this->reduce(r, t);
    }
    void one(bn::limb *r) const { bn::copy<N>(r, rModP); }

    // Plain integers: r = (t mod p) for t of up to 2N limbs (t < p R), in
    // time independent of t.
    void reduceWide(bn::limb *r, const bn::limb *t) const {
        bn::limb w[2 * N], x[N];
        bn::copy<2 * N>(w, t);
        this->reduce(x, w);       // t R^-1
        this->mul(r, x, r2);  // t R^-1 R^2 R^-1 = t
        secure_zero(w, sizeof w);
        secure_zero(x, sizeof x);
    }
    // Plain integers below R: r = a b mod p.
    void mulPlain(bn::limb *r, const bn::limb *a, const bn::limb *b) const {
        bn::limb am[N];
        this->mul(am, a, r2);  // a R
        this->mul(r, am, b);   // a b
        secure_zero(am, sizeof am);
    }
};

// r = a^e in the field (e a public exponent of N limbs), fixed 4-bit windows:
// the sequence of operations depends on e only.
template <class F>
void fieldPow(const F &f, bn::limb *r, const bn::limb *a, const bn::limb *e) {
    constexpr int N = F::kLimbs;
    bn::limb table[16][N];
    f.one(table[0]);
    bn::copy<N>(table[1], a);
    VL_UNROLL
    for (int i = 2; i < 16; ++i) f.mul(table[i], table[i - 1], a);
    bn::limb acc[N];
    f.one(acc);
    VL_UNROLL
    for (int i = 64 * N / 4 - 1; i >= 0; --i) {
        VL_UNROLL
        for (int s = 0; s < 4; ++s) f.sqr(acc, acc);
        unsigned nib = static_cast<unsigned>(e[i / 16] >> (4 * (i % 16))) & 0xf;
        f.mul(acc, acc, table[nib]);
    }
    bn::copy<N>(r, acc);
    secure_zero(table, sizeof table);
    secure_zero(acc, sizeof acc);
}

}  // namespace vlcrypt
