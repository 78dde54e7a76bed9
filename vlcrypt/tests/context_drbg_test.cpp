// Context creation and the mask generator's seeding, reseeding and output rules.
#include "vlcrypt/context.h"

#include "testing/hex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

namespace {

int g_calls = 0;
// The default is far above the number of calls a test makes, so the callback keeps succeeding
// unless a test lowers it.
int g_fail_after = 1 << 30;  // calls that succeed before the callback starts failing

int countingRandom(unsigned char *buf, size_t len) {
    // Counted before the failure check, so failed attempts show up in the total as well. With
    // g_fail_after at 1, the first call succeeds and the second one fails.
    ++g_calls;
    if (g_calls > g_fail_after) return 1;
    for (size_t i = 0; i < len; ++i) buf[i] = static_cast<unsigned char>(0xa0 + i);
    return 0;
}

// Fails with -1 where countingRandom fails with 1; the tests expect either nonzero value to be
// treated as a failure.
int failingRandom(unsigned char *, size_t) {
    ++g_calls;
    return -1;
}

struct CtxFixture : ::testing::Test {
    // The counters are globals shared by all tests in the process, so they are reset before each
    // one.
    void SetUp() override {
        g_calls = 0;
        g_fail_after = 1 << 30;
    }
    // Tests that never fill ctx leave it null, which the destroy call has to accept.
    void TearDown() override { vl_crypt_destroy(ctx); }
    void create(vl_crypt_random_fn random = countingRandom) {
        vl_crypt_config cfg{random, nullptr};
        ASSERT_EQ(vl_crypt_create(&cfg, &ctx), VL_CRYPT_OK);
    }
    vl_crypt_ctx *ctx = nullptr;
};

using ContextCreate = CtxFixture;

TEST_F(ContextCreate, RefusesBadConfigurationsWithoutSideEffects) {
    // A key generation callback without a random callback is refused, although having neither is
    // allowed.
    vl_crypt_config cfg{nullptr, countingRandom};
    // A recognisable non-null marker that is never dereferenced. Finding it unchanged at the end
    // proves that failed creations do not write to the output pointer.
    vl_crypt_ctx *out = reinterpret_cast<vl_crypt_ctx *>(0x1);
    EXPECT_EQ(vl_crypt_create(&cfg, &out), VL_CRYPT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vl_crypt_create(nullptr, &out), VL_CRYPT_ERR_INVALID_ARGUMENT);
    cfg = {countingRandom, nullptr};
    EXPECT_EQ(vl_crypt_create(&cfg, nullptr), VL_CRYPT_ERR_INVALID_ARGUMENT);
    cfg = {failingRandom, nullptr};
    EXPECT_EQ(vl_crypt_create(&cfg, &out), VL_CRYPT_ERR_RNG);
    EXPECT_EQ(g_calls, 1);  // no retry at creation
    EXPECT_EQ(out, reinterpret_cast<vl_crypt_ctx *>(0x1));
    EXPECT_EQ(g_calls, 1);
    vl_crypt_destroy(nullptr);
}

TEST_F(ContextCreate, VerificationOnlyContextHasNoGenerator) {
    vl_crypt_config cfg{nullptr, nullptr};
    ASSERT_EQ(vl_crypt_create(&cfg, &ctx), VL_CRYPT_OK);
    EXPECT_EQ(ctx->random, nullptr);
    EXPECT_EQ(ctx->keygen, nullptr);
    EXPECT_EQ(ctx->drbg.reseed_counter, 0u);
}

TEST_F(ContextCreate, KeygenFallsBackToRandomCallback) {
    create();
    EXPECT_EQ(ctx->keygen, countingRandom);
    vl_crypt_ctx *other = nullptr;
    vl_crypt_config cfg{countingRandom, failingRandom};
    ASSERT_EQ(vl_crypt_create(&cfg, &other), VL_CRYPT_OK);
    EXPECT_EQ(other->keygen, failingRandom);
    vl_crypt_destroy(other);
}

// The generator is seeded with callback entropy || time (LE) || "vl_crypt".
TEST_F(ContextCreate, SeedsGeneratorWithEntropyTimeAndPersonalisation) {
    // Creation reads the clock itself, so its timestamp is only known to lie between these two
    // readings. The loop below tries each second in that range and needs one match.
    std::time_t before = std::time(nullptr);
    create();
    std::time_t after = std::time(nullptr);
    std::uint8_t ours[48];
    vl_crypt_drbg_generate(ctx, ours, sizeof ours);

    bool matched = false;
    for (std::time_t t = before; t <= after && !matched; ++t) {
        std::uint8_t material[48];
        for (int i = 0; i < 32; ++i) material[i] = static_cast<std::uint8_t>(0xa0 + i);
        // The time goes in as 8 bytes, lowest first: 0x5f3c2166 becomes 66 21 3c 5f 00 00 00 00.
        // It fills offsets 32 to 39, between the entropy and the 8-byte string.
        for (int i = 0; i < 8; ++i) material[32 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(t) >> (8 * i));
        std::memcpy(material + 40, "vl_crypt", 8);
        // Each candidate time needs a fresh reference generator, because generating output changes
        // its state.
        vlcrypt::CtrDrbgCore<vlcrypt::KuznyechikPlain> ref;
        ref.instantiate(material, sizeof material);
        std::uint8_t expected[48];
        ref.generate(expected, sizeof expected);
        matched = std::memcmp(expected, ours, 48) == 0;
    }
    EXPECT_TRUE(matched);
}

using MaskGenerator = CtxFixture;

TEST_F(MaskGenerator, ReseedsOnTheRequestAfterTenThousand) {
    create();
    std::uint8_t buf[4];
    // The counter is 1 after creation and grows by one per request, so it stands at 10001 when
    // this loop ends. The next request reseeds, which puts it back to 1, and then counts itself,
    // giving 2.
    for (int i = 0; i < 10000; ++i) vl_crypt_drbg_generate(ctx, buf, sizeof buf);
    EXPECT_EQ(g_calls, 1);  // creation only
    vl_crypt_drbg_generate(ctx, buf, sizeof buf);
    EXPECT_EQ(g_calls, 2);
    EXPECT_EQ(ctx->drbg.reseed_counter, 2u);
}

TEST_F(MaskGenerator, FailingCallbackAtReseedIsTriedTenTimesThenFallbackServes) {
    // The single permitted success is used up by creation, so every attempt during the reseed
    // fails.
    g_fail_after = 1;
    create();
    // Sets the value reached after 10000 requests, so that the very next one triggers a reseed
    // without running them all.
    ctx->drbg.reseed_counter = 10001;
    std::uint8_t before_key[32];
    std::memcpy(before_key, ctx->drbg.core.key, 32);
    std::uint8_t buf[64] = {};
    vl_crypt_drbg_generate(ctx, buf, sizeof buf);
    EXPECT_EQ(g_calls, 1 + 10);
    // The counter restarted although the callback never delivered, so the request was served
    // instead of being blocked.
    EXPECT_EQ(ctx->drbg.reseed_counter, 2u);
    EXPECT_NE(std::memcmp(before_key, ctx->drbg.core.key, 32), 0);
    std::uint8_t zero[64] = {};
    EXPECT_NE(std::memcmp(buf, zero, 64), 0);
}

TEST_F(MaskGenerator, PartialBlockUsesTheStartOfOneMoreBlock) {
    create();
    // Restoring this copy lets both requests start from the same key and V. The reseed counter
    // lies outside the core and keeps counting, which does not affect the output.
    auto saved = ctx->drbg.core;
    std::uint8_t seventeen[17], thirty_two[32];
    // 17 bytes need one full 16-byte block and one byte of a second; 32 bytes use the same two
    // blocks completely.
    vl_crypt_drbg_generate(ctx, seventeen, sizeof seventeen);
    auto after17 = ctx->drbg.core;
    ctx->drbg.core = saved;
    vl_crypt_drbg_generate(ctx, thirty_two, sizeof thirty_two);
    EXPECT_EQ(std::memcmp(seventeen, thirty_two, 17), 0);
    // Both requests advanced V twice before the closing update.
    EXPECT_EQ(std::memcmp(after17.key, ctx->drbg.core.key, 32), 0);
    EXPECT_EQ(std::memcmp(after17.v, ctx->drbg.core.v, 16), 0);
}

TEST_F(MaskGenerator, EmptyRequestStillUpdatesStateAndCounter) {
    create();
    auto saved = ctx->drbg.core;
    std::uint32_t counter = ctx->drbg.reseed_counter;
    // A null buffer is acceptable here because the length is 0.
    vl_crypt_drbg_generate(ctx, nullptr, 0);
    EXPECT_NE(std::memcmp(saved.key, ctx->drbg.core.key, 32), 0);
    EXPECT_NE(std::memcmp(saved.v, ctx->drbg.core.v, 16), 0);
    EXPECT_EQ(ctx->drbg.reseed_counter, counter + 1);
}

TEST_F(MaskGenerator, WipeZeroisesKeyAndCounterBlock) {
    create();
    // Wiping leaves the context itself allocated, so its fields can still be read here and
    // TearDown still has to destroy it.
    vl_crypt_drbg_wipe(ctx);
    std::uint8_t zero[32] = {};
    EXPECT_EQ(std::memcmp(ctx->drbg.core.key, zero, 32), 0);
    EXPECT_EQ(std::memcmp(ctx->drbg.core.v, zero, 16), 0);
}

}  // namespace
