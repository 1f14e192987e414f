// Runs the benchmarks, then prints each figure as a ratio to the baseline measured in the
// same run, so that the numbers hold on a busy machine. Baselines are the benchmarks named
// "Baseline..."; each other benchmark is compared with every baseline of its group (the
// part of the name before the first '_', e.g. "ReplaceAll_Equal" with "Baseline_ReplaceAll...").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) {
                continue;
            }
            FResults.push_back({run.benchmark_name(), run.GetAdjustedRealTime()});
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nRatios to the baselines of the same run:\n");
        for (const auto& [name, time] : FResults) {
            if (name.rfind("Baseline", 0) == 0) {
                continue;
            }
            const std::string group = name.substr(0, name.find('_'));
            for (const auto& [baseName, baseTime] : FResults) {
                if (baseName.rfind("Baseline_" + group, 0) == 0 && baseTime > 0) {
                    std::printf("  %-40s / %-40s = %6.2f\n", name.c_str(), baseName.c_str(),
                                time / baseTime);
                }
            }
        }
    }

  private:
    std::vector<std::pair<std::string, double>> FResults;
};

} // namespace

#ifdef KVT_BENCH_WITH_QT
#include <QApplication>
#endif

int main(int argc, char** argv) {
#ifdef KVT_BENCH_WITH_QT
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
#endif
    // Benchmarks make their own prefixes; anything that reaches for the default one finds
    // an empty folder of its own instead of the user's ~/.wine.
    char scratch[] = "/tmp/kvt-bench-default-XXXXXX";
    if (::mkdtemp(scratch)) {
        ::setenv("WINEPREFIX", (std::string(scratch) + "/prefix").c_str(), 1);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
