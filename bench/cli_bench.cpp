// The command line as scripts use it, as whole processes on a Wine prefix with 10 000 aliases
// of all users and no Wine server running (cold): beside Wine's own reg tool doing the same
// on the same prefix (listing the aliases, setting one value), and beside the physical cost
// of the same work, run in the same loop: reading the file for a listing or a lookup,
// writing its bytes for a change, starting a process that does nothing for --version.
#include "bench/harness.h"
#include "bench/process_time.h"
#include "config/alias_store.h"
#include "platform/prefix.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kAliases = 10000;
const char* const kAliasesKey = "HKLM\\Software\\Vorn\\TrevantLinks\\Configuration\\Aliases";

fs::path prefixDir() {
    return kvt::bench::inputDir() / "cli-prefix-10000";
}

// "Alias 00000" to "Alias 09999": the registry's order is the numbers' order.
std::string aliasName(int i) {
    std::string digits = std::to_string(i);
    return "Alias " + std::string(5 - digits.size(), '0') + digits;
}

int wineTool(const std::string& command) {
    return std::system(
        ("WINEPREFIX='" + prefixDir().string() + "' WINEDEBUG=-all " + command + " >/dev/null 2>&1")
            .c_str());
}

// A prefix made by Wine, holding 10 000 aliases of all users, made once and kept.
void prepareCliPrefix() {
    if (fs::exists(prefixDir() / "kvt-bench-ready")) {
        return;
    }
    if (wineTool("WINEDLLOVERRIDES='mscoree,mshtml=' wineboot -i") != 0 ||
        wineTool("wineserver -w") != 0) {
        throw std::runtime_error("wineboot could not make the benchmark's prefix");
    }
    kvt::setCurrentPrefix(kvt::WinePrefix::open(prefixDir()));
    kvt::AliasStore store;
    store.ListAliases(kvt::HKEY_LOCAL_MACHINE);
    kvt::AliasSettings s;
    s.Exclusive = true;
    s.UserName = "admin";
    {
        kvt::RegistryOperation operation; // one save for them all
        for (int i = 0; i < kAliases; ++i) {
            s.Path = "C:\\Data\\db" + std::to_string(i) + ".mdb";
            store.WriteAlias(aliasName(i), s);
        }
        operation.commit();
    }
    kvt::setCurrentPrefix(nullptr);
    std::system(("touch '" + (prefixDir() / "kvt-bench-ready").string() + "'").c_str());
}

const kvt::bench::Preparer preparer(prepareCliPrefix);

// Cold: no server runs for the prefix when the process starts.
void stopServer() {
    wineTool("wineserver -k");
    wineTool("wineserver -w");
}

