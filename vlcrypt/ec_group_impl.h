// Curve arithmetic for one field type F: Jacobian points (x = X/Z^2,
// y = Y/Z^3, infinity has Z = 0), a constant-time fixed-base comb for k G, the
// constant-time Montgomery ladder for k P, and variable-time methods for
// verification, whose scalars are public.
#pragma once

#include "vlcrypt/curve_tables.h"
#include "vlcrypt/ec_group.h"
#include "vlcrypt/field.h"
#include "vlcrypt/secure_mem.h"
#include "vlcrypt/vl_crypt.h"

#include <vector>

namespace vlcrypt {

// Bits per comb window. Every window of the scalar gets a table of the
// multiples 1..2^(W-1) of 2^(W i) G, so k G is one addition per window and no
// doubling; signed digits halve the tables.
constexpr int kCombWindow = 5;
// With W = 5 this is 16. Entry j of a row holds (j + 1) times the row's base, so digit magnitudes
// 1 to 16 have an entry and 0 has none.
constexpr int kCombEntries = 1 << (kCombWindow - 1);

void parseHexLimbs(bn::limb *r, int n, const char *hex);

// Byte strings become limbs at the public methods; curve formulas then work on the field
// representation of fp_, while scalars modulo q stay plain integers handled by fq_. Inputs are
// mostly not validated by the methods that compute with them.
template <class F>
class EcGroupImpl final : public EcGroup {
    static constexpr int N = F::kLimbs;
    // One window more than the division gives, for the leftover bits and the last carry: 256 / 5 +
    // 1 = 52 windows for N = 4, 103 for N = 8.
    static constexpr int kMaxWindows = 64 * N / kCombWindow + 1;
    using limb = bn::limb;

    struct Jac {
        limb x[N], y[N], z[N];
    };
    // Has no encoding for infinity, so toAffine reports that case through its result.
    struct Aff {
        limb x[N], y[N];
    };

public:
    // The order matters: setModulus precedes any toField, and buildComb comes last because it
    // needs g_, one_, pMinus2_ and the curve's a.
    explicit EcGroupImpl(const CurveParams &c) {
        id_ = c.id;
        keySize_ = c.key_size;
        cofactor_ = c.cofactor;
        aMinus3_ = c.a_is_minus_3;
        limb p[N], a[N], b[N];
        parseHexLimbs(p, N, c.p);
        parseHexLimbs(a, N, c.a);
        parseHexLimbs(b, N, c.b);
        parseHexLimbs(q_, N, c.q);
        parseHexLimbs(gxPlain_, N, c.x);
        parseHexLimbs(gyPlain_, N, c.y);
        fp_.setModulus(p);
        fq_.setModulus(q_);
        fp_.toField(a_, a);
        fp_.toField(b_, b);
        fp_.toField(g_.x, gxPlain_);
        fp_.toField(g_.y, gyPlain_);
        fp_.one(one_);
        bn::subWord<N>(pMinus2_, p, 2);
        orderBits_ = bn::bitLength(q_, N);
        buildComb();
    }

    void reduceModQ(unsigned char *out, const unsigned char *in, std::size_t len) const override {
        limb t[2 * N], r[N];
        bn::loadLe(t, 2 * N, in, len);
        fq_.reduceWide(r, t);
        bn::storeLe(out, keySize_, r, N);
        secure_zero(t, sizeof t);
        secure_zero(r, sizeof r);
    }

    void mulModQ(unsigned char *out, const unsigned char *a, const unsigned char *b) const override {
        limb x[N], y[N], r[N];
        bn::loadLe(x, N, a, keySize_);
        bn::loadLe(y, N, b, keySize_);
        fq_.mulPlain(r, x, y);
        bn::storeLe(out, keySize_, r, N);
        secure_zero(x, sizeof x);
        secure_zero(y, sizeof y);
        secure_zero(r, sizeof r);
    }

    // Both conditions are full-width masks joined with &, so no branch shows which one failed.
    bool scalarInRange(const unsigned char *k) const override {
        limb x[N];
        bn::loadLe(x, N, k, keySize_);
        limb ok = ~bn::isZeroMask<N>(x) & bn::lessMask<N>(x, q_);
        secure_zero(x, sizeof x);
        return ok != 0;
    }

