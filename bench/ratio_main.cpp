// Runs every benchmark, then prints, for each case, our speed as a ratio to the
// fastest peer measured in the same run. With --benchmark_repetitions the
// medians are compared, which steadies the table on a busy machine.
//
// Naming: "<case>/<implementation>", for example "streebog256_16KiB/ours",
// "streebog256_16KiB/gcrypt", "streebog256_16KiB/gost-engine". The
// implementation "ours" is ours; every other one is a peer. A case is one
// operation at one size; its benchmarks must do the same work per iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

struct CaseTimes {
    double ours = 0;
    std::map<std::string, double> peers;  // implementation -> ns per iteration
    std::set<std::string> from_median;    // implementations whose time is a median
};

class RatioCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) continue;
            std::string name = run.run_name.str();
            auto slash = name.rfind('/');
            if (slash == std::string::npos) continue;
            std::string caseName = name.substr(0, slash);
            std::string impl = name.substr(slash + 1);
            double ns = run.GetAdjustedRealTime();
            CaseTimes &times = cases_[caseName];
            // A median, once there, outranks the single repetitions.
            if (median) times.from_median.insert(impl);
            else if (times.from_median.count(impl)) continue;
            if (impl == "ours")
                times.ours = ns;
            else
                times.peers[impl] = ns;
        }
    }

    void printRatios() const {
        std::printf("\n%-36s %14s %14s %-14s %8s\n", "case", "ours", "best peer", "peer", "ratio");
        for (const auto &[name, times] : cases_) {
            if (times.ours <= 0 || times.peers.empty()) continue;
            auto best = std::min_element(times.peers.begin(), times.peers.end(),
                                         [](auto &a, auto &b) { return a.second < b.second; });
            std::printf("%-36s %11.0f ns %11.0f ns %-14s %8.2f\n", name.c_str(), times.ours,
                        best->second, best->first.c_str(), best->second / times.ours);
        }
        std::printf("(ratio = best peer time / our time; above 1 means we are faster)\n");
    }

private:
    std::map<std::string, CaseTimes> cases_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
