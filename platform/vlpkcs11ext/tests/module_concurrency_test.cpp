// The workstation calls the module from many threads at once, each token
// through its own session (sign, verify, search, create); a slot-event
// waiter runs beside them while another token comes and goes, also at the
// hands of another process.
#include "module_fixture.h"
#include "pausing_commit.h"
#include "pausing_pin.h"
#include "testing/paths.h"
#include "testing/process.h"

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <thread>

namespace vlp11test {
namespace {

using ConcurrencyTest = ModuleTest;

constexpr int kTokens = 4;
constexpr int kRounds = 10;

CK_UTF8CHAR_PTR utf8(const std::string &text) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(text.data()));
}

// Formatting with these PINs, three tries each.
CK_VL_TOKEN_INIT_PARAMS formatWith(const std::string &soPin, const std::string &userPin,
                                   const std::string &label = {}) {
    CK_VL_TOKEN_INIT_PARAMS params{};
    params.ulSizeofThisStructure = sizeof params;
    params.pNewAdminPin = utf8(soPin);
    params.ulNewAdminPinLen = soPin.size();
    params.pNewUserPin = utf8(userPin);
    params.ulNewUserPinLen = userPin.size();
    params.ulPinPolicy = 3;
    params.ulMinAdminPinLen = soPin.size();
    params.ulMinUserPinLen = userPin.size();
    params.ulMaxAdminRetryCount = 3;
    params.ulMaxUserRetryCount = 3;
    params.pTokenLabel = label.empty() ? nullptr : utf8(label);
    params.ulTokenLabelLen = label.size();
    return params;
}

// Formatting that keeps the factory PINs, so every round starts alike.
CK_VL_TOKEN_INIT_PARAMS keepFactoryPins(const std::string &label = {}) { return formatWith(kSoPin, kUserPin, label); }

// The answers another process, one of the probes beside the module, gets to its calls.
std::vector<CK_RV> answersOfAnotherProcess(const std::string &busDir, const std::string &probe,
                                           const std::vector<std::string> &args) {
    vltest::ProcessOptions o;
    o.env[tokenbus::kBusEnvironmentVariable] = busDir;
    std::vector<std::string> argv = {vltest::buildDir() + "/platform/vlpkcs11ext/" + probe};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = vltest::runProcess(argv, o);
    EXPECT_EQ(0, r.exitCode) << r.err;
    std::vector<CK_RV> answers;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) answers.push_back(std::stoul(line, nullptr, 16));
    return answers;
}

// The answers another process gets to `times` tries of a wrong PIN.
std::vector<CK_RV> wrongTriesOfAnotherProcess(const std::string &busDir, CK_SLOT_ID slot, CK_USER_TYPE who, int times) {
    return answersOfAnotherProcess(busDir, "vlpkcs11ext_pin_guesser",
                                   {std::to_string(slot), who == CKU_SO ? "so" : "user", "00000000", std::to_string(times)});
}

// The PINs another process formats a token with.
const std::string kFormatSoPin = "11223344", kFormatUserPin = "55667788";