    // Expects 0 < k < q and does not check it. storeAffine tests the result against the curve
    // equation; on false nothing is written to out.
    bool mulBase(unsigned char *out, const unsigned char *k) const override {
        limb kk[N];
        bn::loadLe(kk, N, k, keySize_);
        Jac r;
        bool ok = mulBaseJac(r, kk) && storeAffine(out, r);
        secure_zero(kk, sizeof kk);
        secure_zero(&r, sizeof r);
        return ok;
    }

    // The point is loaded without a range or curve check, so the caller validates it first, for
    // example with isOnCurve.
    bool mulPoint(unsigned char *out, const unsigned char *k, const unsigned char *point) const override {
        limb kk[N];
        Aff p;
        bn::loadLe(kk, N, k, keySize_);
        loadPoint(p, point);
        Jac r;
        limb exceptional = ladder(r, kk, p);
        bool ok = exceptional == 0 && storeAffine(out, r);
        secure_zero(kk, sizeof kk);
        secure_zero(&r, sizeof r);
        return ok;
    }

    bool isOnCurve(const unsigned char *point) const override {
        limb x[N], y[N];
        bn::loadLe(x, N, point, keySize_);
        bn::loadLe(y, N, point + keySize_, keySize_);
        // Without this test x and x + p would be two encodings of the same coordinate.
        if (!bn::lessMask<N>(x, fp_.p) || !bn::lessMask<N>(y, fp_.p)) return false;
        Aff p;
        fp_.toField(p.x, x);
        fp_.toField(p.y, y);
        return onCurve(p);
    }

    // G and -G share x, so y is compared with both gy and p - gy.
    bool isValidPoint(const unsigned char *point) const override {
        if (!isOnCurve(point)) return false;
        limb x[N], y[N], negGy[N];
        bn::loadLe(x, N, point, keySize_);
        bn::loadLe(y, N, point + keySize_, keySize_);
        bn::sub<N>(negGy, fp_.p, gyPlain_);
        bool isG = bn::compare<N>(x, gxPlain_) == 0 &&
                   (bn::compare<N>(y, gyPlain_) == 0 || bn::compare<N>(y, negGy) == 0);
        return !isG;
    }

    // mulVar uses the complete addition, so a point of small order, whose multiples meet equal or
    // opposite points on the way, still gets the right answer.
    bool hasOrderQ(const unsigned char *point) const override {
        Aff p;
        loadPoint(p, point);
        Jac pj, r;
        toJac(pj, p);
        mulVar(r, q_, pj);
        return bn::isZeroMask<N>(r.z) != 0;
    }

    void generator(unsigned char *out) const override {
        bn::storeLe(out, keySize_, gxPlain_, N);
        bn::storeLe(out + keySize_, keySize_, gyPlain_, N);
    }

    // Takes r from the x coordinate of k G and forms s from it. On false sig is untouched, and the
    // caller needs another nonce, since the same inputs would fail again.
    bool signWithNonce(unsigned char *sig, const unsigned char *d, const unsigned char *digest,
                       const unsigned char *k) const override {
        limb e[N], kk[N], dd[N], r[N], s[N], t[N], wide[2 * N] = {};
        digestModQ(e, digest);
        bn::loadLe(kk, N, k, keySize_);
        bn::loadLe(dd, N, d, keySize_);
        Jac w;
        Aff wa;
        bool ok = mulBaseJac(w, kk) && toAffine(wa, w);
        if (ok) {
            // fromField writes N limbs; the zero initialisation supplies the upper half that
            // reduceWide reads.
            fp_.fromField(wide, wa.x);
            fq_.reduceWide(r, wide);  // r = x mod q
            fq_.mulPlain(s, r, dd);
            fq_.mulPlain(t, kk, e);
            fq_.add(s, s, t);  // s = r d + k e mod q
            ok = !bn::isZeroMask<N>(r) && !bn::isZeroMask<N>(s);
        }
        if (ok) {
            bn::storeLe(sig, keySize_, r, N);
            bn::storeLe(sig + keySize_, keySize_, s, N);
        }
        secure_zero(kk, sizeof kk);
        secure_zero(dd, sizeof dd);
        secure_zero(s, sizeof s);
        secure_zero(t, sizeof t);
        secure_zero(&w, sizeof w);
        secure_zero(&wa, sizeof wa);
        secure_zero(wide, sizeof wide);
        return ok;
    }

