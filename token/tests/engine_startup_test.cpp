// The order of engine start-up and shut-down steps and what each failure
// leaves behind, with every engine and OpenSSL call replaced by a recorder.
#include "token/engine_startup_calls.h"

#include "services/action_log.h"
#include "token/exceptions.h"
#include "token/tests/expect_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pkitest::thrownText;

// A made-up address used for comparison. The recorder never dereferences it, so no real ENGINE is
// needed.
ENGINE *const kEngine = reinterpret_cast<ENGINE *>(0x1000);

// Records each call; `failing` names the one call that reports failure.
struct Recorder {
    std::vector<std::string> calls;
    std::string failing;
    // False makes get0 return null, as if no engine had been loaded.
    bool hasEngine = true;
    unsigned int defaultFlags = 0;

    // Records the call before deciding its outcome, so a failing call still appears in the list.
    // As in OpenSSL, 1 means success and 0 failure.
    int result(const std::string &call)
    {
        calls.push_back(call);
        return call == failing ? 0 : 1;
    }

    // The lambdas hold a pointer to this Recorder, so it must outlive the table and stay where it
    // is while the table is in use.
    EngineStartupCalls table()
    {
        EngineStartupCalls t;
        t.load = [this] { return result("load"); };
        // This call returns a pointer, so it cannot go through result(). A named failure and a
        // missing engine both come out as null.
        t.get0 = [this]() -> ENGINE * {
            calls.push_back("get0");
            return hasEngine && failing != "get0" ? kEngine : nullptr;
        };
        t.init = [this](ENGINE *e) { EXPECT_EQ(e, kEngine); return result("init"); };
        t.setDefault = [this](ENGINE *e, unsigned int flags) {
            EXPECT_EQ(e, kEngine);
            defaultFlags = flags;
            return result("setDefault");
        };
        t.finish = [this](ENGINE *) { return result("finish"); };
        t.unload = [this] { return result("unload"); };
        // The unregister calls, createObject and cleanup return nothing, so naming one of them in
        // `failing` has no effect.
        t.unregisterCiphers = [this](ENGINE *) { calls.push_back("unregisterCiphers"); };
        t.unregisterDigests = [this](ENGINE *) { calls.push_back("unregisterDigests"); };
        t.unregisterPkeyMeths = [this](ENGINE *) { calls.push_back("unregisterPkeyMeths"); };
        t.unregisterPkeyAsn1Meths = [this](ENGINE *) { calls.push_back("unregisterPkeyAsn1Meths"); };
        t.createObject = [this](const char *oid, const char *name) {
            calls.push_back(std::string("create ") + name + " " + oid);
        };
        t.cleanup = [this] { calls.push_back("cleanup"); };
        return t;
    }
};

// The global log's lines appended by `body`, without their timestamps.
std::vector<std::string> loggedBy(const std::function<void()> &body)
{
    // The log is shared by the whole process, so the lines already there are counted first and
    // skipped afterwards.
    const int before = ActionLog::instance().lines().size();
    body();
    std::vector<std::string> added;
    const QStringList lines = ActionLog::instance().lines();
    // The prefix is cut off by length, not matched, which relies on timestamp() giving text of
    // constant length.
    const int stampLength = ActionLog::timestamp().size();
    for (int i = before; i < lines.size(); ++i)
        added.push_back(lines[i].mid(stampLength).toStdString());
    return added;
}

TEST(LoadEngine, MakesTheEngineDefaultAndCreatesTheExtraObjects)
{
    Recorder recorder;
    const auto log = loggedBy([&] { loadEngine(recorder.table()); });
    EXPECT_EQ(log, (std::vector<std::string>{"Загрузка vlEngine...", "OK"}));
    const std::vector<std::string> expected = {
        "load", "get0", "init", "setDefault",
        "create INN 1.2.643.3.131.1.1", "create OGRN 1.2.643.100.1",
        "create OGRNIP 1.2.643.100.5",  "create SNILS 1.2.643.100.3",
    };
    // Comparing the whole list fixes the order and also shows that a successful load calls neither
    // finish, unload nor cleanup.
    EXPECT_EQ(recorder.calls, expected);
    // All bits are set except 0x8. A changed mask fails here even when the call order is right.
    EXPECT_EQ(recorder.defaultFlags, 0xFFFFFFF7u);
}

