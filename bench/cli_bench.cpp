// The command line as scripts use it, as whole processes on a Wine prefix with no Wine server
// running (cold), beside Wine's own reg tool doing the same on the same prefix: listing the
// 10 000 aliases, and setting one value.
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
    return kvt::bench::inputDir() / "cli-prefix";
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
    for (int i = 0; i < kAliases; ++i) {
        s.Path = "C:\\Data\\db" + std::to_string(i) + ".mdb";
        store.WriteAlias("Alias " + std::to_string(i), s);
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
                              {"wine", "reg", "add", std::string(kAliasesKey) + "\\Alias 7", "/v",
                               "Path", "/d", "C:\\Data\\wine.mdb", "/f", "/reg:32"},
                              stopServer);
    stopServer();
}

// Each process changes the value: it is set to another one before, untimed.
void CliProcess_AliasSetOneValue(benchmark::State& state) {
    stopServer();
    const std::string reset = "'" + kvt::bench::besideThisProgram("kvtconfig") + "' --prefix '" +
                              prefixDir().string() +
                              "' alias set 'Alias 7' --global 'Path=C:\\Data\\other.mdb'"
                              " >/dev/null";
    kvt::bench::timeProcesses(
        state, kvtconfig({"alias", "set", "Alias 7", "--global", "Path=C:\\Data\\kvt.mdb"}),
        [&] { std::system(reset.c_str()); });
}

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