    // Rebuilds the nonce point as W = z1 G + z2 Q with z1 = s / e and z2 = -r / e. From s = r d +
    // k e follows z1 + z2 d = k, so for a genuine signature W is the signer's k G. The public
    // point is taken as already validated.
    int verify(const unsigned char *point, const unsigned char *digest, const unsigned char *sig) const override {
        limb r[N], s[N], e[N], v[N], z1[N], z2[N], t[N];
        bn::loadLe(r, N, sig, keySize_);
        bn::loadLe(s, N, sig + keySize_, keySize_);
        if (bn::isZeroMask<N>(r) || bn::isZeroMask<N>(s) || bn::compare<N>(r, q_) >= 0 ||
            bn::compare<N>(s, q_) >= 0)
            return VL_CRYPT_ERR_INVALID_SIGNATURE;
        digestModQ(e, digest);
        // digestModQ never yields zero, so a failed inversion is not put down to the signature.
        if (!bn::invModOdd(v, e, q_, N)) return VL_CRYPT_ERR_FATAL;
        fq_.mulPlain(z1, s, v);
        fq_.mulPlain(t, r, v);
        bn::sub<N>(z2, q_, t);  // r v is nonzero, so z2 = q - r v lies in (0, q)

        Aff qa;
        loadPoint(qa, point);
        Jac qj, w1, w2, w;
        toJac(qj, qa);
        mulBaseVar(w1, z1);
        mulVar(w2, z2, qj);
        addVar(w, w1, w2);
        if (bn::isZeroMask<N>(w.z)) return VL_CRYPT_ERR_FATAL;

        // x_W mod q = r exactly when X = c Z^2 for some c = r + j q below p.
        limb zz[N], c[N], cf[N], rhs[N];
        // Scaling the candidate by Z^2 replaces the field inversion that computing x itself would
        // need.
        fp_.sqr(zz, w.z);
        bn::copy<N>(c, r);
        // Reduction modulo q can merge several x values. In small numbers, with p = 23 and q = 7,
        // r = 2 may stem from x = 2, 9 or 16, so each is tried.
        while (bn::compare<N>(c, fp_.p) < 0) {
            fp_.toField(cf, c);
            fp_.mul(rhs, cf, zz);
            if (bn::compare<N>(rhs, w.x) == 0) return VL_CRYPT_OK;
            // A carry out of N limbs means the true sum exceeds p, even if the remaining limbs
            // look small.
            if (bn::add<N>(c, c, q_)) break;
        }
        return VL_CRYPT_ERR_INVALID_SIGNATURE;
    }

    void fieldMul(unsigned char *out, const unsigned char *a, const unsigned char *b) const override {
        limb x[N], y[N], r[N];
        bn::loadLe(x, N, a, keySize_);
        bn::loadLe(y, N, b, keySize_);
        fp_.toField(x, x);
        fp_.toField(y, y);
        fp_.mul(r, x, y);
        fp_.fromField(r, r);
        bn::storeLe(out, keySize_, r, N);
    }

private:
    F fp_;
    MontField<N> fq_;
    limb q_[N];
    limb a_[N], b_[N];  // field representation
    limb one_[N];
    // The exponent by which toAffine and buildComb invert.
    limb pMinus2_[N];
    Aff g_;             // field representation
    limb gxPlain_[N], gyPlain_[N];
    bool aMinus3_ = true;
    int windows_ = 0;
    std::vector<Aff> comb_;  // windows_ rows of kCombEntries points

    // ---- conversions ----

    void loadPoint(Aff &p, const unsigned char *bytes) const {
        limb x[N], y[N];
        bn::loadLe(x, N, bytes, keySize_);
        bn::loadLe(y, N, bytes + keySize_, keySize_);
        fp_.toField(p.x, x);
        fp_.toField(p.y, y);
    }

    void toJac(Jac &r, const Aff &p) const {
        bn::copy<N>(r.x, p.x);
        bn::copy<N>(r.y, p.y);
        bn::copy<N>(r.z, one_);
    }

    // With these ones infinity doubles to itself in dbl: alpha = 3, X3 = 9 - 8 = 1, Y3 = 3 (4 - 1)
    // - 8 = 1 and Z3 = 0. The ladder can therefore double it without a special case.
    void setInfinity(Jac &r) const {
        bn::copy<N>(r.x, one_);
        bn::copy<N>(r.y, one_);
        bn::setWord<N>(r.z, 0);
    }

    // Constant time: Z^-1 = Z^(p-2).
    bool toAffine(Aff &out, const Jac &p) const {
        if (bn::isZeroMask<N>(p.z)) return false;
        limb zi[N], zi2[N];
        fieldPow(fp_, zi, p.z, pMinus2_);
        // zi2 is Z^-2 for x and is then turned into Z^-3 for y.
        fp_.sqr(zi2, zi);
        fp_.mul(out.x, p.x, zi2);
        fp_.mul(zi2, zi2, zi);
        fp_.mul(out.y, p.y, zi2);
        secure_zero(zi, sizeof zi);
        secure_zero(zi2, sizeof zi2);
        return true;
    }

