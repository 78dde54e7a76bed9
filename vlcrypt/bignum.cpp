// Variable-length routines of the multiprecision layer: byte conversion,
// long division and the binary modular inverse. Both of the latter run in
// value-dependent time and only ever see public numbers.
#include "vlcrypt/bignum.h"

#include "vlcrypt/secure_mem.h"

namespace vlcrypt {
namespace bn {

// Clearing comes first because the bytes are ORed in; short input so leaves the high limbs zero.
// Byte 9 lands in limb 1, shifted by 8.
void loadLe(limb *r, int n, const unsigned char *bytes, std::size_t len) {
    for (int i = 0; i < n; ++i) r[i] = 0;
    for (std::size_t i = 0; i < len && i < static_cast<std::size_t>(n) * 8; ++i)
        r[i / 8] |= static_cast<limb>(bytes[i]) << (8 * (i % 8));
}

// Fills all len bytes: with n = 1 and len = 10, bytes 8 and 9 become 0.
void storeLe(unsigned char *bytes, std::size_t len, const limb *a, int n) {
    for (std::size_t i = 0; i < len; ++i)
        bytes[i] = i / 8 < static_cast<std::size_t>(n) ? static_cast<unsigned char>(a[i / 8] >> (8 * (i % 8))) : 0;
}

int bitLength(const limb *a, int n) {
    // The zero test must precede __builtin_clzll, which is undefined for 0. For {0, 5} the result
    // is 64 + 64 - 61 = 67.
    for (int i = n - 1; i >= 0; --i)
        if (a[i]) return 64 * i + 64 - __builtin_clzll(a[i]);
    return 0;
}

void divMod(limb *q, limb *r, const limb *u, int m, const limb *v, int n, int *addBacks) {
    limb un[2 * kMaxLimbs + 1], vn[2 * kMaxLimbs];
    // A one-limb divisor has no second limb for the digit estimate below. Here rem stays below
    // v[0], so each quotient digit fits a limb.
    if (n == 1) {
        dlimb rem = 0;
        for (int i = m - 1; i >= 0; --i) {
            dlimb cur = rem << 64 | u[i];
            if (q) q[i] = static_cast<limb>(cur / v[0]);
            rem = cur % v[0];
        }
        if (r) r[0] = static_cast<limb>(rem);
        return;
    }
    // Shifting both operands until the divisor's top bit is set keeps the digit estimates close
    // and leaves the quotient unchanged. The s = 0 cases avoid an undefined shift by 64.
    const int s = __builtin_clzll(v[n - 1]);
    for (int i = n - 1; i > 0; --i) vn[i] = s ? (v[i] << s | v[i - 1] >> (64 - s)) : v[i];
    vn[0] = v[0] << s;
    un[m] = s ? u[m - 1] >> (64 - s) : 0;
    for (int i = m - 1; i > 0; --i) un[i] = s ? (u[i] << s | u[i - 1] >> (64 - s)) : u[i];
    un[0] = u[0] << s;

    const dlimb base = static_cast<dlimb>(1) << 64;
    for (int j = m - n; j >= 0; --j) {
        dlimb num = static_cast<dlimb>(un[j + n]) << 64 | un[j + n - 1];
        dlimb qhat = num / vn[n - 1];
        dlimb rhat = num % vn[n - 1];
        // The second divisor limb corrects most overestimates. Once rhat outgrows a limb the test
        // can no longer hold, and rhat << 64 would lose bits.
        while (qhat >= base || qhat * vn[n - 2] > (rhat << 64 | un[j + n - 2])) {
            --qhat;
            rhat += vn[n - 1];
            if (rhat >= base) break;
        }
        // un[j .. j+n] -= qhat * vn
        limb borrow = 0, carry = 0;
        for (int i = 0; i < n; ++i) {
            dlimb p = qhat * vn[i] + carry;
            carry = static_cast<limb>(p >> 64);
            // A negative difference wraps in 128 bits, so the low bit of the upper half is the
            // borrow.
            dlimb t = static_cast<dlimb>(un[i + j]) - static_cast<limb>(p) - borrow;
            un[i + j] = static_cast<limb>(t);
            borrow = static_cast<limb>(t >> 64) & 1;
        }
        dlimb t = static_cast<dlimb>(un[j + n]) - carry - borrow;
        un[j + n] = static_cast<limb>(t);
        if (static_cast<limb>(t >> 64) & 1) {
            // The estimate was one too large: add the divisor back.
            if (addBacks) ++*addBacks;
            --qhat;
            limb c = 0;
            for (int i = 0; i < n; ++i) {
                dlimb s2 = static_cast<dlimb>(un[i + j]) + vn[i] + c;
                un[i + j] = static_cast<limb>(s2);
                c = static_cast<limb>(s2 >> 64);
            }
            // The carry wraps the top limb, cancelling the borrow that led here.
            un[j + n] += c;
        }
        if (q) q[j] = static_cast<limb>(qhat);
    }
    if (r) {
        // The remainder was scaled by 2^s along with the operands, so it is shifted back.
        for (int i = 0; i < n - 1; ++i) r[i] = s ? (un[i] >> s | un[i + 1] << (64 - s)) : un[i];
        r[n - 1] = un[n - 1] >> s;
    }
    secure_zero(un, sizeof un);
}

namespace {

bool isOne(const limb *a, int n) {
    if (a[0] != 1) return false;
    for (int i = 1; i < n; ++i)
        if (a[i]) return false;
    return true;
}

bool isZero(const limb *a, int n) {
    for (int i = 0; i < n; ++i)
        if (a[i]) return false;
    return true;
}

int cmp(const limb *a, const limb *b, int n) {
    for (int i = n - 1; i >= 0; --i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// On a < b the result wraps and 1 is returned. r may be a or b, since each limb is read before it
// is written.
limb subN(limb *r, const limb *a, const limb *b, int n) {
    limb borrow = 0;
    for (int i = 0; i < n; ++i) {
        dlimb d = static_cast<dlimb>(a[i]) - b[i] - borrow;
        r[i] = static_cast<limb>(d);
        borrow = static_cast<limb>(d >> 64) & 1;
    }
    return borrow;
}

limb addN(limb *r, const limb *a, const limb *b, int n) {
    limb carry = 0;
    for (int i = 0; i < n; ++i) {
        dlimb s = static_cast<dlimb>(a[i]) + b[i] + carry;
        r[i] = static_cast<limb>(s);
        carry = static_cast<limb>(s >> 64);
    }
    return carry;
}

void shiftRight1(limb *a, int n, limb topBit) {
    for (int i = 0; i < n - 1; ++i) a[i] = a[i] >> 1 | a[i + 1] << 63;
    a[n - 1] = a[n - 1] >> 1 | topBit << 63;
}

// x = x / 2 mod m (m odd).
void halveMod(limb *x, const limb *m, int n) {
    // Adding the odd m makes an odd x even without changing its residue; the sum's carry returns
    // as the top bit. For x = 3, m = 7: 10 / 2 = 5.
    if (x[0] & 1) {
        limb carry = addN(x, x, m, n);
        shiftRight1(x, n, carry);
    } else {
        shiftRight1(x, n, 0);
    }
}

// x = x - y mod m.
void subMod(limb *x, const limb *y, const limb *m, int n) {
    // With x and y below m, one addition restores the range: 2 - 5 mod 7 gives 4.
    if (subN(x, x, y, n)) addN(x, x, m, n);
}

}  // namespace

// Keeps x1 * a = u and x2 * a = v modulo m, so whichever of u and v reaches 1 has the inverse
// beside it. For a = 3, m = 7, v goes 7, 4, 2, 1 while x2 goes 0, 6, 3, 5, and 3 * 5 = 15 = 1 mod
// 7.
bool invModOdd(limb *r, const limb *a, const limb *m, int n) {
    limb u[kMaxLimbs], v[kMaxLimbs], x1[kMaxLimbs] = {1}, x2[kMaxLimbs] = {0};
    for (int i = 0; i < n; ++i) {
        u[i] = a[i];
        v[i] = m[i];
    }
    if (isZero(u, n)) return false;
    while (!isOne(u, n) && !isOne(v, n)) {
        // A common factor ends with u = v and then u = 0, as for a = 3, m = 9. Zero must be caught
        // here, because the halving loops would never leave it.
        if (isZero(u, n) || isZero(v, n)) return false;
        while (!(u[0] & 1)) {
            shiftRight1(u, n, 0);
            halveMod(x1, m, n);
        }
        while (!(v[0] & 1)) {
            shiftRight1(v, n, 0);
            halveMod(x2, m, n);
        }
        // Both are odd now, so the difference is even and the next pass can halve it.
        if (cmp(u, v, n) >= 0) {
            subN(u, u, v, n);
            subMod(x1, x2, m, n);
        } else {
            subN(v, v, u, n);
            subMod(x2, x1, m, n);
        }
    }
    const limb *res = isOne(u, n) ? x1 : x2;
    for (int i = 0; i < n; ++i) r[i] = res[i];
    return true;
}

}  // namespace bn
}  // namespace vlcrypt
