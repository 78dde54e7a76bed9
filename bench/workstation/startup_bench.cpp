// Start-up and shut-down of the workstation program, as the operator sees
// them: from the start of the process to the window shown, the database
// connected and the first token count (0, 3 and 15 user tokens connected),
// each start-up step on its own, and from the close to the end of the
// process. Each iteration starts the test host (the program's own start-up,
// testing/program) from a folder of its own with a token bus, a SQLite
// database and the real helper, waits until it is usable, closes it.
//
// The goal: usable (window shown, database connected, token count shown)
// within 1.5 s with 15 tokens.
//
// Run: build/bench/workstation/vl_startup_bench (offscreen unless
// QT_QPA_PLATFORM says otherwise; VL_STARTUP_RUNS sets the repetitions).
#include "testing/test_databases.h"
#include "testing/tokens/private_token_bus.h"
#include "testing/program/program_run.h"

#include <QCoreApplication>
#include <QString>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

using vlprogramtest::ProgramFolder;
using vlprogramtest::ProgramRun;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kGoalSeconds = 1.5;

const std::vector<std::string> kSteps = {"application-created", "instance-held",         "engine-loaded",
                                         "pkcs11-initialized",  "window-shown",          "settings-read",
                                         "database-thread-started", "monitor-started",   "device-service-started",
                                         "event-loop-started"};

long long nanoseconds(Clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

double secondsBetween(long long from, long long to) { return static_cast<double>(to - from) / 1e9; }

// The usable moments of every run, by token count, for the summary.
std::map<int, std::vector<double>> usable;

void makeTokens(vltokentest::PrivateTokenBus &bus, int count)
{
    for (int i = 1; i <= count; ++i) {
        bus.create(QString::asprintf("0C%06X", i).toStdString());
    }
}

std::string tokenCountLine(int count)
{
    return "EVENT\ttoken-count\t" + std::to_string(count) + "\t";
}

void startAndClose(benchmark::State &state)
{
    const int tokens = static_cast<int>(state.range(0));
    vltokentest::PrivateTokenBus bus;
    makeTokens(bus, tokens);
    ProgramFolder folder;
    folder.writeStandardSettings();
    for (auto _ : state) {
        const long long spawned = nanoseconds(Clock::now());
        ProgramRun run(folder);
        const std::string connected = run.waitForEvent("database-connected");
        const std::string counted =
            tokens == 0 ? run.waitForEvent("first-scan")
                        : run.waitForLine([&](const std::string &line) { return line.rfind(tokenCountLine(tokens), 0) == 0; });
        const std::string shown = run.waitForStep("window-shown");
        if (connected.empty() || counted.empty() || shown.empty()) {
            state.SkipWithError(("the workstation did not become usable: " + run.errorOutput()).c_str());
            break;
        }
        const long long closing = nanoseconds(Clock::now());
        run.send("close");
        const std::optional<int> exitCode = run.waitForExit();
        const long long ended = nanoseconds(Clock::now());
        if (exitCode != 0) {
            state.SkipWithError("the workstation did not end normally");
            break;
        }
        const long long ready = std::max({ProgramRun::timeOf(connected), ProgramRun::timeOf(counted),
                                          ProgramRun::timeOf(shown)});
        state.SetIterationTime(secondsBetween(spawned, ready));
        usable[tokens].push_back(secondsBetween(spawned, ready));
        state.counters["window_shown_ms"] = 1e3 * secondsBetween(spawned, ProgramRun::timeOf(shown));
        state.counters["database_ms"] = 1e3 * secondsBetween(spawned, ProgramRun::timeOf(connected));
        state.counters["token_count_ms"] = 1e3 * secondsBetween(spawned, ProgramRun::timeOf(counted));
        state.counters["close_to_exit_ms"] = 1e3 * secondsBetween(closing, ended);
        long long previous = spawned;
        for (std::size_t i = 0; i < kSteps.size(); ++i) {
            const long long at = ProgramRun::timeOf(run.stepLine(kSteps[i]));
            char name[64];
            std::snprintf(name, sizeof name, "step%02zu_%s_ms", i + 1, kSteps[i].c_str());
            state.counters[name] = 1e3 * secondsBetween(previous, at);
            previous = at;
        }
    }
}

BENCHMARK(startAndClose)
    ->ArgName("tokens")
    ->Arg(0)
    ->Arg(3)
    ->Arg(15)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("ODBCSYSINI", vltest::odbcSysIniDir().c_str(), 0);
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nUsable (window shown, database connected, token count shown), median of the runs:\n");
    for (const auto &[tokens, seconds] : usable)
        std::printf("  %2d tokens: %7.1f ms%s\n", tokens, 1e3 * median(seconds),
                    tokens == 15 ? (median(seconds) <= kGoalSeconds ? "   (goal 1.5 s: met)" : "   (goal 1.5 s: missed)")
                                 : "");
    return 0;
}