    bool storeAffine(unsigned char *out, const Jac &p) const {
        Aff a;
        if (!toAffine(a, p) || !onCurve(a)) return false;
        limb x[N], y[N];
        fp_.fromField(x, a.x);
        fp_.fromField(y, a.y);
        bn::storeLe(out, keySize_, x, N);
        bn::storeLe(out + keySize_, keySize_, y, N);
        secure_zero(&a, sizeof a);
        secure_zero(x, sizeof x);
        secure_zero(y, sizeof y);
        return true;
    }

    bool onCurve(const Aff &p) const {
        limb l[N], r[N], t[N];
        fp_.sqr(l, p.y);
        fp_.sqr(r, p.x);
        // Adding a before multiplying by x gives (x^2 + a) x and saves a product.
        fp_.add(r, r, a_);
        fp_.mul(r, r, p.x);  // x^3 + a x
        fp_.add(r, r, b_);
        fp_.sub(t, l, r);
        return bn::isZeroMask<N>(t) != 0;
    }

    // Signing and verification both come through here and so agree on e. It is never zero, which
    // verify relies on when it inverts e.
    void digestModQ(limb *e, const unsigned char *digest) const {
        limb t[2 * N];
        bn::loadLe(t, 2 * N, digest, keySize_);
        fq_.reduceWide(e, t);
        // e = 0 becomes 1, without a branch.
        e[0] |= bn::isZeroMask<N>(e) & 1;
    }

    // ---- point formulas ----

    void dbl(Jac &r, const Jac &p) const {
        // Results are built in locals and copied at the end, so r may be the same object as p, as
        // in dbl(r0, r0).
        limb x3[N], y3[N], z3[N], t1[N], t2[N], t3[N];
        // For a = -3 the term 3 X^2 + a Z^4 factors into 3 (X - Z^2)(X + Z^2). The branch depends
        // on the curve, not on secret data.
        if (aMinus3_) {
            limb delta[N], gamma[N], beta[N], alpha[N];
            fp_.sqr(delta, p.z);
            fp_.sqr(gamma, p.y);
            fp_.mul(beta, p.x, gamma);
            fp_.sub(t1, p.x, delta);
            fp_.add(t2, p.x, delta);
            fp_.mul(t3, t1, t2);
            fp_.dbl(alpha, t3);
            fp_.add(alpha, alpha, t3);  // alpha = 3 (X - delta)(X + delta)
            fp_.add(t1, p.y, p.z);
            fp_.sqr(t1, t1);
            fp_.sub(t1, t1, gamma);
            fp_.sub(z3, t1, delta);  // Z3 = (Y + Z)^2 - gamma - delta
            fp_.dbl(t2, beta);
            fp_.dbl(t2, t2);  // 4 beta
            fp_.dbl(t3, t2);  // 8 beta
            fp_.sqr(x3, alpha);
            fp_.sub(x3, x3, t3);  // X3 = alpha^2 - 8 beta
            fp_.sub(t2, t2, x3);
            fp_.mul(t2, alpha, t2);
            fp_.sqr(t3, gamma);
            fp_.dbl(t3, t3);
            fp_.dbl(t3, t3);
            fp_.dbl(t3, t3);
            fp_.sub(y3, t2, t3);  // Y3 = alpha (4 beta - X3) - 8 gamma^2
        } else {
            limb xx[N], yy[N], yyyy[N], zz[N], s[N], m[N];
            fp_.sqr(xx, p.x);
            fp_.sqr(yy, p.y);
            fp_.sqr(yyyy, yy);
            fp_.sqr(zz, p.z);
            fp_.add(t1, p.x, yy);
            fp_.sqr(t1, t1);
            fp_.sub(t1, t1, xx);
            fp_.sub(t1, t1, yyyy);
            fp_.dbl(s, t1);  // S = 2 ((X + YY)^2 - XX - YYYY)
            fp_.sqr(t2, zz);
            fp_.mul(t2, t2, a_);
            fp_.dbl(m, xx);
            fp_.add(m, m, xx);
            fp_.add(m, m, t2);  // M = 3 XX + a ZZ^2
            fp_.sqr(x3, m);
            fp_.dbl(t3, s);
            fp_.sub(x3, x3, t3);  // X3 = M^2 - 2 S
            fp_.add(t1, p.y, p.z);
            fp_.sqr(t1, t1);
            fp_.sub(t1, t1, yy);
            fp_.sub(z3, t1, zz);  // Z3 = (Y + Z)^2 - YY - ZZ
            fp_.sub(t2, s, x3);
            fp_.mul(t2, m, t2);
            fp_.dbl(t3, yyyy);
            fp_.dbl(t3, t3);
            fp_.dbl(t3, t3);
            fp_.sub(y3, t2, t3);  // Y3 = M (S - X3) - 8 YYYY
        }
        bn::copy<N>(r.x, x3);
        bn::copy<N>(r.y, y3);
        bn::copy<N>(r.z, z3);
    }

