// One curve's arithmetic behind a byte-string interface. Scalars are
// key-size little-endian byte strings below q, points are x || y (each key
// size bytes, little-endian), as on the library's interface.
//
// Methods that take secrets (mulBase, mulPoint, signWithNonce, reduceModQ,
// mulModQ) run in time independent of them; the others see public values.
#pragma once

#include <cstddef>

namespace vlcrypt {

struct CurveParams;

class EcGroup {
public:
    virtual ~EcGroup() = default;

    int curveId() const { return id_; }
    std::size_t keySize() const { return keySize_; }
    int cofactor() const { return cofactor_; }
    int orderBits() const { return orderBits_; }

    // out = in mod q for in of up to 2 * keySize bytes.
    virtual void reduceModQ(unsigned char *out, const unsigned char *in, std::size_t len) const = 0;
    // out = a * b mod q for a, b of keySize bytes.
    virtual void mulModQ(unsigned char *out, const unsigned char *a, const unsigned char *b) const = 0;
    // 1 when 0 < k < q, computed without branches.
    virtual bool scalarInRange(const unsigned char *k) const = 0;

    // out = k G for 0 < k < q by the fixed-base comb; false when the result
    // is not a point on the curve.
    virtual bool mulBase(unsigned char *out, const unsigned char *k) const = 0;
    // out = k P by the Montgomery ladder over the bit length of q (k < q);
    // false when the result is infinity, off the curve, or the ladder met a
    // doubling in its addition (impossible for a point of order q).
    virtual bool mulPoint(unsigned char *out, const unsigned char *k, const unsigned char *point) const = 0;

    // Both coordinates below p and the curve equation holds.
    virtual bool isOnCurve(const unsigned char *point) const = 0;
    // On the curve and neither G nor -G.
    virtual bool isValidPoint(const unsigned char *point) const = 0;
    // q P = O (variable time; the point is public).
    virtual bool hasOrderQ(const unsigned char *point) const = 0;
    virtual void generator(unsigned char *out) const = 0;

    // One signing attempt with the nonce k (0 < k < q): writes r || s and
    // returns true, or returns false when r or s came out zero or k G failed.
    virtual bool signWithNonce(unsigned char *sig, const unsigned char *d, const unsigned char *digest,
                               const unsigned char *k) const = 0;
    // Result code: 0, VL_CRYPT_ERR_INVALID_SIGNATURE or VL_CRYPT_ERR_FATAL.
    virtual int verify(const unsigned char *point, const unsigned char *digest, const unsigned char *sig) const = 0;

    // Field multiplication on plain integers below p, for tests of the
    // reductions: out = a * b mod p.
    virtual void fieldMul(unsigned char *out, const unsigned char *a, const unsigned char *b) const = 0;

protected:
    int id_ = 0;
    std::size_t keySize_ = 0;
    int cofactor_ = 1;
    int orderBits_ = 0;
};

// The group of a curve id (public ids and the internal test-curve ids),
// built on first use and kept for the life of the process; null for an
// unknown id.
const EcGroup *ec_group(int id);

}  // namespace vlcrypt
