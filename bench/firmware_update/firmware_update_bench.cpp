// The firmware update of 1 and of 15 tokens, as the page starts it: device
// preparation, then one task per token (signature checks, the write, the
// profile count and the database record) on the run's own pool. Only the
// database record is serial, so 15 tokens should take far less than 15
// times one; the program ends with that ratio of the medians.
//
// Run: build/bench/firmware_update/vl_firmware_update_bench
//      [--benchmark_repetitions=N] (3 by default). The database is SQLite,
// or PostgreSQL with VL_TEST_DBMS=postgresql and VL_PG_CLUSTER naming a
// running test cluster (testing/test_databases.h).
#include "testing/test_databases.h"
#include "testing/tokens/token_fixtures.h"
#include "testing/workstation/workstation_process.h"
#include "token/classes/token_monitor.h"
#include "workflows/firmware_update_model.h"

#include <QObject>
#include <QtConcurrent>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kTokens = 15;

// What the model needs of its page.
class PageStandIn : public QObject {
    Q_OBJECT
signals:
    void startFirmwareUpdate();
};

std::string busSerial(int number)
{
    char serial[9];
    std::snprintf(serial, sizeof serial, "0B%06X", number);
    return serial;
}

// Plugs in the first `count` tokens and unplugs the others; waits until the
// monitor lists exactly those.
bool connectTokens(int count)
{
    auto &tokens = vlworkstationtest::Workstation::current().tokens();
    for (int i = 1; i <= kTokens; ++i) {
        if (i <= count)
            tokens.plug(busSerial(i));
        else
            tokens.unplug(busSerial(i));
    }
    return vltokentest::waitUntil([count] { return TokenMonitor::instance().userTokenCount() == count; });
}

void firmwareUpdate(benchmark::State &state, FirmwareUpdateModel *model, int tokenCount)
{
    if (!connectTokens(tokenCount)) {
        state.SkipWithError("the monitor did not list the tokens");
        return;
    }
    const auto update = [model] {
        return QtConcurrent::run(QThreadPool::globalInstance(), [model] { return model->updateAll(); }).result();
    };
    // Not timed: the first update after the tokens came opens their
    // sessions and warms the database's statements.
    update();
    for (auto _ : state) {
        const UpdateResult result = update();
        if (result.error) {
            state.SkipWithError(result.text.toStdString().c_str());
            break;
        }
    }
    state.counters["tokens"] = tokenCount;
}

// The median of each benchmark's repetitions (its single run without
// repetitions), in nanoseconds.
class MedianCollector : public benchmark::ConsoleReporter {
public:
    MedianCollector() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration)
                singles_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
    double time(const std::string &name) const
    {
        for (const auto *times : {&medians_, &singles_})
            if (const auto found = times->find(name); found != times->end())
                return found->second;
        return 0;
    }

private:
    std::map<std::string, double> medians_;
    std::map<std::string, double> singles_;
};

}  // namespace

int main(int argc, char **argv)
{
    // Before any thread starts: the tests' driver list (communication log off).
    setenv("ODBCSYSINI", vltest::odbcSysIniDir().c_str(), 0);
    std::vector<char *> arguments(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=3";
    arguments.insert(arguments.begin() + 1, repetitions.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 1;

    // The workstation a test program would have, set up by hand.
    vlworkstationtest::Workstation *workstation = vlworkstationtest::installWorkstation();
    vltokentest::TokenProcess::current().SetUp();
    workstation->SetUp();
    for (int i = 1; i <= kTokens; ++i)
        workstation->tokens().create(busSerial(i), {"--verification-key", vltokentest::firmwareVerificationKey()});

    vltokentest::FirmwareImageSpec second;
    second.payloadSize = 4096;
    second.crc = 0x12345678;
    const std::vector<FirmwareImage> images = {readFirmwareImage(vltokentest::makeSignedFirmwareImage()),
                                               readFirmwareImage(vltokentest::makeSignedFirmwareImage(second))};
    PageStandIn page;
    auto *model = new FirmwareUpdateModel(&page);
    model->setFirmwares(&images);

    const std::string dbms = workstation->dbms();
    const std::string one = "firmware_update_1_token/" + dbms;
    const std::string fifteen = "firmware_update_15_tokens/" + dbms;
    benchmark::RegisterBenchmark(one.c_str(), firmwareUpdate, model, 1)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark(fifteen.c_str(), firmwareUpdate, model, kTokens)->Iterations(1)->UseRealTime();
    MedianCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.time(one) > 0 && reporter.time(fifteen) > 0)
        std::printf("\n15 tokens take %.2f times as long as 1 token (%.0f ms and %.0f ms, medians)\n",
                    reporter.time(fifteen) / reporter.time(one), reporter.time(fifteen) / 1e6,
                    reporter.time(one) / 1e6);
    benchmark::Shutdown();

    delete model;
    workstation->TearDown();
    vltokentest::TokenProcess::current().TearDown();
    return 0;
}

#include "firmware_update_bench.moc"
