// Runs every benchmark several times, each time in a process of its own, and prints the median
// of each figure (wall time, CPU time, peak memory) and its ratio to its baseline. A fresh
// process per run means that no figure inherits what another benchmark left behind: a heap
// grown and freed, a tree still loaded, pages already faulted in all make the next benchmark
// look faster or slower than it is. A benchmark and its baseline thus start from the same state.
//
//   kvt_bench [--runs=N] [--benchmark_filter=REGEX] [other --benchmark_... flags, passed on]
//
// Inside, the program runs itself: once to list the benchmarks, then once per benchmark and
// run, with a filter that selects that benchmark alone; the run writes its figures to a file
// named in KVT_BENCH_RESULT.
#include "bench/harness.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#ifdef KVT_BENCH_WITH_QT
#include <QApplication>
#endif

namespace fs = std::filesystem;

namespace kvt::bench {
namespace {

struct Pair {
    std::string benchmark;
    std::string baseline;
    double goal;
    GoalOn on;
    bool inLoop;
};

struct Registry {
    std::vector<void (*)()> preparers;
    std::vector<Pair> pairs;
};

Registry& registry() {
    static Registry r;
    return r;
}

} // namespace

fs::path inputDir() {
    const char* dir = std::getenv("KVT_BENCH_INPUTS");
    const fs::path path = dir ? fs::path(dir) : fs::path(KVT_BENCH_INPUT_DIR);
    fs::create_directories(path);
    return path;
}

double median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Preparer::Preparer(void (*prepare)()) {
    registry().preparers.push_back(prepare);
}

Comparison::Comparison(std::string benchmark, std::string baseline, double goal, GoalOn on,
                       bool inLoop) {
    registry().pairs.push_back({std::move(benchmark), std::move(baseline), goal, on, inLoop});
}

} // namespace kvt::bench

namespace {

using kvt::bench::GoalOn;
using kvt::bench::median;
using kvt::bench::registry;

// The process's resident memory ("VmRSS:") or its peak since the last reset ("VmHWM:"), in KB.
// Not getrusage: its peak survives exec, so a run would report the runner's.
long residentKb(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) {
            return std::stol(line.substr(std::strlen(field)));
        }
    }
    return 0;
}

// Starts the peak afresh from what the process holds now.
long resetPeakKb() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return residentKb("VmRSS:");
}

// In a run: the figures of the one benchmark selected, as a line of the result file.
class ResultReporter : public benchmark::BenchmarkReporter {
  public:
    ResultReporter(std::string file, long residentBefore)
        : FFile(std::move(file)), FBefore(residentBefore) {}

    bool ReportContext(const Context&) override { return true; }

    void ReportRuns(const std::vector<Run>& runs) override {
        std::ofstream out(FFile, std::ios::app);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) {
                continue;
            }
            const double toNs = 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const auto input = run.counters.find("input_bytes");
            out << run.benchmark_name() << '\t' << run.GetAdjustedRealTime() * toNs << '\t'
                << run.GetAdjustedCPUTime() * toNs << '\t' << run.iterations << '\t'
                << (residentKb("VmHWM:") - FBefore) << '\t'
                << (input == run.counters.end() ? 0.0 : input->second.value) << '\t'
                << (run.error_occurred ? run.error_message : std::string()) << '\t';
            for (const auto& [counter, value] : run.counters) {
                if (counter != "input_bytes") {
                    out << counter << '=' << value.value << ';';
                }
            }
            out << '\n';
        }
    }

  private:
    std::string FFile;
    long FBefore;
};

struct Result {
    double realNs = 0;
    double cpuNs = 0;
    double peakKb = 0;
    double inputBytes = 0;
    std::string error;
    std::map<std::string, double> counters; // what the benchmark reported besides its times
};

// Runs this program with `args` and `env` added; its standard output goes to `out` (a file
// descriptor) or nowhere. Returns whether it ended normally.
bool runSelf(const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& env, int out) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        for (const auto& [name, value] : env) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        const int target = out >= 0 ? out : ::open("/dev/null", O_WRONLY);
        ::dup2(target, STDOUT_FILENO);
        std::vector<char*> argv;
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> listBenchmarks(const std::string& self,
                                        const std::vector<std::string>& passed) {
    char path[] = "/tmp/kvt-bench-list-XXXXXX";
    const int fd = ::mkstemp(path);
    std::vector<std::string> args = {self, "--benchmark_list_tests=true"};
    args.insert(args.end(), passed.begin(), passed.end());
    runSelf(args, {{"KVT_BENCH_RUN", "1"}}, fd);
    ::close(fd);
    std::vector<std::string> names;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            names.push_back(line);
        }
    }
    ::unlink(path);
    return names;
}