TEST(LoadEngine, FailuresUndoWhatWasDone)
{
    struct Case {
        const char *failing;
        std::vector<std::string> calls;
        const char *textStart;
    };
    // A failed load leaves nothing to undo, and a failed get0 or init needs unload alone. Once
    // init has succeeded, a failed setDefault must be followed by finish and then unload.
    const Case cases[] = {
        {"load", {"load"}, "vl_eng_load_engine failed: 0"},
        {"get0", {"load", "get0", "unload"}, "vl_eng_get0_engine failed: "},
        {"init", {"load", "get0", "init", "unload"}, "ENGINE_init failed: 0"},
        {"setDefault", {"load", "get0", "init", "setDefault", "finish", "unload"}, "ENGINE_set_default failed: 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failing);
        Recorder recorder;
        recorder.failing = c.failing;
        std::string text;
        const auto log =
            loggedBy([&] { text = thrownText<OpenSslException>([&] { loadEngine(recorder.table()); }); });
        // Searching backwards from position 0 can match only at the start, so this is a
        // starts-with test.
        EXPECT_EQ(text.rfind(c.textStart, 0), 0u) << text;
        EXPECT_EQ(recorder.calls, c.calls);
        // The log ends with the first line: no "OK".
        EXPECT_EQ(log, std::vector<std::string>{"Загрузка vlEngine..."});
    }
}

TEST(UnloadEngine, TakesTheEngineOutThenEndsOpenSsl)
{
    Recorder recorder;
    const auto log = loggedBy([&] { unloadEngine(recorder.table()); });
    EXPECT_EQ(log, (std::vector<std::string>{"Финализация vlEngine...", "OK"}));
    // The engine is taken out of the method tables before finish and unload release it. Cleanup
    // comes last because OpenSSL cannot be used after it.
    const std::vector<std::string> expected = {
        "get0", "unregisterCiphers", "unregisterDigests", "unregisterPkeyMeths", "unregisterPkeyAsn1Meths",
        "finish", "unload", "cleanup",
    };
    EXPECT_EQ(recorder.calls, expected);
}

TEST(UnloadEngine, WithoutAnEngineOnlyLogs)
{
    Recorder recorder;
    recorder.hasEngine = false;
    const auto log = loggedBy([&] { unloadEngine(recorder.table()); });
    EXPECT_EQ(log, (std::vector<std::string>{"Финализация vlEngine...", "OK"}));
    // A null from get0 ends the work, so not even cleanup is called.
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"get0"});
}

TEST(UnloadEngine, AFailedStepLeavesTheRestUndone)
{
    struct Case {
        const char *failing;
        const char *text;
        const char *lastCall;
    };
    const Case cases[] = {
        {"finish", "ENGINE_finish failed: 0", "finish"},
        {"unload", "vl_eng_unload_engine failed: 0", "unload"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failing);
        Recorder recorder;
        recorder.failing = c.failing;
        std::string text;
        const auto log =
            loggedBy([&] { text = thrownText<OpenSslException>([&] { unloadEngine(recorder.table()); }); });
        EXPECT_EQ(text, c.text);
        // The failing call must be the last one recorded: after a failed finish neither unload nor
        // cleanup runs, and after a failed unload there is no cleanup.
        EXPECT_EQ(recorder.calls.back(), c.lastCall);
        // The missing "OK" is how the log shows an unload that stopped halfway.
        EXPECT_EQ(log, std::vector<std::string>{"Финализация vlEngine..."});
    }
}

}  // namespace
