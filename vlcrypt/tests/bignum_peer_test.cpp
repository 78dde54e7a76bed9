// The multiprecision layer against OpenSSL's BN_* on crafted and random
// operands: long division (including its add-back correction), the binary
// inverse, every field reduction at its extremes, and arithmetic mod q.
#include "vlcrypt/bignum.h"
#include "vlcrypt/curve_tables.h"
#include "vlcrypt/ec_group.h"

#include "testing/hex.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>
#include <random>
#include <vector>

namespace {

using vlcrypt::bn::limb;
using vltest::Bytes;
using vltest::toHex;

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
BnPtr newBn() { return BnPtr(BN_new(), BN_free); }

// Limbs are stored least significant first, eight bytes each, so the little-endian import keeps
// their order.
BnPtr fromLimbs(const std::vector<limb> &v) {
    Bytes le(v.size() * 8);
    vlcrypt::bn::storeLe(le.data(), le.size(), v.data(), static_cast<int>(v.size()));
    return BnPtr(BN_lebin2bn(le.data(), static_cast<int>(le.size()), nullptr), BN_free);
}

BnPtr fromLe(const Bytes &le) { return BnPtr(BN_lebin2bn(le.data(), static_cast<int>(le.size()), nullptr), BN_free); }
// Pads with zeros to exactly len bytes, which lets results be compared with the fixed-width output
// of the library byte for byte.
Bytes toLe(const BIGNUM *b, size_t len) {
    Bytes out(len);
    BN_bn2lebinpad(b, out.data(), static_cast<int>(len));
    return out;
}
// Comparing through hex ignores the number of limbs: a quotient with zero top limbs prints the
// same as the shorter BIGNUM. The string is allocated by OpenSSL and has to go back through
// OPENSSL_free after the copy.
std::string hexOf(const BIGNUM *b) {
    char *s = BN_bn2hex(b);
    std::string out(s);
    OPENSSL_free(s);
    return out;
}

const int kAllCurves[] = {42, 43, 44, 45, 74, 75, 76, vlcrypt::kTestCurve256, vlcrypt::kTestCurve512};

struct BnPeer : ::testing::Test {
    void SetUp() override { bctx = BN_CTX_new(); }
    void TearDown() override { BN_CTX_free(bctx); }

    // Divides with ours and with BN_div; returns the add-back count.
    int checkDivision(const std::vector<limb> &u, const std::vector<limb> &v) {
        // Needs m >= n and a nonzero top limb in v. The quotient then takes at most m - n + 1
        // limbs and the remainder n.
        const int m = static_cast<int>(u.size()), n = static_cast<int>(v.size());
        std::vector<limb> q(m - n + 1), r(n);
        int addBacks = 0;
        vlcrypt::bn::divMod(q.data(), r.data(), u.data(), m, v.data(), n, &addBacks);
        BnPtr bq = newBn(), br = newBn();
        BN_div(bq.get(), br.get(), fromLimbs(u).get(), fromLimbs(v).get(), bctx);
        EXPECT_EQ(hexOf(fromLimbs(q).get()), hexOf(bq.get()));
        EXPECT_EQ(hexOf(fromLimbs(r).get()), hexOf(br.get()));
        return addBacks;
    }

