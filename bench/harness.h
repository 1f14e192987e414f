// What benchmark files tell the runner in bench_main.cpp: the inputs to write before any
// benchmark runs, and which baseline each figure is a ratio to.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kvt::bench {

// The median of some figures (0 for none).
double median(std::vector<double> values);

// Where prepared inputs are kept between runs (beside the build).
std::filesystem::path inputDir();

// Registers a function that writes inputs into inputDir(). The runner calls each once in its
// own process before it starts any benchmark, so that no benchmark pays for making its input
// or finds the memory it leaves behind. It must skip an input that is already there.
struct Preparer {
    explicit Preparer(void (*prepare)());
};

// Pairs a benchmark with its baseline (the same work on the same bytes without our code),
// with the ratio that is the goal (0: none). Without a pair, a benchmark "Group_X" is compared
// with every baseline "Baseline_Group...".
// A goal is met when both ratios meet it, or the wall time's alone where the baseline's CPU
// time is not all of its work: Wine's tools do most of theirs in the Wine server, a process
// of its own that the figure cannot see.
enum class GoalOn { CpuAndWall, Wall };
struct Comparison {
    Comparison(std::string benchmark, std::string baseline, double goal = 0,
               GoalOn on = GoalOn::CpuAndWall, bool inLoop = false);
};

} // namespace kvt::bench