std::string exactFilter(const std::string& name) {
    std::string out = "--benchmark_filter=^";
    for (char c : name) {
        if (std::strchr("\\^$.|?*+()[]{}", c)) {
            out += '\\';
        }
        out += c;
    }
    return out + "$";
}

Result measure(const std::string& self, const std::string& name,
               const std::vector<std::string>& passed, int runs) {
    std::vector<double> real;
    std::vector<double> cpu;
    std::vector<double> peak;
    std::map<std::string, std::vector<double>> counters;
    Result result;
    for (int i = 0; i < runs; ++i) {
        char path[] = "/tmp/kvt-bench-result-XXXXXX";
        ::close(::mkstemp(path));
        std::vector<std::string> args = {self};
        for (const auto& a : passed) {
            if (a.rfind("--benchmark_filter=", 0) != 0) {
                args.push_back(a);
            }
        }
        args.push_back(exactFilter(name));
        const bool ok = runSelf(args, {{"KVT_BENCH_RUN", "1"}, {"KVT_BENCH_RESULT", path}}, -1);
        std::ifstream in(path);
        std::string line;
        if (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string field;
            std::vector<std::string> f;
            while (std::getline(fields, field, '\t')) {
                f.push_back(field);
            }
            if (f.size() >= 6) {
                real.push_back(std::stod(f[1]));
                cpu.push_back(std::stod(f[2]));
                peak.push_back(std::stod(f[4]));
                result.inputBytes = std::stod(f[5]);
                if (f.size() > 6 && !f[6].empty()) {
                    result.error = f[6];
                }
                std::istringstream list(f.size() > 7 ? f[7] : std::string());
                for (std::string item; std::getline(list, item, ';');) {
                    const size_t eq = item.find('=');
                    if (eq != std::string::npos) {
                        counters[item.substr(0, eq)].push_back(std::stod(item.substr(eq + 1)));
                    }
                }
            }
        } else if (!ok) {
            result.error = "the run failed";
        }
        ::unlink(path);
    }
    result.realNs = median(real);
    result.cpuNs = median(cpu);
    result.peakKb = median(peak);
    for (const auto& [counter, values] : counters) {
        result.counters[counter] = median(values);
    }
    // A benchmark that times other processes gives their CPU time: its own is none of it.
    if (const auto child = result.counters.find("child_cpu_ns"); child != result.counters.end()) {
        result.cpuNs = child->second;
        result.counters.erase(child);
    }
    return result;
}

