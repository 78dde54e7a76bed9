// Initialisation runs on the simulated workstation: full and partial runs of
// one and of fifteen tokens (SQLite, the file spooler, tokens that come back
// 100 ms after a restart and pass their firmware check at once). Each figure
// is the wall time of a whole run, the median of three; the phases are
// timed from the captions the run reports.
//
// The firmware update of one and of fifteen tokens runs beside them, as its
// page starts it (device clean-up, then per token the signature checks, the
// write, and the profile count with the database record, which alone are
// serial).
//
// At the end a summary gives the medians per phase, the ratios 15/1, and the
// goal for the full run:
//     T15 - 15 d  <=  1.5 (T1 - d + 14 S)
// with d the restart delay and S one token's serial sections in the
// one-token run (reconnection less the delay, issuing, database record and
// printing, timed from its page texts), which fifteen tokens cannot overlap.
//
// Run: build/bench/init/vl_init_bench (it starts its own token bus, helper,
// SQLite database and file spooler; settings.ini and logs are written beside
// it).
#include "platform/tokenbus/bus_database.h"
#include "testing/init_run/init_process.h"
#include "testing/test_databases.h"
#include "testing/tokens/token_process.h"
#include "token/classes/token_monitor.h"
#include "token/classes/user_token.h"
#include "workflows/firmware_update_model.h"
#include "workflows/tests/init_driver.h"
#include "workflows/tests/page_stand_ins.h"

#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using workflowstest::InitDriver;
using workflowstest::RunResult;
using workflowstest::TokenText;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRestartDelayMs = 100;

// Seconds of one run: the whole, its phases, and the serial sections of the
// run's first token.
struct RunTimes {
    double total = 0;
    double preparation = 0;   // device clean-up up to the end of phase 1
    double reconnection = 0;  // full runs
    double issuing = 0;       // full runs: phase 2; partial runs: the partial phase
    double serialSections = 0;
};

std::map<std::string, std::vector<RunTimes>> measured;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

Clock::time_point captionAt(const std::vector<TokenText> &captions, const char *text, Clock::time_point fallback)
{
    for (const TokenText &caption : captions)
        if (caption.text == QString::fromUtf8(text))
            return caption.at;
    return fallback;
}

// When the token first (or last) showed the text.
Clock::time_point textAt(const std::vector<TokenText> &texts, const QString &serial, const char *text, bool last = false)
{
    Clock::time_point at{};
    for (const TokenText &t : texts)
        if (t.serial == serial && t.text == QString::fromUtf8(text)) {
            at = t.at;
            if (!last)
                break;
        }
    return at;
}

// A token's reconnection, issuing, and database record with printing.
double serialSections(const std::vector<TokenText> &texts, const QString &serial)
{
    std::vector<TokenText> own;
    for (const TokenText &t : texts)
        if (t.serial == serial)
            own.push_back(t);
    double total = 0;
    for (size_t i = 0; i < own.size(); ++i) {
        const QString &text = own[i].text;
        const char *until = nullptr;
        if (text == QStringLiteral("Отключение токена"))
            until = "Завершено";
        else if (text == QStringLiteral("Выпуск и запись сертификатов"))
            until = "Импорт сертификатов УЦ";
        else if (text == QStringLiteral("Добавление информации в базу данных"))
            until = "Завершено";
        if (!until)
            continue;
        for (size_t j = i + 1; j < own.size(); ++j)
            if (own[j].text == QString::fromUtf8(until)) {
                total += seconds(own[j].at - own[i].at);
                break;
            }
    }
    return total;
}

std::vector<QString> createTokens(int count)
{
    static int next = 1;
    std::vector<QString> serials;
    vlinittest::InitProcess &process = vlinittest::InitProcess::current();
    process.unplugUserTokens();
    for (int i = 0; i < count; ++i) {
        char busSerial[9];
        std::snprintf(busSerial, sizeof busSerial, "0B%06X", next++);
        serials.push_back(process.createUserToken(busSerial, {}, kRestartDelayMs));
    }
    std::sort(serials.begin(), serials.end());
    return serials;
}

