// One key holding only its private scalar, used by several threads at once:
// the first uses of a curve and the lazy public point must give every thread
// the same, correct point, and verification must succeed throughout.
#include "vlcrypt/vl_crypt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

int fixedRandom(unsigned char *buf, size_t len) {
    for (size_t i = 0; i < len; ++i) buf[i] = static_cast<unsigned char>(i * 29 + 3);
    return 0;
}

TEST(EcKeyConcurrency, LazyPublicPointAndVerificationFromManyThreads) {
    vl_crypt_config cfg{fixedRandom, nullptr};
    vl_crypt_ctx *ctx = nullptr;
    ASSERT_EQ(vl_crypt_create(&cfg, &ctx), VL_CRYPT_OK);
    for (int curve : {VL_CRYPT_CURVE_TC26_256_A, VL_CRYPT_CURVE_TC26_512_B}) {
        const size_t ks = vl_crypt_ec_key_size(curve);
        std::vector<unsigned char> d(ks, 0x21), digest(ks, 0x42), sig(2 * ks);
        // A signer that computes its own point, to sign once beforehand.
        vl_crypt_ec_key *signer = nullptr;
        ASSERT_EQ(vl_crypt_ec_key_create(ctx, VL_CRYPT_ALG_GOST3410, curve, &signer), VL_CRYPT_OK);
        ASSERT_EQ(vl_crypt_ec_set_key_pair(signer, nullptr, 0, d.data(), ks, 1), VL_CRYPT_OK);
        size_t len = sig.size();
        ASSERT_EQ(vl_crypt_ec_sign(signer, digest.data(), ks, sig.data(), &len), VL_CRYPT_OK);
        std::vector<unsigned char> want(2 * ks);
        len = want.size();
        ASSERT_EQ(vl_crypt_ec_get_public_key(signer, want.data(), &len), VL_CRYPT_OK);

        // A fresh key with the same scalar: its point is computed by whichever thread comes first.
        vl_crypt_ec_key *key = nullptr;
        ASSERT_EQ(vl_crypt_ec_key_create(ctx, VL_CRYPT_ALG_GOST3410, curve, &key), VL_CRYPT_OK);
        ASSERT_EQ(vl_crypt_ec_set_key_pair(key, nullptr, 0, d.data(), ks, 1), VL_CRYPT_OK);
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 3; ++i) {
                    if (t % 2) {
                        std::vector<unsigned char> pub(2 * ks);
                        size_t n = pub.size();
                        if (vl_crypt_ec_get_public_key(key, pub.data(), &n) != VL_CRYPT_OK || pub != want) ++failures;
                    } else if (vl_crypt_ec_verify(key, digest.data(), ks, sig.data(), sig.size()) != VL_CRYPT_OK) {
                        ++failures;
                    }
                }
            });
        for (auto &th : threads) th.join();
        EXPECT_EQ(failures.load(), 0) << curve;
        vl_crypt_ec_key_destroy(key);
        vl_crypt_ec_key_destroy(signer);
    }
    vl_crypt_destroy(ctx);
}

TEST(EcKeyConcurrency, FirstUseOfACurveFromManyThreads) {
    vl_crypt_config cfg{fixedRandom, nullptr};
    vl_crypt_ctx *ctx = nullptr;
    ASSERT_EQ(vl_crypt_create(&cfg, &ctx), VL_CRYPT_OK);
    const int curve = VL_CRYPT_CURVE_CPRO_C;  // used by no other test of this program
    std::vector<std::vector<unsigned char>> points(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < points.size(); ++t)
        threads.emplace_back([&, t] {
            vl_crypt_ec_key *key = nullptr;
            std::vector<unsigned char> d(32, 0x35);
            if (vl_crypt_ec_key_create(ctx, VL_CRYPT_ALG_GOST3410, curve, &key) != VL_CRYPT_OK) return;
            if (vl_crypt_ec_set_key_pair(key, nullptr, 0, d.data(), d.size(), 1) == VL_CRYPT_OK) {
                points[t].resize(64);
                size_t n = 64;
                if (vl_crypt_ec_get_public_key(key, points[t].data(), &n) != VL_CRYPT_OK) points[t].clear();
            }
            vl_crypt_ec_key_destroy(key);
        });
    for (auto &th : threads) th.join();
    ASSERT_EQ(points[0].size(), 64u);
    for (const auto &p : points) EXPECT_EQ(p, points[0]);
    vl_crypt_destroy(ctx);
}

}  // namespace