    // General addition of two finite, distinct points; *hZero and *rZero
    // report the cases it cannot handle (equal points, or P = -Q).
    void addRaw(Jac &r, const Jac &p, const Jac &q, limb *hZero, limb *rZero) const {
        limb z1z1[N], z2z2[N], u1[N], u2[N], s1[N], s2[N], h[N], i[N], j[N], rr[N], v[N], t[N];
        limb x3[N], y3[N], z3[N];
        fp_.sqr(z1z1, p.z);
        fp_.sqr(z2z2, q.z);
        fp_.mul(u1, p.x, z2z2);
        fp_.mul(u2, q.x, z1z1);
        fp_.mul(s1, p.y, q.z);
        fp_.mul(s1, s1, z2z2);
        fp_.mul(s2, q.y, p.z);
        fp_.mul(s2, s2, z1z1);
        // H and r compare the x and y coordinates over a common denominator. For P = -Q only H is
        // zero and Z3, a multiple of H, is rightly 0. For equal points Z3 is 0 as well, but the
        // answer should be 2P, so callers must check both flags.
        fp_.sub(h, u2, u1);
        fp_.sub(rr, s2, s1);
        *hZero = bn::isZeroMask<N>(h);
        *rZero = bn::isZeroMask<N>(rr);
        fp_.dbl(i, h);
        fp_.sqr(i, i);        // I = (2H)^2
        fp_.mul(j, h, i);     // J = H I
        fp_.dbl(rr, rr);      // r = 2 (S2 - S1)
        fp_.mul(v, u1, i);    // V = U1 I
        fp_.sqr(x3, rr);
        fp_.sub(x3, x3, j);
        fp_.dbl(t, v);
        fp_.sub(x3, x3, t);   // X3 = r^2 - J - 2V
        fp_.sub(t, v, x3);
        fp_.mul(y3, rr, t);
        fp_.mul(t, s1, j);
        fp_.dbl(t, t);
        fp_.sub(y3, y3, t);   // Y3 = r (V - X3) - 2 S1 J
        fp_.add(t, p.z, q.z);
        fp_.sqr(t, t);
        fp_.sub(t, t, z1z1);
        fp_.sub(t, t, z2z2);
        fp_.mul(z3, t, h);    // Z3 = ((Z1 + Z2)^2 - Z1Z1 - Z2Z2) H
        bn::copy<N>(r.x, x3);
        bn::copy<N>(r.y, y3);
        bn::copy<N>(r.z, z3);
    }

    // Mixed addition with an affine point; same exceptional cases.
    void maddRaw(Jac &r, const Jac &p, const Aff &q, limb *hZero, limb *rZero) const {
        limb z1z1[N], u2[N], s2[N], h[N], hh[N], i[N], j[N], rr[N], v[N], t[N];
        limb x3[N], y3[N], z3[N];
        fp_.sqr(z1z1, p.z);
        // The affine point has Z = 1, so X1 and Y1 serve directly as U1 and S1. If p is infinity
        // the sum is meaningless and the caller has to replace it.
        fp_.mul(u2, q.x, z1z1);
        fp_.mul(s2, q.y, p.z);
        fp_.mul(s2, s2, z1z1);
        fp_.sub(h, u2, p.x);
        fp_.sub(rr, s2, p.y);
        *hZero = bn::isZeroMask<N>(h);
        *rZero = bn::isZeroMask<N>(rr);
        fp_.sqr(hh, h);
        fp_.dbl(i, hh);
        fp_.dbl(i, i);        // I = 4 HH
        fp_.mul(j, h, i);     // J = H I
        fp_.dbl(rr, rr);      // r = 2 (S2 - Y1)
        fp_.mul(v, p.x, i);   // V = X1 I
        fp_.sqr(x3, rr);
        fp_.sub(x3, x3, j);
        fp_.dbl(t, v);
        fp_.sub(x3, x3, t);   // X3 = r^2 - J - 2V
        fp_.sub(t, v, x3);
        fp_.mul(y3, rr, t);
        fp_.mul(t, p.y, j);
        fp_.dbl(t, t);
        fp_.sub(y3, y3, t);   // Y3 = r (V - X3) - 2 Y1 J
        fp_.add(t, p.z, h);
        fp_.sqr(t, t);
        fp_.sub(t, t, z1z1);
        fp_.sub(z3, t, hh);   // Z3 = (Z1 + H)^2 - Z1Z1 - HH
        bn::copy<N>(r.x, x3);
        bn::copy<N>(r.y, y3);
        bn::copy<N>(r.z, z3);
    }

