// The workstation calls the module from many threads at once, each token
// through its own session (sign, verify, search, create); a slot-event
// waiter runs beside them while another token comes and goes, also at the
// hands of another process.
#include "module_fixture.h"
#include "testing/paths.h"
#include "testing/process.h"

#include <atomic>
#include <thread>

namespace vlp11test {
namespace {

using ConcurrencyTest = ModuleTest;

constexpr int kTokens = 4;
constexpr int kRounds = 10;

CK_UTF8CHAR_PTR utf8(const std::string &text) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(text.data()));
}

// Formatting that keeps the factory PINs, three tries each, so every round starts alike.
CK_VL_TOKEN_INIT_PARAMS keepFactoryPins(const std::string &label = {}) {
    CK_VL_TOKEN_INIT_PARAMS params{};
    params.ulSizeofThisStructure = sizeof params;
    params.pNewAdminPin = utf8(kSoPin);
    params.ulNewAdminPinLen = kSoPin.size();
    params.pNewUserPin = utf8(kUserPin);
    params.ulNewUserPinLen = kUserPin.size();
    params.ulPinPolicy = 3;
    params.ulMinAdminPinLen = kSoPin.size();
    params.ulMinUserPinLen = kUserPin.size();
    params.ulMaxAdminRetryCount = 3;
    params.ulMaxUserRetryCount = 3;
    params.pTokenLabel = label.empty() ? nullptr : utf8(label);
    params.ulTokenLabelLen = label.size();
    return params;
}

TEST_F(ConcurrencyTest, ThreadsWorkOnTheirOwnTokensAtOnce) {
    std::vector<tokenbus::TokenState> tokens;
    for (int i = 0; i < kTokens; ++i) tokens.push_back(makeToken("C0" + std::to_string(i)));
    tokenbus::TokenSpec spare;
    spare.serial = "CF";
    std::atomic<bool> stop{false};
    std::atomic<int> events{0};
    std::thread waiter([&] {
        CK_SLOT_ID slot;
        while (p11->C_WaitForSlotEvent(0, &slot, nullptr) == CKR_OK) ++events;
    });

    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < kTokens; ++i) {
        workers.emplace_back([&, i] {
            CK_SESSION_HANDLE s = 0;
            if (p11->C_OpenSession(tokens[i].slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s) != CKR_OK ||
                login(s, CKU_USER, kUserPin) != CKR_OK) {
                ++failures;
                return;
            }
            // Each worker signs with a key of its own token.
            CK_MECHANISM gen{CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
            CK_ATTRIBUTE pubT[] = {attr(CKA_TOKEN, kTrue), attr(CKA_GOSTR3410_PARAMS, kCryptoProA.data(), kCryptoProA.size())};
            CK_ATTRIBUTE privT[] = {attr(CKA_TOKEN, kTrue)};
            CK_OBJECT_HANDLE pub = 0, priv = 0;
            if (p11->C_GenerateKeyPair(s, &gen, pubT, 2, privT, 1, &pub, &priv) != CKR_OK) ++failures;
            const CK_ULONG cls = CKO_DATA;
            const std::string label = "worker " + std::to_string(i);
            for (int r = 0; r < kRounds; ++r) {
                CK_ATTRIBUTE t[] = {attr(CKA_CLASS, cls), attr(CKA_TOKEN, kTrue), attr(CKA_PRIVATE, kTrue),
                                    attr(CKA_LABEL, label)};
                CK_OBJECT_HANDLE h = 0;
                if (p11->C_CreateObject(s, t, 4, &h) != CKR_OK) ++failures;
                CK_ATTRIBUTE search[] = {attr(CKA_LABEL, label)};
                CK_OBJECT_HANDLE found[64];
                CK_ULONG n = 0;
                if (p11->C_FindObjectsInit(s, search, 1) != CKR_OK || p11->C_FindObjects(s, found, 64, &n) != CKR_OK ||
                    p11->C_FindObjectsFinal(s) != CKR_OK || n != static_cast<CK_ULONG>(r + 1))
                    ++failures;
                std::uint8_t digest[32], sig[64];
                if (p11->C_GenerateRandom(s, digest, sizeof digest) != CKR_OK) ++failures;
                CK_MECHANISM m{CKM_GOSTR3410, nullptr, 0};
                CK_ULONG sigLen = sizeof sig;
                if (p11->C_SignInit(s, &m, priv) != CKR_OK || p11->C_Sign(s, digest, 32, sig, &sigLen) != CKR_OK ||
                    p11->C_VerifyInit(s, &m, pub) != CKR_OK || p11->C_Verify(s, digest, 32, sig, sigLen) != CKR_OK)
                    ++failures;
            }
        });
    }
    // Meanwhile tokens come and go on the same bus.
    std::thread churn([&] {
        bus->createToken(spare);
        for (int i = 0; i < 5 && !stop; ++i) {
            bus->unplug("CF");
            bus->plug("CF");
        }
    });
    for (auto &w : workers) w.join();
    churn.join();
    stop = true;
    EXPECT_EQ(0, failures.load());
    ASSERT_EQ(CKR_OK, p11->C_Finalize(nullptr));
    initialised = false;
    waiter.join();
    EXPECT_GE(events.load(), 1);
}

