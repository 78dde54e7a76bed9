// GOST R 34.10 signatures against libgcrypt on every curve: ours verified by
// libgcrypt and libgcrypt's verified by us, for keys made on either side.
#include "vlcrypt/vl_crypt.h"

#include "testing/hex.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using vltest::Bytes;
using vltest::reversed;
using vltest::toHex;

// Pairs a curve id of the library with the name libgcrypt gives the same curve. A pair that named
// two different curves would make the cross-checks below fail.
struct Curve {
    int id;
    const char *gcryptName;
};
const Curve kCurves[] = {{42, "GOST2012-256-A"},      {43, "GOST2001-CryptoPro-A"}, {44, "GOST2001-CryptoPro-B"},
                         {45, "GOST2001-CryptoPro-C"}, {74, "GOST2012-512-tc26-A"},  {75, "GOST2012-512-tc26-B"},
                         {76, "GOST2012-512-tc26-C"}};

// The fixed seed makes a run repeatable. The random callback and the digests share this generator,
// so one added draw shifts the values of all later ones.
std::mt19937_64 g_rng(34102012);
// Keeps the low byte of each 64-bit output; returning 0 tells the library that the buffer was
// filled.
int seededRandom(unsigned char *buf, size_t len) {
    for (size_t i = 0; i < len; ++i) buf[i] = static_cast<unsigned char>(g_rng());
    return 0;
}

// libgcrypt takes big-endian numbers; the library's are little-endian.
Bytes uncompressedPoint(const Bytes &xy) {
    const size_t ks = xy.size() / 2;
    // 0x04 marks an uncompressed point, so a 64-byte x || y becomes 65 bytes.
    Bytes out{0x04};
    // The halves are reversed separately; reversing the whole buffer would also swap x and y.
    Bytes x = reversed(Bytes(xy.begin(), xy.begin() + ks)), y = reversed(Bytes(xy.begin() + ks, xy.end()));
    out.insert(out.end(), x.begin(), x.end());
    out.insert(out.end(), y.begin(), y.end());
    return out;
}