std::vector<CK_RV> formatByAnotherProcess(const std::string &busDir, CK_SLOT_ID slot) {
    return answersOfAnotherProcess(busDir, "vlpkcs11ext_pin_setter",
                                   {std::to_string(slot), "format", kSoPin, kFormatSoPin, kFormatUserPin});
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

// A right PIN is offered here and stopped once its check has read the
// counter, in the read of the PIN's bytes for hashing; meanwhile another
// process makes wrong tries of its own. The verdict rests on the counter as
// those tries left it: the right PIN is refused once they used it up, and a
// right PIN that gets in refills it.
TEST_F(ConcurrencyTest, ARightPinIsDecidedOnTheTriesAnotherProcessMadeWhileItWasChecked) {
    struct Case {
        const char *name;
        CK_USER_TYPE who;
        std::vector<CK_RV> wrongTries;  // the answers the other process gets
        CK_RV expected;
        CK_ULONG leftAfter;
    } cases[] = {
        {"user PIN, a try left", CKU_USER, {CKR_PIN_INCORRECT, CKR_PIN_INCORRECT}, CKR_OK, 3},
        {"user PIN, tries used up", CKU_USER, {CKR_PIN_INCORRECT, CKR_PIN_INCORRECT, CKR_PIN_LOCKED}, CKR_PIN_LOCKED, 0},
        {"administrator PIN, a try left", CKU_SO, {CKR_PIN_INCORRECT, CKR_PIN_INCORRECT}, CKR_OK, 3},
        {"administrator PIN, tries used up", CKU_SO, {CKR_PIN_INCORRECT, CKR_PIN_INCORRECT, CKR_PIN_LOCKED},
         CKR_PIN_LOCKED, 0},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const tokenbus::TokenState token = makeToken("E" + std::to_string(n++));
        const CK_SESSION_HANDLE s = open(token.slot);
        PausingPin pin(c.who == CKU_SO ? kSoPin : kUserPin);
        auto verdict = std::async(std::launch::async, [&] { return p11->C_Login(s, c.who, pin.data(), pin.size()); });
        pin.waitUntilRead();
        const std::vector<CK_RV> wrong =
            wrongTriesOfAnotherProcess(busDir, token.slot, c.who, static_cast<int>(c.wrongTries.size()));
        pin.letGo();
        EXPECT_EQ(c.wrongTries, wrong);
        EXPECT_EQ(c.expected, verdict.get());
        const CK_VL_TOKEN_INFO_EXTENDED info = extendedInfo(token.slot);
        EXPECT_EQ(c.leftAfter, c.who == CKU_SO ? info.ulAdminRetryCountLeft : info.ulUserRetryCountLeft);
        p11->C_CloseSession(s);
    }
}

// A PIN change here is stopped in the read of its new PIN, before its
// verdict is applied; meanwhile another process locks the PIN, formats the
// token or sets the user PIN as the officer. The outcome is one the token
// deciding one call at a time gives: the change finds the lock, the new PIN
// or the new incarnation, and undoes none of them.
TEST_F(ConcurrencyTest, APinChangeStoppedBeforeItsWriteFindsWhatAnotherProcessDidMeanwhile) {
    enum class Change { UserPin, SoPin, InitPin };
    struct Case {
        const char *name;
        Change change;  // what this process does: C_SetPIN of the user or the officer, or C_InitPIN
        std::function<std::vector<CK_RV>(CK_SLOT_ID)> meanwhile;
        std::vector<CK_RV> meanwhileAnswers;
        CK_RV expected;
        // Afterwards: the tries left of `who`'s PIN, then the answer to `pin`.
        CK_USER_TYPE who;
        CK_ULONG leftAfter;
        std::string pin;
        CK_RV loginAfter;
    };
    const auto lock = [&](CK_USER_TYPE who) {
        return [&, who](CK_SLOT_ID slot) { return wrongTriesOfAnotherProcess(busDir, slot, who, 3); };
    };
    const auto format = [&](CK_SLOT_ID slot) { return formatByAnotherProcess(busDir, slot); };
    const auto initPin = [&](CK_SLOT_ID slot) {
        return answersOfAnotherProcess(busDir, "vlpkcs11ext_pin_setter",
                                       {std::to_string(slot), "init-pin", kSoPin, kFormatUserPin});
    };
    const std::vector<CK_RV> locked = {CKR_PIN_INCORRECT, CKR_PIN_INCORRECT, CKR_PIN_LOCKED};
    const Case cases[] = {
        {"user PIN change, the PIN locked meanwhile", Change::UserPin, lock(CKU_USER), locked, CKR_PIN_LOCKED,
         CKU_USER, 0, kUserPin, CKR_PIN_LOCKED},
        {"administrator PIN change, the PIN locked meanwhile", Change::SoPin, lock(CKU_SO), locked, CKR_PIN_LOCKED,
         CKU_SO, 0, kSoPin, CKR_PIN_LOCKED},
        {"user PIN change, the token formatted meanwhile", Change::UserPin, format, {CKR_OK}, CKR_SESSION_CLOSED,
         CKU_USER, 3, kFormatUserPin, CKR_OK},
        {"administrator PIN change, the token formatted meanwhile", Change::SoPin, format, {CKR_OK},
         CKR_SESSION_CLOSED, CKU_SO, 3, kFormatSoPin, CKR_OK},
        {"user PIN change, the officer set the user PIN meanwhile", Change::UserPin, initPin, {CKR_OK, CKR_OK},
         CKR_PIN_INCORRECT, CKU_USER, 2, kFormatUserPin, CKR_OK},
        {"the officer sets the user PIN, the token formatted meanwhile", Change::InitPin, format, {CKR_OK},
         CKR_SESSION_CLOSED, CKU_USER, 3, kFormatUserPin, CKR_OK},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const tokenbus::TokenState token = makeToken("A" + std::to_string(n++));
        const CK_SESSION_HANDLE s = open(token.slot);
        if (c.change != Change::UserPin) {
            ASSERT_EQ(CKR_OK, login(s, CKU_SO, kSoPin));
        }
        PausingPin newPin("99887766");
        auto verdict = std::async(std::launch::async, [&] {
            if (c.change == Change::InitPin) return p11->C_InitPIN(s, newPin.data(), newPin.size());
            const std::string &old = c.change == Change::SoPin ? kSoPin : kUserPin;
            return p11->C_SetPIN(s, utf8(old), old.size(), newPin.data(), newPin.size());
        });
        newPin.waitUntilRead();
        const std::vector<CK_RV> answers = c.meanwhile(token.slot);
        newPin.letGo();
        EXPECT_EQ(c.meanwhileAnswers, answers);
        EXPECT_EQ(c.expected, verdict.get());

        ASSERT_EQ(CKR_OK, p11->C_CloseAllSessions(token.slot));
        const CK_VL_TOKEN_INFO_EXTENDED info = extendedInfo(token.slot);
        EXPECT_EQ(c.leftAfter, c.who == CKU_SO ? info.ulAdminRetryCountLeft : info.ulUserRetryCountLeft);
        EXPECT_EQ(c.loginAfter, login(open(token.slot), c.who, c.pin));
        p11->C_CloseAllSessions(token.slot);
    }
}

// A login with the right PIN, one wrong try after the last right one, is
// stopped in the read of its PIN once its preconditions held; meanwhile its
// sessions close, a read-only session opens, or the token is formatted by
// another process or plugged in again. The verdict counts only while what it
// was decided for stands: otherwise the login answers for what it finds,
// leaves the tries as they were (a refilled counter would say it got in),
// and the application's next session starts public.
TEST_F(ConcurrencyTest, ALoginTakesEffectOnlyWhileWhatItWasDecidedForStands) {
    struct Case {
        const char *name;
        CK_USER_TYPE who;
        std::function<void(const tokenbus::TokenState &)> meanwhile;
        CK_RV expected;
        CK_ULONG leftAfter;  // of `who`'s PIN
    };
    const Case cases[] = {
        {"its sessions closed", CKU_USER,
         [&](const tokenbus::TokenState &t) { EXPECT_EQ(CKR_OK, p11->C_CloseAllSessions(t.slot)); },
         CKR_SESSION_CLOSED, 2},
        {"a read-only session opened", CKU_SO, [&](const tokenbus::TokenState &t) { open(t.slot, false); },
         CKR_SESSION_READ_ONLY_EXISTS, 2},
        {"the token formatted by another process", CKU_USER,
         [&](const tokenbus::TokenState &t) { EXPECT_EQ(std::vector<CK_RV>{CKR_OK}, formatByAnotherProcess(busDir, t.slot)); },
         CKR_SESSION_CLOSED, 3},
        {"the token unplugged and plugged in again", CKU_USER,
         [&](const tokenbus::TokenState &t) {
             bus->unplug(t.serial);
             bus->plug(t.serial);
         },
         CKR_SESSION_CLOSED, 2},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const tokenbus::TokenState token = makeToken("B" + std::to_string(n++));
        const CK_SESSION_HANDLE s = open(token.slot);
        ASSERT_EQ(CKR_PIN_INCORRECT, login(s, c.who, "00000000"));
        PausingPin pin(c.who == CKU_SO ? kSoPin : kUserPin);
        auto verdict = std::async(std::launch::async, [&] { return p11->C_Login(s, c.who, pin.data(), pin.size()); });
        pin.waitUntilRead();
        c.meanwhile(token);
        pin.letGo();
        EXPECT_EQ(c.expected, verdict.get());

        // A read-only session opens, and it is public: nobody is logged in.
        const CK_SESSION_HANDLE next = open(token.slot, false);
        CK_SESSION_INFO info{};
        info.state = CK_UNAVAILABLE_INFORMATION;
        EXPECT_EQ(CKR_OK, p11->C_GetSessionInfo(next, &info));
        EXPECT_EQ(CKS_RO_PUBLIC_SESSION, info.state);
        const CK_VL_TOKEN_INFO_EXTENDED tries = extendedInfo(token.slot);
        EXPECT_EQ(c.who == CKU_USER ? c.leftAfter : 3u, tries.ulUserRetryCountLeft);
        EXPECT_EQ(c.who == CKU_SO ? c.leftAfter : 3u, tries.ulAdminRetryCountLeft);
        p11->C_CloseAllSessions(token.slot);
    }
}

// Tests that stop a thread right after a commit of its own.
class StoppedAfterCommitTest : public ModuleTest {
protected:
    PausingCommit commit;  // from before C_Initialize, so that it sees every connection of the module
};

// A format or a restart is stopped right after its commit, before it ends
// the sessions of the token it replaced; meanwhile another thread of the
// application opens a session on the token as it now stands and logs in
// with its PIN. The sessions opened before go, with their login; the new
// session and its login stand.
TEST_F(StoppedAfterCommitTest, ASessionOpenedOnTheTokenAFormatOrRestartLeftStands) {
    CK_VL_TOKEN_INIT_PARAMS params = formatWith(kFormatSoPin, kFormatUserPin);
    CK_ATTRIBUTE adminPin = attr(CKA_VL_ADMIN_PIN, kSoPin);
    struct Case {
        const char *name;
        std::function<CK_RV(CK_SLOT_ID)> replace;
        std::string userPinAfter;
    } cases[] = {
        {"format", [&](CK_SLOT_ID slot) { return ext->C_EX_InitToken(slot, utf8(kSoPin), kSoPin.size(), &params); },
         kFormatUserPin},
        {"restart", [&](CK_SLOT_ID slot) { return ext->C_EX_SlotManage(slot, VL_SLOT_RESTART, &adminPin); }, kUserPin},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tokenbus::TokenSpec spec;
        spec.restartDelayMs = 0;  // back at once: a session can open before the restart has returned
        const tokenbus::TokenState token = makeToken("AF" + std::to_string(n++), spec);
        const CK_SESSION_HANDLE before = open(token.slot);
        ASSERT_EQ(CKR_OK, login(before, CKU_USER, kUserPin));

        auto replaced = std::async(std::launch::async, [&] {
            PausingCommit::stopThisThreadAfterItsNextCommit();
            return c.replace(token.slot);
        });
        commit.waitUntilStopped();
        const CK_SESSION_HANDLE after = open(token.slot);
        auto loggedIn = std::async(std::launch::async, [&] { return login(after, CKU_USER, c.userPinAfter); });
        commit.letGo();
        EXPECT_EQ(CKR_OK, replaced.get());
        EXPECT_EQ(CKR_OK, loggedIn.get());

        CK_SESSION_INFO info{};
        EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, p11->C_GetSessionInfo(before, &info));
        info.state = CK_UNAVAILABLE_INFORMATION;
        EXPECT_EQ(CKR_OK, p11->C_GetSessionInfo(after, &info));
        EXPECT_EQ(CKS_RW_USER_FUNCTIONS, info.state);
        p11->C_CloseAllSessions(token.slot);
    }
}

