// Real start-up and shut-down, each in a process of its own (OPENSSL_cleanup
// is final for the process that calls it).
#include "testing/paths.h"
#include "testing/process.h"

#include <gtest/gtest.h>

namespace {

// Runs the probe program in a child process with one scenario name and returns its exit code and
// output. OPENSSL_CONF is set for the child so that its configuration does not depend on the
// environment of the test run.
vltest::ProcessResult runProbe(const std::string &scenario)
{
    vltest::ProcessOptions options;
    options.env["OPENSSL_CONF"] = vltest::plainOpensslConf();
    return vltest::runProcess({vltest::buildDir() + "/token/token_engine_lifecycle_probe", scenario}, options);
}

TEST(EngineLifecycle, LoadMakesOurEngineTheDefaultAndUnloadEndsCleanly)
{
    const vltest::ProcessResult run = runProbe("load-unload");
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // The comparison is exact, so an extra line or a changed order fails the test.
    const std::string expected =
        "error queue: empty\n"
        "INN: known\n"
        "OGRN: known\n"
        "OGRNIP: known\n"
        "SNILS: known\n"
        "digest engine: ours\n"
        "random engine: none\n"
        "gost key: generated\n"
        "log: Загрузка vlEngine...\n"
        "log: OK\n"
        "log: Финализация vlEngine...\n"
        "log: OK\n";
    EXPECT_EQ(run.out, expected) << run.err;
}

TEST(EngineLifecycle, UnloadWithoutLoadOnlyLogs)
{
    const vltest::ProcessResult run = runProbe("unload-only");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // With no engine loaded, both log lines must still appear.
    EXPECT_EQ(run.out, "log: Финализация vlEngine...\nlog: OK\n") << run.err;
}

}  // namespace