    // The mask must be all ones, which takes a, or zero, which takes b.
    static void selectJac(Jac &r, limb mask, const Jac &a, const Jac &b) {
        bn::select<N>(r.x, mask, a.x, b.x);
        bn::select<N>(r.y, mask, a.y, b.y);
        bn::select<N>(r.z, mask, a.z, b.z);
    }

    // Constant time r = p + q with infinities handled by selection; returns
    // ~0 when p = q (finite), the one case it does not compute.
    limb addCt(Jac &r, const Jac &p, const Jac &q) const {
        Jac sum;
        limb hz, rz;
        addRaw(sum, p, q, &hz, &rz);
        // The sum is always computed and then replaced by p if q is infinity, and by q if p is. If
        // both are, r is still infinity.
        limb pInf = bn::isZeroMask<N>(p.z), qInf = bn::isZeroMask<N>(q.z);
        // Two infinities make H and r zero as well, so they are masked out of the report.
        limb exceptional = hz & rz & ~pInf & ~qInf;
        Jac t;
        selectJac(t, qInf, p, sum);
        selectJac(r, pInf, q, t);
        return exceptional;
    }

    // Variable time, complete.
    void addVar(Jac &r, const Jac &p, const Jac &q) const {
        if (bn::isZeroMask<N>(p.z)) {
            r = q;
            return;
        }
        if (bn::isZeroMask<N>(q.z)) {
            r = p;
            return;
        }
        limb hz, rz;
        Jac sum;
        addRaw(sum, p, q, &hz, &rz);
        // A zero H means equal x: the points are then either the same and need doubling, or
        // opposite and cancel.
        if (hz) {
            if (rz)
                dbl(r, p);
            else
                setInfinity(r);
            return;
        }
        r = sum;
    }

    // Table points are finite, so only p is tested for infinity.
    void maddVar(Jac &r, const Jac &p, const Aff &q) const {
        if (bn::isZeroMask<N>(p.z)) {
            toJac(r, q);
            return;
        }
        limb hz, rz;
        Jac sum;
        maddRaw(sum, p, q, &hz, &rz);
        if (hz) {
            if (rz)
                dbl(r, p);
            else
                setInfinity(r);
            return;
        }
        r = sum;
    }

    // ---- scalar multiplication ----

    // Signed digits d_i in [-2^(W-1), 2^(W-1)] with k = sum d_i 2^(W i),
    // computed with the same operations for every k.
    void recode(signed char *digits, const limb *k) const {
        unsigned carry = 0;
        for (int i = 0; i < windows_; ++i) {
            const int pos = i * kCombWindow;
            const int li = pos / 64, off = pos % 64;
            limb w = li < N ? k[li] >> off : 0;
            // A window can straddle limbs: window 12 starts at bit 60 and takes four bits from
            // limb 0 and one from limb 1. Here off is at least 60, which keeps the shift 64 - off
            // below 64.
            if (off + kCombWindow > 64 && li + 1 < N) w |= k[li + 1] << (64 - off);
            unsigned v = static_cast<unsigned>(w & (kCombEntries * 2 - 1)) + carry;
            // Values above 16 turn negative and carry. For k = 49 the low five bits are 17, the
            // carry is (17 + 15) >> 5 = 1 and the digit 17 - 32 = -15; the next window gives 1 + 1
            // = 2, and 2 * 32 - 15 = 49.
            carry = (v + kCombEntries - 1) >> kCombWindow;
            digits[i] = static_cast<signed char>(static_cast<int>(v) - static_cast<int>(carry << kCombWindow));
        }
    }