void initialisationRun(benchmark::State &state)
{
    const bool full = state.range(0) == 1;
    const int tokens = static_cast<int>(state.range(1));
    const std::string name = std::string(full ? "full" : "partial") + "/" + std::to_string(tokens);
    for (auto _ : state) {
        const std::vector<QString> serials = createTokens(tokens);
        InitDriver driver;
        driver.standardInputs();
        if (full)
            vlinittest::InitProcess::current().logInAdminToken();
        const Clock::time_point begin = Clock::now();
        const RunResult result = driver.run(full ? InitModeFull : InitModePartial, std::chrono::minutes(5));
        const Clock::time_point end = Clock::now();
        if (!result.finished || result.state != Success) {
            state.SkipWithError(("the run failed: " + result.text.toStdString()).c_str());
            break;
        }
        const std::vector<TokenText> captions = driver.captionTimes();
        const std::vector<TokenText> texts = driver.tokenTexts();
        RunTimes times;
        times.total = seconds(end - begin);
        if (full) {
            const Clock::time_point reconnecting = captionAt(captions, "Переподключение токенов", end);
            const Clock::time_point issuing = captionAt(captions, "Выпуск и запись сертификатов", end);
            times.preparation = seconds(reconnecting - begin);
            times.reconnection = seconds(issuing - reconnecting);
            times.issuing = seconds(end - issuing);
        } else {
            Clock::time_point prepared = begin;
            for (const QString &serial : serials)
                prepared = std::max(prepared, textAt(texts, serial, "Завершено"));
            times.preparation = seconds(prepared - begin);
            times.issuing = seconds(end - prepared);
        }
        times.serialSections = serialSections(texts, serials.front());
        measured[name].push_back(times);
        state.SetIterationTime(times.total);
        state.counters["preparation_s"] = times.preparation;
        state.counters["reconnection_s"] = times.reconnection;
        state.counters["issuing_s"] = times.issuing;
        state.counters["serial_sections_s"] = times.serialSections;
    }
}

BENCHMARK(initialisationRun)
    ->ArgNames({"full", "tokens"})
    ->Args({1, 1})
    ->Args({1, 15})
    ->Args({0, 1})
    ->Args({0, 15})
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// One and fifteen tokens, each figure the median of three single runs.
void oneAndFifteenTokens(benchmark::internal::Benchmark *cases)
{
    cases->ArgNames({"tokens"})
        ->Arg(1)
        ->Arg(15)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond);
}

// The token stand-in alone: every token formatted with five profiles at
// once, each from a thread of its own, with no lock of ours. Its ratio 15/1
// against the run's shows how much of a run's time the stand-in's own
// serialisation (one bus connection per process) takes.
void tokenFormatting(benchmark::State &state)
{
    const int tokens = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<std::shared_ptr<UserToken>> users;
        for (const QString &serial : createTokens(tokens))
            users.push_back(TokenMonitor::instance().userToken(serial));
        const Clock::time_point begin = Clock::now();
        std::vector<std::thread> threads;
        for (const std::shared_ptr<UserToken> &user : users)
            threads.emplace_back([user] {
                std::vector<PinPukRecord> records;
                user->format(records, 5);
                user->blockDefaultPins();
            });
        for (std::thread &thread : threads)
            thread.join();
        const double elapsed = seconds(Clock::now() - begin);
        measured["format/" + std::to_string(tokens)].push_back({elapsed, 0, 0, 0, 0});
        state.SetIterationTime(elapsed);
    }
}

BENCHMARK(tokenFormatting)->Apply(oneAndFifteenTokens);

