// settings.ini read as start-up reads it, with a certificate skip list of N
// distinct thumbprints. The figure to read is the fitted complexity at the
// end: reading has to grow with N, since an administrator's file decides N.
//
// Run: build/bench/settings/vl_settings_bench
#include "services/settings.h"
#include "testing/temp_dir.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

class FileSettings : public Settings {
public:
    explicit FileSettings(const QString &path) : Settings(path) {}
};

std::string iniWithSkipList(int n)
{
    std::string ini = "[Database]\nConnectionString=x\n[CertificateSkipList]\nList\\size=" + std::to_string(n) + "\n";
    char line[96];
    for (int i = 1; i <= n; ++i) {
        std::snprintf(line, sizeof line, "List\\%d\\Thumbprint=%08X%032X\n", i, i * 2654435761u, i);
        ini += line;
    }
    return ini;
}

void BM_ReadSkipList(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    vltest::TempDir dir;
    const std::string path = dir.file("settings.ini");
    vltest::writeFile(path, iniWithSkipList(n));
    FileSettings(QString::fromStdString(path)).readSettings();  // the file is parsed once, as at start-up
    for (auto _ : state) {
        FileSettings settings(QString::fromStdString(path));
        settings.readSettings();
        if (settings.skipList().size() != static_cast<size_t>(n))
            state.SkipWithError("the skip list was not read whole");
    }
    state.SetComplexityN(n);
}

BENCHMARK(BM_ReadSkipList)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