// A prober (the token monitor's model check) opens sessions on a token while
// another thread formats it and logs in on a session opened afterwards. A
// prober's session opened from a token record read just before the format is
// stale and may fail, but it must not end the newer session or its login.
TEST_F(ConcurrencyTest, ASessionOpenedAcrossAFormatLeavesTheNewerLoginAlone) {
    const tokenbus::TokenState token = makeToken("C8");
    std::atomic<bool> stop{false};
    std::thread prober([&] {
        while (!stop) {
            CK_SESSION_HANDLE s = 0;
            if (p11->C_OpenSession(token.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s) != CKR_OK)
                continue;
            CK_SESSION_INFO info{};
            p11->C_GetSessionInfo(s, &info);
            p11->C_CloseSession(s);
        }
    });

    CK_VL_TOKEN_INIT_PARAMS params = keepFactoryPins();
    int lost = 0;
    for (int round = 0; round < 150; ++round) {
        EXPECT_EQ(CKR_OK, ext->C_EX_InitToken(token.slot, utf8(kSoPin), kSoPin.size(), &params));
        const CK_SESSION_HANDLE s = open(token.slot);
        if (login(s, CKU_SO, kSoPin) != CKR_OK)
            ++lost;
        for (int look = 0; look < 20 && lost == 0; ++look) {
            CK_SESSION_INFO info{};
            if (p11->C_GetSessionInfo(s, &info) != CKR_OK || info.state != CKS_RW_SO_FUNCTIONS) {
                ++lost;
                break;
            }
        }
        p11->C_Logout(s);
        p11->C_CloseSession(s);
    }
    stop = true;
    prober.join();
    EXPECT_EQ(lost, 0);
}

// Two sessions change different attributes of one object at once: neither
// change is lost to the other's write of the whole object.
TEST_F(ConcurrencyTest, ChangesToOneObjectFromTwoSessionsAreAllKept) {
    const tokenbus::TokenState token = makeToken("C9");
    for (bool onToken : {true, false}) {
        SCOPED_TRACE(onToken ? "token object" : "session object");
        const CK_SESSION_HANDLE first = open(token.slot);
        const CK_SESSION_HANDLE second = open(token.slot);
        // Session objects too are seen by every session of the process.
        const CK_OBJECT_HANDLE object = createData(first, "shared", false, onToken);
        constexpr int kChanges = 500;
        std::atomic<int> lost{0};
        auto changer = [&](CK_SESSION_HANDLE s, CK_ATTRIBUTE_TYPE type) {
            for (int i = 0; i < kChanges; ++i) {
                const std::string mine = std::to_string(i);
                CK_ATTRIBUTE t[] = {attr(type, mine)};
                if (p11->C_SetAttributeValue(s, object, t, 1) != CKR_OK) ++lost;
                const Bytes value = attribute(s, object, type);
                if (std::string(value.begin(), value.end()) != mine) ++lost;
            }
        };
        std::thread labels(changer, first, CKA_LABEL);
        std::thread applications(changer, second, CKA_APPLICATION);
        labels.join();
        applications.join();
        EXPECT_EQ(0, lost.load());
    }
}

