// The engine's software-crypto context is made once when many threads ask at once.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/engine.h>

#include "engine/engine.h"
#include "engine/tests/engine_support.h"

// Two properties are tested: threads that ask for the engine's context together get one non-null
// pointer, and digests computed in parallel agree. Each thread writes only its own vector element,
// so no lock is needed, and the joins make the results visible to the checks.
VL_ENGINE_TEST_ENVIRONMENT();

TEST(CryptContext, ConcurrentFirstUseMakesOneContext) {
    constexpr int kThreads = 8;
    std::vector<vl_crypt_ctx *> seen(kThreads, nullptr);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            seen[i] = vl_eng_get0_crypt();
        });
    // Opened only once all threads exist, so their first calls fall close together; otherwise an
    // early thread could finish before the last one started.
    go.store(true);
    for (auto &t : threads) t.join();
    ASSERT_NE(seen[0], nullptr);
    for (vl_crypt_ctx *ctx : seen) EXPECT_EQ(ctx, seen[0]);
}

TEST(CryptContext, DigestsRunInParallel) {
    constexpr int kThreads = 6;
    std::vector<vlengtest::Bytes> results(kThreads);
    std::vector<std::thread> threads;
    const vlengtest::Bytes data(10000, 0x5a);
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { results[i] = vlengtest::digest("md_gost12_512", data); });
    for (auto &t : threads) t.join();
    // A failed digest comes back empty, so six failures would compare equal without this size
    // check.
    ASSERT_EQ(results[0].size(), 64u);
    for (const auto &r : results) EXPECT_EQ(r, results[0]);
}