// Firmware updates as the update page starts them, on tokens that have not
// been updated before.
void firmwareUpdate(benchmark::State &state)
{
    const int tokens = static_cast<int>(state.range(0));
    static const std::vector<FirmwareImage> images = [] {
        InitDriver driver;
        driver.standardInputs();
        return driver.firmwares;
    }();
    for (auto _ : state) {
        createTokens(tokens);
        workflowstest::FirmwareUpdateViewStandIn page;
        auto *model = new FirmwareUpdateModel(&page);
        page.attach(*model);
        model->setFirmwares(&images);
        // Timed in an event loop of its own, as the page's, which takes the
        // result as soon as the run hands it over.
        QEventLoop loop;
        Clock::time_point end{};
        QObject::connect(model, &FirmwareUpdateModel::setFirmwareUpdateResult, &loop, [&] {
            end = Clock::now();
            loop.quit();
        });
        QTimer::singleShot(std::chrono::minutes(5), &loop, &QEventLoop::quit);
        const Clock::time_point begin = Clock::now();
        emit page.startFirmwareUpdate();
        if (page.results.empty())  // a refusal comes at once
            loop.exec();
        if (page.results.empty() || !page.results.back().second) {
            state.SkipWithError(("the update failed: " +
                                 (page.results.empty() ? std::string("no result")
                                                       : page.results.back().first.toStdString()))
                                    .c_str());
            break;
        }
        const double elapsed = seconds(end - begin);
        measured["firmware/" + std::to_string(tokens)].push_back({elapsed, 0, 0, 0, 0});
        state.SetIterationTime(elapsed);
    }
}

BENCHMARK(firmwareUpdate)->Apply(oneAndFifteenTokens);

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double medianOf(const std::string &name, double RunTimes::*field)
{
    std::vector<double> values;
    for (const RunTimes &times : measured[name])
        values.push_back(times.*field);
    return median(values);
}

void printSummary()
{
    std::printf("\nmedians of %d runs (seconds)\n", 3);
    std::printf("%-12s %8s %12s %13s %9s %16s\n", "run", "total", "preparation", "reconnection", "issuing",
                "serial sections");
    for (const char *name : {"full/1", "full/15", "partial/1", "partial/15"})
        std::printf("%-12s %8.3f %12.3f %13.3f %9.3f %16.3f\n", name, medianOf(name, &RunTimes::total),
                    medianOf(name, &RunTimes::preparation), medianOf(name, &RunTimes::reconnection),
                    medianOf(name, &RunTimes::issuing), medianOf(name, &RunTimes::serialSections));
    const double d = kRestartDelayMs / 1000.0;
    const double full1 = medianOf("full/1", &RunTimes::total);
    const double full15 = medianOf("full/15", &RunTimes::total);
    const double partial1 = medianOf("partial/1", &RunTimes::total);
    const double partial15 = medianOf("partial/15", &RunTimes::total);
    const double serial = medianOf("full/1", &RunTimes::serialSections) - d;
    std::printf("ratio 15/1: full %.2f, partial %.2f, the token stand-in alone (format and lock) %.2f\n",
                full15 / full1, partial15 / partial1,
                medianOf("format/15", &RunTimes::total) / medianOf("format/1", &RunTimes::total));
    const double firmware1 = medianOf("firmware/1", &RunTimes::total);
    const double firmware15 = medianOf("firmware/15", &RunTimes::total);
    std::printf("firmware update: 1 token %.3f s, 15 tokens %.3f s, ratio 15/1 %.2f\n", firmware1, firmware15,
                firmware15 / firmware1);
    const double left = full15 - 15 * d;
    const double right = 1.5 * (full1 - d + 14 * serial);
    std::printf("goal: T15 - 15d = %.3f s <= 1.5 (T1 - d + 14 S) = %.3f s (S = %.3f s): %s\n", left, right, serial,
                left <= right ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char **argv)
{
    // As the workstation's main does, before any thread starts.
    tokenbus::switchOffSqliteMemoryStatistics();
    // What ctest gives the test programs.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("ODBCSYSINI", vltest::odbcSysIniDir().c_str(), 0);
    vlinittest::InitProcessOptions options;
    options.dbms = "sqlite";
    vlinittest::startInitProcess(options);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    vlinittest::stopInitProcess();
    return 0;
}
