// Several threads drawing masks from one context share its generator.
#include "vlcrypt/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Atomic because whichever thread happens to trigger the reseed runs the callback.
std::atomic<int> g_calls{0};

int countingRandom(unsigned char *buf, size_t len) {
    g_calls.fetch_add(1);
    for (size_t i = 0; i < len; ++i) buf[i] = static_cast<unsigned char>(i * 7);
    return 0;
}

TEST(MaskGeneratorConcurrency, ThreadsShareOneGeneratorAndItsReseedCount) {
    vl_crypt_config cfg{countingRandom, nullptr};
    vl_crypt_ctx *ctx = nullptr;
    ASSERT_EQ(vl_crypt_create(&cfg, &ctx), VL_CRYPT_OK);
    // 4 * 3000 = 12000 requests pass the limit of 10000 once and stay well short of a second
    // reseed.
    constexpr int kThreads = 4, kRequests = 3000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([ctx] {
            unsigned char buf[40];
            for (int i = 0; i < kRequests; ++i) vl_crypt_drbg_generate(ctx, buf, sizeof buf);
        });
    // The counter is read only after every thread has finished, so no request can still be
    // changing it.
    for (auto &t : threads) t.join();
    // 12000 requests: exactly one reseed after the first 10000.
    EXPECT_EQ(g_calls.load(), 2);
    // Request 10001 reseeds and leaves the counter at 2; the other 1999 bring it to 2001. An
    // increment lost between threads would make it differ.
    EXPECT_EQ(ctx->drbg.reseed_counter, 12000u - 10000u + 1u);
    vl_crypt_destroy(ctx);
}

}  // namespace