int runAll(const std::string& self, const std::vector<std::string>& passed, int runs) {
    std::fprintf(stderr, "Preparing inputs in %s ...\n", kvt::bench::inputDir().c_str());
    for (auto prepare : registry().preparers) {
        prepare();
    }
    ::sync(); // no write-back of the inputs during the runs

    const std::vector<std::string> names = listBenchmarks(self, passed);
    // Shown and paired without the "/iterations:1" of a benchmark that runs once per process.
    auto shown = [](std::string name) {
        const size_t at = name.find("/iterations:");
        return at == std::string::npos ? name : name.substr(0, at);
    };
    std::map<std::string, Result> results;
    std::printf("Each figure is the median of %d runs, each run in a fresh process.\n\n", runs);
    std::printf("%-46s %11s %11s %9s\n", "benchmark", "wall ms", "CPU ms", "peak MB");
    for (const auto& name : names) {
        const Result r = measure(self, name, passed, runs);
        results[shown(name)] = r;
        std::printf("%-46s %11.3f %11.3f %9.1f%s%s\n", shown(name).c_str(), r.realNs / 1e6,
                    r.cpuNs / 1e6, r.peakKb / 1024,
                    r.error.empty() ? "" : "  ERROR: ", r.error.c_str());
        for (const auto& [counter, value] : r.counters) {
            std::printf("    %s = %.3f\n", counter.c_str(), value);
        }
        std::fflush(stdout);
    }

    std::printf("\nRatios to the baselines (medians of the same runs):\n");
    auto printRatio = [&](const std::string& name, const std::string& base, double goal, GoalOn on,
                          bool inLoop) {
        const auto r = results.find(name);
        if (r == results.end()) {
            return;
        }
        // A run that failed has no figure to compare: never "met".
        const auto b = results.find(base);
        for (const auto& failed : {r, b}) {
            if (failed != results.end() && !failed->second.error.empty()) {
                std::printf("  %-34s / %-43s failed: %s\n", name.c_str(), base.c_str(),
                            failed->second.error.c_str());
                return;
            }
        }
        double cpu = 0;
        double wall = 0;
        if (inLoop) {
            const auto& c = r->second.counters;
            const auto rc = c.find("ratio_cpu");
            const auto rw = c.find("ratio_wall");
            if (rc == c.end() || rw == c.end()) {
                return;
            }
            cpu = rc->second;
            wall = rw->second;
        } else {
            if (b == results.end() || b->second.cpuNs <= 0 || b->second.realNs <= 0) {
                return;
            }
            cpu = r->second.cpuNs / b->second.cpuNs;
            wall = r->second.realNs / b->second.realNs;
        }
        std::printf("  %-34s / %-43s CPU %6.2f  wall %6.2f", name.c_str(), base.c_str(), cpu, wall);
        if (goal > 0) {
            if (on == GoalOn::Wall) {
                std::printf("  goal <= %.2f (wall): %s", goal, wall <= goal ? "met" : "missed");
            } else {
                std::printf("  goal <= %.2f: %s", goal,
                            std::max(cpu, wall) <= goal ? "met"
                                                        : (cpu <= goal ? "CPU met" : "missed"));
            }
        }
        std::printf("\n");
    };
    for (const auto& [name, r] : results) {
        if (name.rfind("Baseline", 0) == 0) {
            continue;
        }
        bool paired = false;
        for (const auto& pair : registry().pairs) {
            if (pair.benchmark == name) {
                printRatio(name, pair.baseline, pair.goal, pair.on, pair.inLoop);
                paired = true;
            }
        }
        if (paired) {
            continue;
        }
        const std::string group = name.substr(0, name.find('_'));
        for (const auto& [base, unused] : results) {
            if (base.rfind("Baseline_" + group, 0) == 0) {
                printRatio(name, base, 0, GoalOn::CpuAndWall, false);
            }
        }
    }

    bool header = false;
    for (const auto& [name, r] : results) {
        if (r.inputBytes <= 0) {
            continue;
        }
        if (!header) {
            std::printf("\nPeak memory over the size of the input (the growth of the process's "
                        "peak while the benchmark ran; a baseline's shows what reading the input "
                        "alone takes):\n");
            header = true;
        }
        std::printf("  %-34s %6.2f  (%.1f MB for %.1f MB)\n", name.c_str(),
                    r.peakKb * 1024 / r.inputBytes, r.peakKb / 1024, r.inputBytes / (1 << 20));
    }
    return 0;
}

std::string scratchFolder;

} // namespace

int main(int argc, char** argv) {
    const bool inRun = std::getenv("KVT_BENCH_RUN") != nullptr;
    if (!inRun) {
        int runs = 5;
        std::vector<std::string> passed;
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg.rfind("--runs=", 0) == 0) {
                runs = std::max(1, std::atoi(arg.c_str() + 7));
            } else {
                passed.push_back(arg);
            }
        }
        return runAll(argv[0], passed, runs);
    }

#ifdef KVT_BENCH_WITH_QT
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
#endif
    // Benchmarks make their own prefixes; anything that reaches for the default one finds
    // an empty folder of its own instead of the user's ~/.wine.
    char scratch[] = "/tmp/kvt-bench-default-XXXXXX";
    if (::mkdtemp(scratch)) {
        scratchFolder = scratch;
        ::setenv("WINEPREFIX", (scratchFolder + "/prefix").c_str(), 1);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(scratchFolder, ec);
        });
    }
    benchmark::Initialize(&argc, argv);
    const char* resultFile = std::getenv("KVT_BENCH_RESULT");
    if (!resultFile) {
        benchmark::RunSpecifiedBenchmarks(); // listing
    } else {
        ResultReporter reporter(resultFile, resetPeakKb());
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    benchmark::Shutdown();
    return 0;
}
