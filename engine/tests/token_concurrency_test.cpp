// Token keys used from several threads at once: each thread with a token of
// its own, and several threads sharing one session whose last holder closes it.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tests/token_support.h"

VL_ENGINE_TEST_ENVIRONMENT();

namespace {

using vlengtest::Bytes;
using vlengtest::Pkey;
using vlengtest::PkeyCtx;
using vlengtest::tokenCalls;

constexpr int kThreads = 4;
constexpr int kSignatures = 5;

class TokenConcurrency : public vlengtest::TokenTest {};

// Signs the digest kSignatures times and counts the signatures that verify.
int signAndVerify(EVP_PKEY *key, const Bytes &dgst) {
    int good = 0;
    for (int i = 0; i < kSignatures; ++i) {
        PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
        Bytes sig(64);
        size_t len = sig.size();
        if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
            EVP_PKEY_sign(ctx.get(), sig.data(), &len, dgst.data(), dgst.size()) <= 0)
            continue;
        PkeyCtx check(EVP_PKEY_CTX_new(key, nullptr));
        if (check && EVP_PKEY_verify_init(check.get()) > 0 &&
            EVP_PKEY_verify(check.get(), sig.data(), len, dgst.data(), dgst.size()) == 1)
            ++good;
    }
    ERR_clear_error();
    return good;
}

TEST_F(TokenConcurrency, ThreadsSignThroughTheirOwnTokensAtOnce) {
    std::vector<Pkey> keys;
    for (int t = 0; t < kThreads; ++t) {
        keys.push_back(newWrappedKeyPair("B" + std::to_string(t), NID_id_tc26_gost_3410_2012_256_paramSetA, 0,
                                         vlengtest::countingFunctions()));
        ASSERT_TRUE(keys.back());
    }
    const Bytes dgst = vlengtest::digest("md_gost12_256", Bytes{'x'});
    std::vector<int> good(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { good[t] = signAndVerify(keys[t].get(), dgst); });
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[t], kSignatures) << t;
    keys.clear();
    EXPECT_EQ(tokenCalls().closeSession, kThreads);
}

// Key pairs of one session used and dropped by different threads: their
// token work is serialised by the session lock, and whichever thread lets go
// last closes the session, exactly once.
TEST_F(TokenConcurrency, SharedSessionIsClosedOnceByTheLastThread) {
    CK_SESSION_HANDLE handle = openToken("C0");
    vl_eng_p11_session *session = vl_eng_p11_session_wrap(vlengtest::countingFunctions(), handle, 1, nullptr);
    std::vector<Pkey> keys;
    for (int t = 0; t < kThreads; ++t) {
        vlengtest::TokenKeyPair pair = generateKeyPair(handle, NID_id_tc26_gost_3410_2012_256_paramSetB);
        keys.emplace_back(vl_eng_p11_key_pair_wrap(session, pair.privateKey, pair.publicKey));
        ASSERT_TRUE(keys.back());
    }
    vl_eng_p11_session_free(session);
    const Bytes dgst = vlengtest::digest("md_gost12_256", Bytes{'y'});
    std::vector<int> good(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            good[t] = signAndVerify(keys[t].get(), dgst);
            keys[t].reset();
        });
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[t], kSignatures) << t;
    EXPECT_EQ(tokenCalls().closeSession, 1);
    EXPECT_FALSE(sessionOpen(handle));
}

}  // namespace