    // Reads entry |d| of a comb row touching every entry, negated for d < 0.
    void combLookup(Aff &out, int row, int digit) const {
        const int sign = digit >> 31;  // 0 or -1
        // Absolute value without a branch: for -3, sign is -1, -3 ^ -1 is 2, and 2 + 1 = 3.
        const limb mag = static_cast<limb>((digit ^ sign) - sign);
        for (int i = 0; i < N; ++i) out.x[i] = out.y[i] = 0;
        const Aff *entries = &comb_[static_cast<std::size_t>(row) * kCombEntries];
        // Reading the whole row keeps the memory access independent of the digit. Digit 0 matches
        // nothing and leaves zeros, which combCt discards.
        for (int j = 0; j < kCombEntries; ++j) {
            limb m = bn::eqMask(static_cast<limb>(j + 1), mag);
            for (int i = 0; i < N; ++i) {
                out.x[i] |= entries[j].x[i] & m;
                out.y[i] |= entries[j].y[i] & m;
            }
        }
        limb ny[N];
        fp_.neg(ny, out.y);
        bn::select<N>(out.y, static_cast<limb>(static_cast<std::int64_t>(sign)), ny, out.y);
    }

    // Constant-time comb; returns ~0 when an addition met an equal point, which
    // for k < q needs a scalar of negligible probability (the caller then
    // falls back to the ladder).
    limb combCt(Jac &acc, const limb *k) const {
        signed char digits[kMaxWindows];
        recode(digits, k);
        setInfinity(acc);
        limb exceptional = 0;
        Aff t;
        Jac tj, sum, chosen;
        for (int i = 0; i < windows_; ++i) {
            const int d = digits[i];
            combLookup(t, i, d);
            limb hz, rz;
            maddRaw(sum, acc, t, &hz, &rz);
            const limb accInf = bn::isZeroMask<N>(acc.z);
            // A zero digit costs the same addition as any other; its result is dropped and acc
            // stays.
            const limb nonzero = bn::nonzeroMask(static_cast<limb>(d));
            exceptional |= hz & rz & ~accInf & nonzero;
            // While acc is infinity the mixed addition is useless, so the first nonzero digit
            // starts acc from the table point itself.
            toJac(tj, t);
            selectJac(chosen, accInf, tj, sum);
            selectJac(acc, nonzero, chosen, acc);
        }
        secure_zero(digits, sizeof digits);
        secure_zero(&t, sizeof t);
        secure_zero(&tj, sizeof tj);
        secure_zero(&sum, sizeof sum);
        secure_zero(&chosen, sizeof chosen);
        return exceptional;
    }

    bool mulBaseJac(Jac &r, const limb *k) const {
        // The ladder starts over from g_ and overwrites r, so nothing of the comb's partial result
        // is kept.
        if (combCt(r, k)) {
            if (ladder(r, k, g_)) return false;
        }
        return !bn::isZeroMask<N>(r.z);
    }

    // The ladder: R0 = O, R1 = P; per bit b from the top bit of q down:
    // R(1-b) = R0 + R1, R(b) = 2 R(b), with swaps instead of branches.
    limb ladder(Jac &r0, const limb *k, const Aff &p) const {
        Jac r1;
        toJac(r1, p);
        setInfinity(r0);
        limb exceptional = 0;
        // The number of rounds comes from q, not from k, so leading zero bits take the same steps.
        // R1 - R0 = P holds after each round: bits 1, 0, 1 lead from (O, P) to (P, 2P), (2P, 3P)
        // and (5P, 6P).
        for (int i = orderBits_ - 1; i >= 0; --i) {
            const limb b = static_cast<limb>(0) - ((k[i / 64] >> (i % 64)) & 1);
            bn::condSwap<N>(r0.x, r1.x, b);
            bn::condSwap<N>(r0.y, r1.y, b);
            bn::condSwap<N>(r0.z, r1.z, b);
            // The sum has to be taken before the doubling overwrites r0.
            exceptional |= addCt(r1, r0, r1);
            dbl(r0, r0);
            bn::condSwap<N>(r0.x, r1.x, b);
            bn::condSwap<N>(r0.y, r1.y, b);
            bn::condSwap<N>(r0.z, r1.z, b);
        }
        secure_zero(&r1, sizeof r1);
        return exceptional;
    }