// Threads format their own tokens and make keys on them, while others spend
// tries of one shared token's user PIN and another process plugs and unplugs
// a token again and again: every token ends as its last round left it, no
// failed try and no unplugging is lost, and the bus stays readable to all.
TEST_F(ConcurrencyTest, TokensAreFormattedAndKeyedFromManyThreadsWhileAnotherProcessPlugsAndUnplugs) {
    constexpr int kWorkers = 6, kWorkerRounds = 3, kGuessers = 3, kGuesses = 5, kUnplugs = 8;
    std::vector<tokenbus::TokenState> tokens;
    for (int i = 0; i < kWorkers; ++i) tokens.push_back(makeToken("D" + std::to_string(i)));
    tokenbus::TokenSpec many;
    many.userRetries = 50;
    const tokenbus::TokenState shared = makeToken("DA", many);
    tokenbus::TokenSpec churned;
    churned.serial = "DF";
    const std::int64_t generation = bus->createToken(churned).generation;

    std::string loop;
    for (int i = 0; i < kUnplugs; ++i) loop += "\"$0\" unplug DF && \"$0\" plug DF && ";
    vltest::ProcessOptions o;
    o.env["VLTOKEN_BUS"] = busDir;
    std::thread plugger([&] {
        auto r = vltest::runProcess({"sh", "-c", loop + "true", vltest::buildDir() + "/vltoken"}, o);
        EXPECT_EQ(0, r.exitCode) << r.err;
    });

    std::atomic<int> failures{0};
    auto check = [&failures](CK_RV rv) {
        if (rv != CKR_OK) ++failures;
        return rv == CKR_OK;
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kWorkers; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < kWorkerRounds; ++round) {
                const std::string label = "worker " + std::to_string(i) + " round " + std::to_string(round);
                CK_VL_TOKEN_INIT_PARAMS params = keepFactoryPins(label);
                if (!check(ext->C_EX_InitToken(tokens[i].slot, utf8(kSoPin), kSoPin.size(), &params))) return;
                CK_SESSION_HANDLE s = 0;
                if (!check(p11->C_OpenSession(tokens[i].slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s)) ||
                    !check(login(s, CKU_USER, kUserPin)))
                    return;
                CK_MECHANISM gen{CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
                CK_ATTRIBUTE pubT[] = {attr(CKA_TOKEN, kTrue), attr(CKA_GOSTR3410_PARAMS, kCryptoProA.data(), kCryptoProA.size()),
                                       attr(CKA_LABEL, label)};
                CK_ATTRIBUTE privT[] = {attr(CKA_TOKEN, kTrue), attr(CKA_LABEL, label)};
                CK_OBJECT_HANDLE pub = 0, priv = 0;
                check(p11->C_GenerateKeyPair(s, &gen, pubT, 3, privT, 2, &pub, &priv));
                std::uint8_t digest[32] = {static_cast<std::uint8_t>(i)}, sig[64];
                CK_MECHANISM m{CKM_GOSTR3410, nullptr, 0};
                CK_ULONG sigLen = sizeof sig;
                if (check(p11->C_SignInit(s, &m, priv)) && check(p11->C_Sign(s, digest, 32, sig, &sigLen)) &&
                    check(p11->C_VerifyInit(s, &m, pub)))
                    check(p11->C_Verify(s, digest, 32, sig, sigLen));
                check(p11->C_CloseSession(s));
            }
        });
    for (int i = 0; i < kGuessers; ++i)
        threads.emplace_back([&] {
            CK_SESSION_HANDLE s = 0;
            if (!check(p11->C_OpenSession(shared.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s))) return;
            for (int g = 0; g < kGuesses; ++g)
                if (login(s, CKU_USER, "00000000") != CKR_PIN_INCORRECT) ++failures;
            check(p11->C_CloseSession(s));
        });
    for (auto &t : threads) t.join();
    plugger.join();
    EXPECT_EQ(0, failures.load());

    for (int i = 0; i < kWorkers; ++i) {
        SCOPED_TRACE(tokens[i].serial);
        CK_TOKEN_INFO info{};
        ASSERT_EQ(CKR_OK, p11->C_GetTokenInfo(tokens[i].slot, &info));
        const std::string last = "worker " + std::to_string(i) + " round " + std::to_string(kWorkerRounds - 1);
        EXPECT_EQ(last, std::string(reinterpret_cast<const char *>(info.label), last.size()));
        const CK_SESSION_HANDLE s = open(tokens[i].slot);
        ASSERT_EQ(CKR_OK, login(s, CKU_USER, kUserPin));
        const std::vector<CK_OBJECT_HANDLE> keys = find(s, {attr(CKA_LABEL, last)});
        EXPECT_EQ(2u, keys.size());
        EXPECT_EQ(4u, find(s).size());  // that pair and the two hardware-feature objects: nothing older
    }
    EXPECT_EQ(static_cast<CK_ULONG>(50 - kGuessers * kGuesses), extendedInfo(shared.slot).ulUserRetryCountLeft);
    const auto churnedNow = bus->token("DF");
    ASSERT_TRUE(churnedNow);
    EXPECT_TRUE(churnedNow->plugged);
    EXPECT_EQ(generation + kUnplugs, churnedNow->generation);
}

}  // namespace
}  // namespace vlp11test