std::vector<std::string> kvtconfig(std::vector<std::string> args) {
    std::vector<std::string> all = {kvt::bench::besideThisProgram("kvtconfig"), "--prefix",
                                    prefixDir().string()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

void setWineEnvironment() {
    ::setenv("WINEPREFIX", prefixDir().c_str(), 1);
    ::setenv("WINEDEBUG", "-all", 1);
}

void Baseline_CliWineRegQueryAll(benchmark::State& state) {
    setWineEnvironment();
    kvt::bench::timeProcesses(state, {"wine", "reg", "query", kAliasesKey, "/s", "/reg:32"},
                              stopServer);
    stopServer();
}

void CliProcess_AliasListAll(benchmark::State& state) {
    stopServer();
    kvt::bench::timeProcesses(state, kvtconfig({"alias", "list", "--global"}));
}

void Baseline_CliWineRegAdd(benchmark::State& state) {
    setWineEnvironment();
    kvt::bench::timeProcesses(state,
                              {"wine", "reg", "add", std::string(kAliasesKey) + "\\Alias 00007",
                               "/v", "Path", "/d", "C:\\Data\\wine.mdb", "/f", "/reg:32"},
                              stopServer);
    stopServer();
}

// Each process changes the value: it is set to another one before, untimed.
void CliProcess_AliasSetOneValue(benchmark::State& state) {
    stopServer();
    const std::string reset = "'" + kvt::bench::besideThisProgram("kvtconfig") + "' --prefix '" +
                              prefixDir().string() +
                              "' alias set 'Alias 00007' --global 'Path=C:\\Data\\other.mdb'"
                              " >/dev/null";
    kvt::bench::timeProcesses(
        state, kvtconfig({"alias", "set", "Alias 00007", "--global", "Path=C:\\Data\\kvt.mdb"}),
        [&] { std::system(reset.c_str()); });
}

// Beside the physical cost, in the same loop. No server runs: these go to the file.
std::string systemReg() {
    return (prefixDir() / "system.reg").string();
}

void CliProcess_Version(benchmark::State& state) {
    stopServer();
    kvt::bench::timeProcessPairs(state, kvtconfig({"--version"}), {"/bin/true"});
}

void CliProcess_Help(benchmark::State& state) {
    stopServer();
    kvt::bench::timeProcessPairs(state, kvtconfig({"--help"}), {"/bin/true"});
}

void CliProcess_ListGlobal(benchmark::State& state) {
    stopServer();
    kvt::bench::timeProcessPairs(state, kvtconfig({"alias", "list", "--global"}),
                                 {"wc", "-l", systemReg()});
}

void CliProcess_ListJson(benchmark::State& state) {
    stopServer();
    kvt::bench::timeProcessPairs(state, kvtconfig({"alias", "list", "--json"}),
                                 {"wc", "-l", systemReg()});
}

void CliProcess_ShowOne(benchmark::State& state) {
    stopServer();
    kvt::bench::timeProcessPairs(state, kvtconfig({"alias", "show", aliasName(5000), "--global"}),
                                 {"wc", "-l", systemReg()});
}

// Each process changes the value (two values of one length, in turn), so the file keeps its
// size; the baseline reads the file and writes the same bytes through a temporary file,
// flushed and renamed over it.
void CliProcess_SetOne(benchmark::State& state) {
    stopServer();
    kvt::bench::timeProcessPairs(
        state, kvtconfig({"alias", "set", "Bench", "--global", "Path=C:\\Data\\bench-a.mdb"}),
        {kvt::bench::besideThisProgram("kvt_write_baseline"), systemReg()},
        kvtconfig({"alias", "set", "Bench", "--global", "Path=C:\\Data\\bench-b.mdb"}));
}

using kvt::bench::GoalOn;
const kvt::bench::Comparison versionGoal("CliProcess_Version", "/bin/true", 0, GoalOn::CpuAndWall,
                                         true);
const kvt::bench::Comparison helpGoal("CliProcess_Help", "/bin/true", 0, GoalOn::CpuAndWall, true);
const kvt::bench::Comparison listGlobalGoal("CliProcess_ListGlobal", "wc -l system.reg", 3,
                                            GoalOn::CpuAndWall, true);
const kvt::bench::Comparison listJsonGoal("CliProcess_ListJson", "wc -l system.reg", 4,
                                          GoalOn::CpuAndWall, true);
const kvt::bench::Comparison showGoal("CliProcess_ShowOne", "wc -l system.reg", 2,
                                      GoalOn::CpuAndWall, true);
const kvt::bench::Comparison setOneGoal("CliProcess_SetOne", "write, fsync, rename", 1.5,
                                        GoalOn::CpuAndWall, true);

const kvt::bench::Comparison listGoal("CliProcess_AliasListAll", "Baseline_CliWineRegQueryAll",
                                      0.01, kvt::bench::GoalOn::Wall);
const kvt::bench::Comparison setGoal("CliProcess_AliasSetOneValue", "Baseline_CliWineRegAdd", 0.1,
                                     kvt::bench::GoalOn::Wall);

} // namespace

BENCHMARK(Baseline_CliWineRegQueryAll)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(CliProcess_AliasListAll)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(Baseline_CliWineRegAdd)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(CliProcess_AliasSetOneValue)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
// Seven pairs a process: with the runner's five processes, each figure is the median of 35.
BENCHMARK(CliProcess_Version)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(CliProcess_Help)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(CliProcess_ListGlobal)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(CliProcess_ListJson)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(CliProcess_ShowOne)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(CliProcess_SetOne)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);