// Threads of one application log in to one token at the same moment, one
// with the right PIN. The tries are decided one at a time: either the right
// one came before the third wrong one, got in and left the counter full,
// and the tries after it found the user logged in at no cost; or three
// wrong ones came first and locked the PIN, the right one too.
TEST_F(ConcurrencyTest, LoginsOfOneApplicationToOneTokenAreDecidedOneAtATime) {
    constexpr int kThreads = 8, kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const tokenbus::TokenState token = makeToken("F" + std::to_string(round));
        std::vector<CK_SESSION_HANDLE> sessions;
        for (int i = 0; i < kThreads; ++i) sessions.push_back(open(token.slot));
        std::vector<CK_RV> answers(kThreads);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                ++ready;
                while (ready < kThreads) std::this_thread::yield();
                answers[i] = login(sessions[i], CKU_USER, i == 0 ? kUserPin : "00000000");
            });
        for (auto &t : threads) t.join();

        std::map<CK_RV, int> wrong;
        for (int i = 1; i < kThreads; ++i) ++wrong[answers[i]];
        const CK_ULONG left = extendedInfo(token.slot).ulUserRetryCountLeft;
        if (answers[0] == CKR_OK) {
            EXPECT_EQ(3u, left);
            EXPECT_LE(wrong[CKR_PIN_INCORRECT], 2);
            EXPECT_EQ(kThreads - 1, wrong[CKR_PIN_INCORRECT] + wrong[CKR_USER_ALREADY_LOGGED_IN]);
        } else {
            EXPECT_EQ(CKR_PIN_LOCKED, answers[0]);
            EXPECT_EQ(0u, left);
            EXPECT_EQ(2, wrong[CKR_PIN_INCORRECT]);
            EXPECT_EQ(kThreads - 3, wrong[CKR_PIN_LOCKED]);
        }
        for (CK_SESSION_HANDLE s : sessions) p11->C_CloseSession(s);
    }
}

}  // namespace
}  // namespace vlp11test