    BN_CTX *bctx = nullptr;
    // The fixed seed repeats the same limbs and bytes on every run, and each test starts from it
    // anew because gtest builds a fresh fixture. Values from BN_rand_range do not come from this
    // generator.
    std::mt19937_64 rng{1323565};
};

TEST_F(BnPeer, LongDivisionIncludingTheAddBackCorrection) {
    // The classic operands whose first quotient estimate survives both
    // two-limb corrections and is still one too large.
    const limb top = 0x8000000000000000ULL;
    // Limbs run from least to most significant. The top two dividend limbs divided by 2^63 give
    // the estimate 2^64 - 1 with remainder 0, and the zero middle limb of the divisor gives no
    // reason to lower it. Multiplied back, it exceeds the dividend by 2^64 - 1 because of the
    // divisor's low limb 1, so the true digit is 2^64 - 2 and one add-back is due.
    EXPECT_GE(checkDivision({0, 0, top, top - 1}, {1, 0, top}), 1);
    // More of the same shape, and random operands of every size pair.
    int addBacks = 0;
    for (int i = 0; i < 200; ++i) {
        // Divisor top limbs (2^63, 0) with a nonzero low limb, dividend whose
        // top limbs make the estimate 2^64 - 1 pass the two-limb test.
        addBacks += checkDivision({rng(), rng() >> 8, top, top - 1}, {1 + (rng() >> 1), 0, top});
    }
    // Proves that the random operands reach the correction too; without this check the loop could
    // pass without ever running that path.
    EXPECT_GE(addBacks, 1);
    for (int m = 1; m <= 2 * vlcrypt::bn::kMaxLimbs; m += 3)
        for (int n = 1; n <= m && n <= vlcrypt::bn::kMaxLimbs; n += 2) {
            std::vector<limb> u(m), v(n);
            for (auto &x : u) x = rng();
            for (auto &x : v) x = rng();
            if (v.back() == 0) v.back() = 1;
            // Shifts the top limb right by 0 to 62 bits, so the division has to normalise the
            // divisor itself. The shift can bring a small limb to zero, which is why the zero
            // check is repeated after it.
            if (n > 1 && (rng() & 1)) v.back() >>= rng() % 63;  // unnormalised divisors too
            if (v.back() == 0) v.back() = 1;
            checkDivision(u, v);
        }
}

TEST_F(BnPeer, BinaryInverseModEveryOrderAndPrime) {
    for (int id : kAllCurves) {
        const vlcrypt::CurveParams *c = vlcrypt::curve_params(id);
        // Limbs are 64 bits wide, so the key size in bytes divided by 8 gives the limb count for
        // both moduli.
        const int n = static_cast<int>(c->key_size / 8);
        for (const char *modHex : {c->q, c->p}) {
            BIGNUM *m = nullptr;
            BN_hex2bn(&m, modHex);
            // BN_hex2bn allocated the number because m was null, and the smart pointer takes over
            // freeing it.
            BnPtr mod(m, BN_free);
            std::vector<limb> ml(n);
            Bytes mb = toLe(mod.get(), c->key_size);
            vlcrypt::bn::loadLe(ml.data(), n, mb.data(), mb.size());
            for (int i = 0; i < 20; ++i) {
                BnPtr a = newBn();
                // The first two rounds use the ends of the range, 1 and m - 1, each of which is
                // its own inverse. The other eighteen are random.
                if (i == 0) BN_one(a.get());
                else if (i == 1) BN_sub(a.get(), mod.get(), BN_value_one());
                else BN_rand_range(a.get(), mod.get());
                // The random range starts at 0, which has no inverse, so such a draw is skipped.
                if (BN_is_zero(a.get())) continue;
                std::vector<limb> al(n), rl(n);
                Bytes ab = toLe(a.get(), c->key_size);
                vlcrypt::bn::loadLe(al.data(), n, ab.data(), ab.size());
                ASSERT_TRUE(vlcrypt::bn::invModOdd(rl.data(), al.data(), ml.data(), n));
                // With a null first argument BN_mod_inverse returns a new number, owned by want
                // from here on.
                BnPtr want(BN_mod_inverse(nullptr, a.get(), mod.get(), bctx), BN_free);
                EXPECT_EQ(hexOf(fromLimbs(rl).get()), hexOf(want.get())) << id;
            }
        }
    }
}

TEST_F(BnPeer, FieldReductionsAtTheirExtremes) {
    for (int id : kAllCurves) {
        SCOPED_TRACE(id);
        const vlcrypt::CurveParams *c = vlcrypt::curve_params(id);
        const vlcrypt::EcGroup *g = vlcrypt::ec_group(id);
        const size_t ks = c->key_size;
        BIGNUM *pr = nullptr;
        BN_hex2bn(&pr, c->p);
        BnPtr p(pr, BN_free);
        std::vector<BnPtr> values;
        // Collects both ends of the field: 0 to 3 from below, and p - 1, p - 2 and p - 3 from
        // above. All operands stay below p, so the test covers reduced inputs only.
        for (unsigned long w : {0ul, 1ul, 2ul, 3ul}) {
            values.push_back(newBn());
            BN_set_word(values.back().get(), w);
            values.push_back(newBn());
            BN_sub(values.back().get(), p.get(), values.back().get());
            if (w == 0) BN_sub_word(values.back().get(), 1);  // p - 1 rather than p
        }
        // Around half the modulus and the power of two next to it.
        values.push_back(newBn());
        // Halving the odd modulus rounds down to (p - 1) / 2, so doubling this value gives p - 1,
        // just short of a reduction.
        BN_rshift1(values.back().get(), p.get());
        values.push_back(newBn());
        // Sets just the top bit of p, giving the largest power of two that does not exceed it: for
        // a modulus of 23, which has 5 bits, that is 16.
        BN_set_bit(values.back().get(), BN_num_bits(p.get()) - 1);
        if (BN_cmp(values.back().get(), p.get()) >= 0) BN_sub_word(values.back().get(), 1);
        for (int i = 0; i < 12; ++i) {
            values.push_back(newBn());
            BN_rand_range(values.back().get(), p.get());
        }
        BnPtr want = newBn();
        Bytes out(ks);
        // The 22 values are multiplied in every ordered pair, 484 products per curve, so squares
        // and both operand orders are included.
        for (const auto &a : values)
            for (const auto &b : values) {
                const Bytes al = toLe(a.get(), ks), bl = toLe(b.get(), ks);
                g->fieldMul(out.data(), al.data(), bl.data());
                BN_mod_mul(want.get(), a.get(), b.get(), p.get(), bctx);
                // Stops at the first mismatch and prints both operands, since the random ones
                // could not be reproduced from the seed.
                ASSERT_EQ(toHex(out), toHex(toLe(want.get(), ks))) << hexOf(a.get()) << " * " << hexOf(b.get());
            }
    }
}

TEST_F(BnPeer, ArithmeticModQ) {
    for (int id : kAllCurves) {
        SCOPED_TRACE(id);
        const vlcrypt::CurveParams *c = vlcrypt::curve_params(id);
        const vlcrypt::EcGroup *g = vlcrypt::ec_group(id);
        const size_t ks = c->key_size;
        BIGNUM *qr = nullptr;
        BN_hex2bn(&qr, c->q);
        BnPtr q(qr, BN_free), want = newBn();
        Bytes out(ks);
        // Wide inputs of key size + 8 bytes, as secret numbers are drawn.
        for (int i = 0; i < 30; ++i) {
            Bytes wide(ks + 8);
            for (auto &x : wide) x = static_cast<std::uint8_t>(rng());
            // The first two rounds are the extremes of the input width, all ones and zero; the
            // rest are random.
            if (i == 0) std::fill(wide.begin(), wide.end(), 0xff);
            if (i == 1) std::fill(wide.begin(), wide.end(), 0x00);
            g->reduceModQ(out.data(), wide.data(), wide.size());
            // Reduces the same little-endian bytes with OpenSSL. The result lies in 0 to q - 1, so
            // mulModQ and reduceModQ are held to the fully reduced value and not just to a
            // congruent one.
            BN_nnmod(want.get(), fromLe(wide).get(), q.get(), bctx);
            ASSERT_EQ(toHex(out), toHex(toLe(want.get(), ks)));
        }
        // Products of any two key-size numbers, (q - 1)^2 and all-ones among them.
        BnPtr qm1 = newBn();
        BN_sub(qm1.get(), q.get(), BN_value_one());
        // All ones is larger than q, and random operands may be too, so mulModQ has to accept
        // operands that are not reduced. Zero checks that the product vanishes with either
        // operand.
        std::vector<Bytes> ops = {toLe(qm1.get(), ks), Bytes(ks, 0xff), Bytes(ks, 0x00)};
        for (int i = 0; i < 6; ++i) {
            Bytes r(ks);
            for (auto &x : r) x = static_cast<std::uint8_t>(rng());
            ops.push_back(r);
        }
        // Nine operands make 81 ordered pairs for each curve.
        for (const Bytes &a : ops)
            for (const Bytes &b : ops) {
                g->mulModQ(out.data(), a.data(), b.data());
                BN_mod_mul(want.get(), fromLe(a).get(), fromLe(b).get(), q.get(), bctx);
                ASSERT_EQ(toHex(out), toHex(toLe(want.get(), ks)));
            }
    }
}

}  // namespace