struct SexpDeleter {
    void operator()(gcry_sexp *s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpDeleter>;

// Fills each %b in the format from the next element of args. Taking args by value keeps the
// buffers alive until libgcrypt has built the expression.
Sexp sexp(const std::string &format, std::vector<Bytes> args) {
    std::vector<int> lens;
    std::vector<const unsigned char *> ptrs;
    std::vector<void *> argv;
    lens.reserve(args.size());
    ptrs.reserve(args.size());
    for (auto &a : args) {
        lens.push_back(static_cast<int>(a.size()));
        ptrs.push_back(a.data());
    }
    // argv holds addresses of elements of lens and ptrs, so it is filled after both vectors have
    // stopped growing. A %b takes two entries, first the address of an int length and then the
    // address of the data pointer.
    for (size_t i = 0; i < args.size(); ++i) {
        argv.push_back(&lens[i]);
        argv.push_back(&ptrs[i]);
    }
    gcry_sexp_t s = nullptr;
    gcry_error_t err = gcry_sexp_build_array(&s, nullptr, format.c_str(), argv.data());
    // A failed build is reported here but still returns an empty pointer, which is why the test
    // asserts on both keys before using them.
    EXPECT_EQ(err, 0u) << gcry_strerror(err);
    return Sexp(s);
}

// Returns the number stored under name as exactly len little-endian bytes, the form in which the
// library takes r and s.
Bytes mpiOf(gcry_sexp_t sig, const char *name, size_t len) {
    gcry_sexp_t part = gcry_sexp_find_token(sig, name, 0);
    size_t n = 0;
    // Item 0 of the found list is the name itself, item 1 the value. The data belongs to part, so
    // it is copied before part is released.
    const char *data = part ? gcry_sexp_nth_data(part, 1, &n) : nullptr;
    Bytes be(data, data + n);
    gcry_sexp_release(part);
    while (be.size() > len && be.front() == 0) be.erase(be.begin());
    // Leading zeros may be missing from libgcrypt's number. A 31-byte r on a 32-byte curve gets
    // one zero in front, which the reversal turns into the last byte.
    Bytes padded(len - be.size(), 0);
    padded.insert(padded.end(), be.begin(), be.end());
    return reversed(padded);
}

struct GcryptSignatures : ::testing::Test {
    static void SetUpTestSuite() {
        // libgcrypt wants the version check before any other call, and secure memory must be
        // switched off before initialization is declared finished.
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    void SetUp() override {
        // With no key-generation callback set, generating a key draws from this one too.
        vl_crypt_config cfg{seededRandom, nullptr};
        ASSERT_EQ(vl_crypt_create(&cfg, &ctx), VL_CRYPT_OK);
    }
    void TearDown() override { vl_crypt_destroy(ctx); }
    Bytes random(size_t n) {
        Bytes b(n);
        for (auto &x : b) x = static_cast<std::uint8_t>(g_rng());
        return b;
    }
    vl_crypt_ctx *ctx = nullptr;
};

TEST_F(GcryptSignatures, BothWaysOnEveryCurve) {
    for (const Curve &c : kCurves) {
        SCOPED_TRACE(c.gcryptName);
        const size_t ks = vl_crypt_ec_key_size(c.id);
        vl_crypt_ec_key *key = nullptr;
        ASSERT_EQ(vl_crypt_ec_key_create(ctx, VL_CRYPT_ALG_GOST3410, c.id, &key), VL_CRYPT_OK);
        ASSERT_EQ(vl_crypt_ec_generate_key(key), VL_CRYPT_OK);
        Bytes pub(2 * ks), priv(ks);
        size_t len = pub.size();
        ASSERT_EQ(vl_crypt_ec_get_public_key(key, pub.data(), &len), VL_CRYPT_OK);
        len = priv.size();
        ASSERT_EQ(vl_crypt_ec_get_private_key(key, priv.data(), &len), VL_CRYPT_OK);
        const std::string curve = std::string("(curve ") + c.gcryptName + ")";
        Sexp pkey = sexp("(public-key(ecc" + curve + "(q %b)))", {uncompressedPoint(pub)});
        // The private key expression carries the public point as well as d, and d is reversed to
        // big-endian like the coordinates.
        Sexp skey = sexp("(private-key(ecc" + curve + "(q %b)(d %b)))", {uncompressedPoint(pub), reversed(priv)});
        ASSERT_TRUE(pkey && skey);

        for (int i = 0; i < 4; ++i) {
            const Bytes digest = random(ks);
            // The library reads the digest as a little-endian number, so libgcrypt gets it
            // reversed; both sides then sign the same integer.
            Sexp data = sexp("(data(flags gost)(value %b))", {reversed(digest)});
            // Ours, checked by libgcrypt.
            Bytes sig(2 * ks);
            len = sig.size();
            ASSERT_EQ(vl_crypt_ec_sign(key, digest.data(), ks, sig.data(), &len), VL_CRYPT_OK);
            // The library's signature is r || s, each half ks little-endian bytes, so each half is
            // cut out and reversed on its own.
            Sexp sv = sexp("(sig-val(gost(r %b)(s %b)))", {reversed(Bytes(sig.begin(), sig.begin() + ks)),
                                                             reversed(Bytes(sig.begin() + ks, sig.end()))});
            EXPECT_EQ(gcry_pk_verify(sv.get(), data.get(), pkey.get()), 0u);
            Bytes tampered = reversed(Bytes(sig.begin() + ks, sig.end()));
            // This copy of s is big-endian, so its last byte is the lowest one and the flip
            // changes s by exactly 1.
            tampered.back() ^= 1;
            Sexp bad = sexp("(sig-val(gost(r %b)(s %b)))", {reversed(Bytes(sig.begin(), sig.begin() + ks)), tampered});
            EXPECT_NE(gcry_pk_verify(bad.get(), data.get(), pkey.get()), 0u);

            // libgcrypt's, checked by us.
            gcry_sexp_t out = nullptr;
            ASSERT_EQ(gcry_pk_sign(&out, data.get(), skey.get()), 0u);
            // mpiOf copies both numbers, so out can be released before they are joined as r || s.
            Bytes theirs = mpiOf(out, "r", ks), s = mpiOf(out, "s", ks);
            gcry_sexp_release(out);
            theirs.insert(theirs.end(), s.begin(), s.end());
            EXPECT_EQ(vl_crypt_ec_verify(key, digest.data(), ks, theirs.data(), theirs.size()), VL_CRYPT_OK);
            Bytes other = digest;
            // The flip changes the digest number by 64, far less than q, so the altered digest
            // cannot be equal to the first modulo q.
            other[0] ^= 0x40;
            EXPECT_EQ(vl_crypt_ec_verify(key, other.data(), ks, theirs.data(), theirs.size()),
                      VL_CRYPT_ERR_INVALID_SIGNATURE);
        }
        vl_crypt_ec_key_destroy(key);
    }
}

}  // namespace