    // Variable time k G through the comb tables (public k).
    void mulBaseVar(Jac &acc, const limb *k) const {
        signed char digits[kMaxWindows];
        recode(digits, k);
        setInfinity(acc);
        for (int i = 0; i < windows_; ++i) {
            const int d = digits[i];
            if (!d) continue;
            // Magnitude 1 sits at index 0: window 2 with digit -3 reads entry 2 * 16 + 3 - 1 = 34,
            // and its y is then negated.
            Aff t = comb_[static_cast<std::size_t>(i) * kCombEntries + (d > 0 ? d : -d) - 1];
            if (d < 0) fp_.neg(t.y, t.y);
            maddVar(acc, acc, t);
        }
    }

    // Variable time k P by a width-5 NAF (public k and P).
    void mulVar(Jac &r, const limb *k, const Jac &p) const {
        Jac table[8], twice;
        table[0] = p;
        dbl(twice, p);
        // Only odd multiples are stored: table[i] is (2i + 1) P, from P to 15P.
        for (int i = 1; i < 8; ++i) addVar(table[i], table[i - 1], twice);

        signed char naf[64 * N + 2];
        // The extra limb takes the carry when a negative digit adds up to 15 to kk.
        limb kk[N + 1];
        bn::copy<N>(kk, k);
        kk[N] = 0;
        int len = 0;
        while (!bn::isZeroMask<N + 1>(kk)) {
            int d = 0;
            if (kk[0] & 1) {
                // The digit clears the low five bits of kk, so four zero digits follow. For k =
                // 23, d = 23 - 32 = -9 and kk becomes 32; after five halvings kk = 1 gives d = 1,
                // and 32 - 9 = 23.
                d = static_cast<int>(kk[0] & 31);
                if (d >= 16) {
                    d -= 32;
                    bn::addWord<N + 1>(kk, kk, static_cast<limb>(-d));
                } else {
                    bn::subWord<N + 1>(kk, kk, static_cast<limb>(d));
                }
            }
            naf[len++] = static_cast<signed char>(d);
            for (int i = 0; i < N; ++i) kk[i] = kk[i] >> 1 | kk[i + 1] << 63;
            kk[N] >>= 1;
        }
        setInfinity(r);
        for (int i = len - 1; i >= 0; --i) {
            dbl(r, r);
            const int d = naf[i];
            if (d > 0) {
                // d is odd, so the division finds its index: 7 / 2 = 3, and table[3] is 7P.
                addVar(r, r, table[d / 2]);
            } else if (d < 0) {
                Jac neg = table[-d / 2];
                fp_.neg(neg.y, neg.y);
                addVar(r, r, neg);
            }
        }
    }

    void buildComb() {
        windows_ = 64 * N / kCombWindow + 1;
        const std::size_t count = static_cast<std::size_t>(windows_) * kCombEntries;
        std::vector<Jac> points(count);
        Jac base;
        toJac(base, g_);
        for (int w = 0; w < windows_; ++w) {
            Jac *row = &points[static_cast<std::size_t>(w) * kCombEntries];
            row[0] = base;
            // row[j] becomes (j + 1) times base. At j = 1 both operands are equal, so this needs
            // addVar, which falls back to doubling.
            for (int j = 1; j < kCombEntries; ++j) addVar(row[j], row[j - 1], base);
            for (int s = 0; s < kCombWindow; ++s) dbl(base, base);
        }
        // One inversion for all: prefix products, then walk back.
        std::vector<Jac> prefix(count);
        // Only z of the prefix entries is used, as the running product of all Z so far. One
        // infinite point would zero every later product and spoil the whole table, so each
        // multiple stored must be finite.
        bn::copy<N>(prefix[0].z, points[0].z);
        for (std::size_t i = 1; i < count; ++i) fp_.mul(prefix[i].z, prefix[i - 1].z, points[i].z);
        limb inv[N];
        fieldPow(fp_, inv, prefix[count - 1].z, pMinus2_);
        comb_.resize(count);
        // At step i, inv is the inverse of Z0 to Zi. Multiplying by the prefix before i leaves 1 /
        // Zi; multiplying inv by Zi then drops that factor for the next step, so zi must be taken
        // first.
        for (std::size_t i = count; i-- > 0;) {
            limb zi[N], zi2[N];
            if (i > 0) {
                fp_.mul(zi, inv, prefix[i - 1].z);
                fp_.mul(inv, inv, points[i].z);
            } else {
                bn::copy<N>(zi, inv);
            }
            fp_.sqr(zi2, zi);
            fp_.mul(comb_[i].x, points[i].x, zi2);
            fp_.mul(zi2, zi2, zi);
            fp_.mul(comb_[i].y, points[i].y, zi2);
        }
    }
};

}  // namespace vlcrypt
