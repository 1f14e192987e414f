// Figures of whole processes: a program started once per iteration, as a user or a script
// starts it.
#pragma once

#include <benchmark/benchmark.h>
#include <functional>
#include <string>
#include <vector>

namespace kvt::bench {

// Starts `argv` (its output dropped) once per iteration and waits for it: the wall time of
// each process is the figure (use UseManualTime()), the processes' CPU time and peak memory
// are reported as the counters "child_cpu_ns" (shown as the figure's CPU time) and
// "process_peak_mb". `untimed` runs before each process, outside its time. A process that
// cannot start or ends with a failure skips the benchmark with an error.
void timeProcesses(benchmark::State& state, const std::vector<std::string>& argv,
                   const std::function<void()>& untimed = {});

// Beside a baseline in the same loop, so that a busy machine weighs on both alike: each
// iteration starts `baseline`, then `argv` (outputs dropped); with `alternate`, every other
// iteration starts that instead of `argv` (a write that changes something each time). The
// benchmark's figures are those of `argv`'s processes (use UseManualTime()); the counters
// "baseline_wall_ms" and "baseline_cpu_ms" are the baseline's medians, "ratio_wall" and
// "ratio_cpu" the medians of each pair's ratio, which a Comparison with an empty baseline
// shows and checks against its goal.
void timeProcessPairs(benchmark::State& state, const std::vector<std::string>& argv,
                      const std::vector<std::string>& baseline,
                      const std::vector<std::string>& alternate = {});

// A program beside this one (same build).
std::string besideThisProgram(const std::string& name);

} // namespace kvt::bench
