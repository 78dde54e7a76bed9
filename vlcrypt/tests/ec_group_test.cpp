// Curve arithmetic below the key handles: every curve row, the published
// GOST R 34.10 examples (on their test curves), and the constant-time comb
// against the ladder, including scalars that drive the comb into its one
// exceptional addition.
#include "vlcrypt/curve_tables.h"
#include "vlcrypt/ec_group.h"
#include "vlcrypt/vl_crypt.h"

#include "testing/hex.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>
#include <random>
#include <vector>

namespace {

using vltest::Bytes;
using vltest::fromHex;
using vltest::reversed;
using vltest::toHex;

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

// BN_hex2bn allocates the number because b starts out null; the returned pointer then owns it and
// frees it with BN_free.
BnPtr bnHex(const char *hex) {
    BIGNUM *b = nullptr;
    BN_hex2bn(&b, hex);
    return BnPtr(b, BN_free);
}

// Writes the number little-endian and fills up to len with zeros at the high end, giving the fixed
// width that the group methods read.
Bytes le(const BIGNUM *b, size_t len) {
    Bytes out(len);
    BN_bn2lebinpad(b, out.data(), static_cast<int>(len));
    return out;
}

// The strings are written highest byte first and are not padded here, so each must have its full
// width, leading zeros included.
Bytes beHexToLe(const char *hex) { return reversed(fromHex(hex)); }

// Ids that key handles accept. The two test curves are left out and appear in kExamples.
const int kPublicCurves[] = {42, 43, 44, 45, 74, 75, 76};

TEST(CurveRows, EveryRowIsAPrimeOrderGroupWithItsGenerator) {
    size_t count = 0;
    const vlcrypt::CurveParams *rows = vlcrypt::curve_rows(&count);
    ASSERT_EQ(count, 7u);
    BN_CTX *ctx = BN_CTX_new();
    for (size_t i = 0; i < count; ++i) {
        const vlcrypt::CurveParams &c = rows[i];
        SCOPED_TRACE(c.id);
        BnPtr p = bnHex(c.p), q = bnHex(c.q), a = bnHex(c.a);
        EXPECT_EQ(BN_check_prime(p.get(), ctx, nullptr), 1);
        EXPECT_EQ(BN_check_prime(q.get(), ctx, nullptr), 1);
        // Ties key_size to the byte length of p, since coordinates are stored in that many bytes.
        EXPECT_EQ(BN_num_bytes(p.get()), static_cast<int>(c.key_size));
        // The a = -3 doubling is chosen exactly where a = p - 3.
        BnPtr pm3(BN_dup(p.get()), BN_free);
        BN_sub_word(pm3.get(), 3);
        // Comparing the two truth values catches a wrong flag in both directions: set where a
        // differs from p - 3, or clear where it is equal.
        EXPECT_EQ(BN_cmp(pm3.get(), a.get()) == 0, c.a_is_minus_3);

        const vlcrypt::EcGroup *g = vlcrypt::ec_group(c.id);
        ASSERT_NE(g, nullptr);
        Bytes gen(2 * c.key_size);
        g->generator(gen.data());
        EXPECT_TRUE(g->isOnCurve(gen.data()));
        EXPECT_TRUE(g->hasOrderQ(gen.data()));  // q G = O
        EXPECT_EQ(g->cofactor(), c.cofactor);
        // Hasse: p + 1 - cofactor q is a plausible trace.
        BnPtr n(BN_new(), BN_free), t(BN_new(), BN_free);
        // BN_copy returns its destination, so n becomes q and is then multiplied in place, giving
        // cofactor * q, the order of the whole group.
        BN_mul_word(BN_copy(n.get(), q.get()), static_cast<BN_ULONG>(c.cofactor));
        BN_add_word(BN_copy(t.get(), p.get()), 1);
        BN_sub(t.get(), t.get(), n.get());
        // The trace is at most 2 sqrt(p) in size, so a 256-bit p allows 129 bits and the limit of
        // 130 leaves one to spare. BN_num_bits ignores the sign. A cofactor of 1 given for a curve
        // that has 4 would leave a difference nearly as long as p.
        EXPECT_LE(BN_num_bits(t.get()), BN_num_bits(p.get()) / 2 + 2);
    }
    BN_CTX_free(ctx);
}

// One worked signature as big-endian hex: private scalar d, public point (xq, yq), digest number
// e, nonce k and the resulting r and s.
struct SignatureExample {
    int curve;
    const char *d, *xq, *yq, *e, *k, *r, *s;
};

const SignatureExample kExamples[] = {
    {vlcrypt::kTestCurve256, "7a929ade789bb9be10ed359dd39a72c11b60961f49397eee1d19ce9891ec3b28",
     "7f2b49e270db6d90d8595bec458b50c58585ba1d4e9b788f6689dbd8e56fd80b",
     "26f1b489d6701dd185c8413a977b3cbbaf64d1c593d26627dffb101a87ff77da",
     "2dfbc1b372d89a1188c09c52e0eec61fce52032ab1022e8e67ece6672b043ee5",
     "77105c9b20bcd3122823c8cf6fcc7b956de33814e95b7fe64fed924594dceab3",
     "41aa28d2f1ab148280cd9ed56feda41974053554a42767b83ad043fd39dc0493",
     "01456c64ba4642a1653c235a98a60249bcd6d3f746b631df928014f6c5bf9c40"},
    {vlcrypt::kTestCurve512,
     "0ba6048aadae241ba40936d47756d7c93091a0e8514669700ee7508e508b102072e8123b2200a0563322dad2827e2714a2636b7bfd18aad"
     "fc62967821fa18dd4",
     "115dc5bc96760c7b48598d8ab9e740d4c4a85a65be33c1815b5c320c854621dd5a515856d13314af69bc5b924c8b4ddff75c45415c1d9d"
     "d9dd33612cd530efe1",
     "37c7c90cd40b0f5621dc3ac1b751cfa0e2634fa0503b3d52639f5d7fb72afd61ea199441d943ffe7f0c70a2759a3cdb84c114e1f9339fd"
     "f27f35eca93677beec",
     "3754f3cfacc9e0615c4f4a7c4d8dab531b09b6f9c170c533a71d147035b0c5917184ee536593f4414339976c647c5d5a407adedb1d560c"
     "4fc6777d2972075b8c",
     "0359e7f4b1410feacc570456c6801496946312120b39d019d455986e364f365886748ed7a44b3e794434006011842286212273a6d14cf70e"
     "a3af71bb1ae679f1",
     "2f86fa60a081091a23dd795e1e3c689ee512a3c82ee0dcc2643c78eea8fcacd35492558486b20f1c9ec197c90699850260c93bcbcd9c5c"
     "3317e19344e173ae36",
     "1081b394696ffe8e6585e7a9362d26b6325f56778aadbc081c0bfbe933d52ff5823ce288e8c4f362526080df7f70ce406a6eeb1f56919c"
     "b92a9853bde73e5b4a"},
};

TEST(SignatureExamples, PublishedKeysAndSignaturesOnTheTestCurves) {
    for (const SignatureExample &ex : kExamples) {
        SCOPED_TRACE(ex.curve);
        const vlcrypt::EcGroup *g = vlcrypt::ec_group(ex.curve);
        ASSERT_NE(g, nullptr);
        const size_t ks = g->keySize();
        // The group methods take bare pointers without lengths, so these buffers must be ks bytes
        // each, and the joined point and signature 2 * ks.
        const Bytes d = beHexToLe(ex.d), e = beHexToLe(ex.e), k = beHexToLe(ex.k);
        Bytes q = beHexToLe(ex.xq), yq = beHexToLe(ex.yq);
        q.insert(q.end(), yq.begin(), yq.end());
        Bytes sig = beHexToLe(ex.r), s = beHexToLe(ex.s);
        sig.insert(sig.end(), s.begin(), s.end());

        Bytes pub(2 * ks), ladderPub(2 * ks), gen(2 * ks), made(2 * ks);
        // The public point is computed twice, by the fixed-base comb and by the ladder applied to
        // the generator, so an error in one method shows up separately from an error in the other.
        ASSERT_TRUE(g->mulBase(pub.data(), d.data()));
        EXPECT_EQ(toHex(pub), toHex(q));
        g->generator(gen.data());
        ASSERT_TRUE(g->mulPoint(ladderPub.data(), d.data(), gen.data()));
        EXPECT_EQ(toHex(ladderPub), toHex(q));

        // Signatures normally differ from run to run because of the nonce. Passing the example's k
        // makes the result reproducible down to the byte.
        ASSERT_TRUE(g->signWithNonce(made.data(), d.data(), e.data(), k.data()));
        EXPECT_EQ(toHex(made), toHex(sig));
        EXPECT_EQ(g->verify(q.data(), e.data(), sig.data()), VL_CRYPT_OK);
        // These are the lowest and highest bytes of r and of s: 0, 31, 32 and 63 on the 256-bit
        // curve. A check that skipped one end of either number would be noticed.
        for (size_t byte : {size_t{0}, ks - 1, ks, 2 * ks - 1}) {
            Bytes bad = sig;
            bad[byte] ^= 0x01;
            EXPECT_EQ(g->verify(q.data(), e.data(), bad.data()), VL_CRYPT_ERR_INVALID_SIGNATURE) << byte;
        }
        Bytes otherDigest = e;
        otherDigest[0] ^= 0x80;
        EXPECT_EQ(g->verify(q.data(), otherDigest.data(), sig.data()), VL_CRYPT_ERR_INVALID_SIGNATURE);
    }
}

// Scalars whose signed-digit comb meets acc = T in its top addition: with
// k = 2 d 2^(5t) - q, the digits below window t sum to d 2^(5t) - q, the same
// point as the table entry d 2^(5t) G.
std::vector<Bytes> combDoublingScalars(const vlcrypt::EcGroup &g, const char *qHex) {
    std::vector<Bytes> out;
    BnPtr q = bnHex(qHex), k(BN_new(), BN_free);
    // Number of 5-bit windows: 256 / 5 + 1 = 52 for 32-byte keys and 512 / 5 + 1 = 103 for 64-byte
    // ones.
    const int windows = static_cast<int>(g.keySize()) * 8 / 5 + 1;
    for (int t = 0; t < windows; ++t)
        for (unsigned d = 1; d <= 16; ++d) {
            BN_set_word(k.get(), 2 * d);
            BN_lshift(k.get(), k.get(), 5 * t);
            BN_sub(k.get(), k.get(), q.get());
            // Only 0 < k < q is a usable scalar, so 2 d 2^(5t) has to lie strictly between q and
            // 2q. With t = 51 and d = 1 it is 2^256, and k = 2^256 - q is kept if q lies between
            // 2^255 and 2^256.
            if (BN_is_negative(k.get()) || BN_is_zero(k.get()) || BN_cmp(k.get(), q.get()) >= 0) continue;
            out.push_back(le(k.get(), g.keySize()));
        }
    return out;
}

TEST(ScalarMultiplication, CombMatchesLadderOnEdgeAndRandomScalars) {
    std::mt19937_64 rng(2024);
    // Counts the special scalars over all curves, for the check at the end.
    int crafted = 0;
    for (int id : kPublicCurves) {
        SCOPED_TRACE(id);
        const vlcrypt::EcGroup *g = vlcrypt::ec_group(id);
        const size_t ks = g->keySize();
        const char *qHex = vlcrypt::curve_params(id)->q;
        BnPtr q = bnHex(qHex), t(BN_new(), BN_free);
        std::vector<Bytes> scalars;
        // Values around the edges of a signed 5-bit digit. 16 is the largest table multiple, 17
        // can be written as 32 - 15 with a carry into the next window, and 31 to 33 straddle the
        // window's end.
        for (unsigned long w : {1ul, 2ul, 3ul, 15ul, 16ul, 17ul, 31ul, 32ul, 33ul}) {
            BN_set_word(t.get(), w);
            scalars.push_back(le(t.get(), ks));
            // Gives the matching scalars at the top of the range; w = 1 yields q - 1, the largest
            // valid one.
            BN_sub(t.get(), q.get(), t.get());  // q - w
            scalars.push_back(le(t.get(), ks));
        }
        // Powers of two below q. The step of 37 moves the bit by 2 places within a 5-bit window,
        // so bits 1, 38, 75, 112 and 149 cover its five positions.
        for (int bit = 1; bit < g->orderBits(); bit += 37) {
            BN_zero(t.get());
            BN_set_bit(t.get(), bit);
            scalars.push_back(le(t.get(), ks));
        }
        for (int i = 0; i < 8; ++i) {
            Bytes r(ks);
            for (auto &b : r) b = static_cast<std::uint8_t>(rng());
            BnPtr v(BN_lebin2bn(r.data(), static_cast<int>(ks), nullptr), BN_free);
            BN_CTX *bctx = BN_CTX_new();
            // Random bytes may exceed q, so they are reduced before use.
            BN_mod(v.get(), v.get(), q.get(), bctx);
            BN_CTX_free(bctx);
            scalars.push_back(le(v.get(), ks));
        }
        const auto doubling = combDoublingScalars(*g, qHex);
        crafted += static_cast<int>(doubling.size());
        scalars.insert(scalars.end(), doubling.begin(), doubling.end());

        Bytes gen(2 * ks), viaComb(2 * ks), viaLadder(2 * ks);
        g->generator(gen.data());
        for (const Bytes &k : scalars) {
            // A reduced random value could in principle be 0, which is outside the valid range 1
            // to q - 1.
            if (!g->scalarInRange(k.data())) continue;
            ASSERT_TRUE(g->mulBase(viaComb.data(), k.data())) << toHex(k);
            ASSERT_TRUE(g->mulPoint(viaLadder.data(), k.data(), gen.data())) << toHex(k);
            // The ladder serves as the reference; on a mismatch the scalar is printed so that the
            // case can be repeated.
            EXPECT_EQ(toHex(viaComb), toHex(viaLadder)) << toHex(k);
        }
        // 1 G and (q - 1) G are G and -G.
        Bytes one(ks, 0);
        one[0] = 1;
        ASSERT_TRUE(g->mulBase(viaComb.data(), one.data()));
        EXPECT_EQ(toHex(viaComb), toHex(gen));
    }
    // Keeps the test from passing without having reached the exceptional addition, for instance
    // after a change of window size that combDoublingScalars does not follow.
    EXPECT_GE(crafted, 4);  // 256-A, CryptoPro-B and -C, 512-B have such scalars
}

TEST(ScalarMultiplication, RangeAndReductionsModQ) {
    for (int id : kPublicCurves) {
        const vlcrypt::EcGroup *g = vlcrypt::ec_group(id);
        const size_t ks = g->keySize();
        BnPtr q = bnHex(vlcrypt::curve_params(id)->q);
        const Bytes qb = le(q.get(), ks);
        Bytes zero(ks, 0), qm1 = qb;
        // Since q is odd its lowest byte is at least 1, and the subtraction needs no borrow.
        qm1[0] -= 1;  // q is odd
        // The valid range is 1 to q - 1: 0 and q fall just outside it, and q - 1 is its upper end.
        EXPECT_FALSE(g->scalarInRange(zero.data()));
        EXPECT_FALSE(g->scalarInRange(qb.data()));
        EXPECT_TRUE(g->scalarInRange(qm1.data()));
        // Reducing q + 5 (ks + 8 bytes wide) gives 5.
        BnPtr w(BN_dup(q.get()), BN_free);
        BN_add_word(w.get(), 5);
        // 40 or 72 bytes, the same width that key generation and signing draw before they reduce.
        Bytes wide = le(w.get(), ks + 8), out(ks);
        g->reduceModQ(out.data(), wide.data(), wide.size());
        Bytes five(ks, 0);
        five[0] = 5;
        EXPECT_EQ(out, five) << id;
    }
}

}  // namespace
