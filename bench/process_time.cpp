/*
 * Runs programs as child processes and reports their wall time, CPU time and peak memory to Google
 * Benchmark. One helper spawns a child and waits for its end, timing both steps with a monotonic
 * clock and taking the other figures from the kernel's accounting of that child. The two loops
 * hand over the wall time in each iteration and set their counters after the last one. When the
 * helper returns nothing it has already marked the benchmark as skipped, so the loops return
 * without setting counters.
 */
#include "bench/process_time.h"

#include "bench/harness.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace kvt::bench {

std::string besideThisProgram(const std::string& name) {
    // The link names the running executable, so the result depends on neither the working
    // directory nor argv[0].
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

namespace {

struct ProcessFigures {
    double wallNs = 0;
    double cpuNs = 0;
    long peakKb = 0;
};

// Starts `args` with its output dropped and waits for it; nothing when it could not start
// or ended with a failure (the benchmark is skipped with the error).
std::optional<ProcessFigures> runProcess(benchmark::State& state,
                                         const std::vector<std::string>& args) {
    // The spawn call wants writable char pointers, hence the copy; it must outlive argv and not
    // change size, as argv points into its strings.
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    timespec start{};
    timespec end{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = 0;
    // The spawn functions return the error number directly instead of setting errno, so zero is
    // the only success.
    const int spawned = ::posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) {
        state.SkipWithError((args[0] + " could not be started").c_str());
        return std::nullopt;
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        state.SkipWithError((args[0] + " failed").c_str());
        return std::nullopt;
    }
    ProcessFigures f;
    // The nanosecond difference may be negative and still sums correctly: from 1.9 s to 3.1 s
    // gives 2e9 - 0.8e9 = 1.2e9.
    f.wallNs = static_cast<double>(end.tv_sec - start.tv_sec) * 1e9 +
               static_cast<double>(end.tv_nsec - start.tv_nsec);
    f.cpuNs = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e9 +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e3;
    // Linux gives this peak in kilobytes, which is why the counters divide by 1024 for megabytes.
    f.peakKb = usage.ru_maxrss;
    return f;
}

} // namespace

void timeProcesses(benchmark::State& state, const std::vector<std::string>& args,
                   const std::function<void()>& untimed) {
    double cpuNs = 0;
    long peakKb = 0;
    for (auto _ : state) {
        if (untimed) {
            untimed();
        }
        const auto f = runProcess(state, args);
        if (!f) {
            return;
        }
        // The library takes seconds here, so 2,500,000 ns is passed as 0.0025.
        state.SetIterationTime(f->wallNs * 1e-9);
        cpuNs += f->cpuNs;
        peakKb = std::max(peakKb, f->peakKb);
    }
    state.counters["child_cpu_ns"] = cpuNs / static_cast<double>(state.iterations());
    state.counters["process_peak_mb"] = static_cast<double>(peakKb) / 1024;
}

void timeProcessPairs(benchmark::State& state, const std::vector<std::string>& args,
                      const std::vector<std::string>& baseline,
                      const std::vector<std::string>& alternate) {
    double cpuNs = 0;
    long peakKb = 0;
    std::vector<double> baseWall, baseCpu, ratioWall, ratioCpu;
    int iteration = 0;
    for (auto _ : state) {
        const auto base = runProcess(state, baseline);
        if (!base) {
            return;
        }
        const auto ours =
            runProcess(state, alternate.empty() || iteration % 2 == 0 ? args : alternate);
        if (!ours) {
            return;
        }
        ++iteration;
        state.SetIterationTime(ours->wallNs * 1e-9);
        cpuNs += ours->cpuNs;
        peakKb = std::max(peakKb, ours->peakKb);
        baseWall.push_back(base->wallNs);
        baseCpu.push_back(base->cpuNs);
        // Dividing within a pair before taking the median keeps one disturbed pair from moving the
        // result: ratios of 1.1, 1.2 and 9.0 give 1.2.
        ratioWall.push_back(ours->wallNs / base->wallNs);
        // A baseline may use less CPU than the clock measures (a tenth of a millisecond).
        ratioCpu.push_back(ours->cpuNs / std::max(base->cpuNs, 1e5));
    }
    state.counters["child_cpu_ns"] = cpuNs / static_cast<double>(state.iterations());
    state.counters["process_peak_mb"] = static_cast<double>(peakKb) / 1024;
    state.counters["baseline_wall_ms"] = median(baseWall) / 1e6;
    state.counters["baseline_cpu_ms"] = median(baseCpu) / 1e6;
    state.counters["ratio_wall"] = median(ratioWall);
    state.counters["ratio_cpu"] = median(ratioCpu);
}

} // namespace kvt::bench
