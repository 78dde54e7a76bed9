/*
 * Starts eight threads that each ask for the shared crypto object and checks that they all got the
 * same one, with a live context.
 */
#include "token/vl_crypt_wrapper.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(VlCryptInstance, ThreadsRacingForTheFirstUseShareOneInstance)
{
    constexpr int kThreads = 8;
    std::vector<VlCrypt *> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    // The index is captured by value, so each thread writes its own element and needs no lock.
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&seen, i] { seen[i] = &VlCrypt::instance(); });
    for (std::thread &thread : threads)
        thread.join();
    for (VlCrypt *crypt : seen)
        EXPECT_EQ(crypt, seen.front());
    EXPECT_NE(seen.front()->context(), nullptr);
}

}  // namespace
