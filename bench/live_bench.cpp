// Working while a Wine program runs: an Apply of a new alias beside one "wine reg add" of one
// value, and the alias window's opening beside one "wine reg export" of the engine's
// configuration key; and the command line as whole processes beside Wine's reg tool doing the
// same: setting, renaming and deleting an alias beside one "wine reg add", importing 10 000
// aliases beside one "wine reg import" of the same file, listing them beside "wine reg query
// /s"; and the setup of Delphi 3 beside its direct run and one "wine reg add". Each benchmark first
// starts a Wine program in a prepared prefix (untimed), so every figure is taken with a warm
// server, as a user has it. WINE, when set, is the Wine used.
#include "bench/harness.h"
#include "bench/process_time.h"
#include "config/alias_store.h"
#include "config/config_form.h"
#include "platform/prefix.h"
#include "setup/environment_profile.h"
#include "tests/support/setup_fixture.h"

#include <QPixmap>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const char* const kAliasesKey =
    "HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Vorn\\TrevantLinks\\Configuration\\Aliases";
const char* const kConfigKey = "HKLM\\Software\\Vorn\\TrevantLinks\\Configuration";

fs::path prefixDir() {
    return kvt::bench::inputDir() / "live-prefix";
}

std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::string wineProgram() {
    const char* wine = std::getenv("WINE");
    return wine && *wine ? wine : "wine";
}

// Runs a shell command with the prefix's Wine environment, as a user's shell would; "wine"
// and "wineserver" in it are WINE and WINESERVER when set.
int inPrefix(const std::string& command, const fs::path& prefix = prefixDir()) {
    const std::string full =
        "unset DISPLAY; export WINEPREFIX=" + shellQuote(prefix.string()) +
        " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='; "
        "kvt_wine=${WINE:-$(command -v wine)}; kvt_wineserver=${WINESERVER:-$(command -v "
        "wineserver)}; wine() { \"$kvt_wine\" \"$@\"; }; "
        "wineserver() { \"$kvt_wineserver\" \"$@\"; }; " +
        command + " >/dev/null 2>&1";
    return std::system(full.c_str());
}

// The engine's settings of an alias with every value set: what an Apply of a new alias writes.
kvt::AliasSettings everySetting() {
    kvt::AliasSettings s;
    s.Path = "C:\\Data\\Bench";
    s.Exclusive = s.ReadOnly = s.LockEdits = s.SeparateWorkspace = s.UseDefaults = true;
    s.UseConstraints = s.UseAllowZeroLength = s.RenamePrimary = s.ShowGUIDs = true;
    s.DisableRefresh = s.DisableSeeChanges = s.ReportIndexesCaseSensitive = true;
    s.SystemDb = "C:\\Data\\system.mdw";
    s.UserName = "admin";
    s.Connect = "MS Access;PWD=";
    s.PrefetchThreshold = "50";
    s.PrefetchResetEvery = "100";
    return s;
}

// A booted prefix holding 100 aliases, made once and kept.
void preparePrefix() {
    if (fs::exists(prefixDir() / "system.reg")) {
        return;
    }
    if (inPrefix("wine wineboot -i") != 0 || inPrefix("wineserver -w") != 0) {
        throw std::runtime_error("wineboot could not make the benchmark's prefix");
    }
    kvt::setCurrentPrefix(kvt::WinePrefix::open(prefixDir()));
    kvt::AliasStore store;
    store.ListAliases(kvt::HKEY_LOCAL_MACHINE);
    for (int i = 0; i < 100; ++i) {
        store.WriteAlias("Alias " + std::to_string(i), everySetting());
    }
    kvt::setCurrentPrefix(nullptr);
}

constexpr int kBulkAliases = 10000;
const char* const kUserAliasesKey =
    "HKEY_CURRENT_USER\\Software\\Vorn\\TrevantLinks\\Configuration\\Aliases";

fs::path bulkFile() {
    return kvt::bench::inputDir() / "live-bulk-10000.reg";
}

// 10 000 aliases of the user as one .reg file, as "wine reg export" writes it.
void prepareBulkFile() {
    if (fs::exists(bulkFile())) {
        return;
    }
    std::string text = "Windows Registry Editor Version 5.00\r\n";
    for (int i = 0; i < kBulkAliases; ++i) {
        text += "\r\n[" + std::string(kUserAliasesKey) + "\\Bulk " + std::to_string(i) +
                "]\r\n\"Path\"=\"C:\\\\Data\\\\bulk" + std::to_string(i) +
                ".mdb\"\r\n\"Exclusive\"=\"True\"\r\n";
    }
    std::string utf16 = "\xFF\xFE";
    for (char c : text) { // ASCII only
        utf16 += c;
        utf16 += '\0';
    }
    std::ofstream(bulkFile(), std::ios::binary | std::ios::trunc) << utf16;
}

// Two booted prefixes with the engine and Delphi 3 installed, as the setup tests make them:
// one for the run through Wine, one for the direct run of the baseline.
fs::path setupPrefixDir(bool live) {
    return kvt::bench::inputDir() / (live ? "live-setup-prefix" : "direct-setup-prefix");
}

void prepareSetupPrefixes() {
    const fs::path live = setupPrefixDir(true);
    const fs::path direct = setupPrefixDir(false);
    if (fs::exists(live / "kvt-bench-ready") && fs::exists(direct / "kvt-bench-ready")) {
        return;
    }
    fs::remove_all(live);
    fs::remove_all(direct);
    if (inPrefix("wine wineboot -i", live) != 0 || inPrefix("wineserver -w", live) != 0) {
        throw std::runtime_error("wineboot could not make the setup benchmark's prefix");
    }
    {
        kvt::test::TempPrefix scratch; // the fixture's; it installs into the current prefix
        kvt::setCurrentPrefix(kvt::WinePrefix::open(live));
        kvt::test::SetupFixture fixture(scratch);
        fixture.installEngine();
        fixture.installCompiler(kvt::Environment::Delphi3);
        fixture.writeWindowsFile(kvt::test::kEngineRoot + "\\Lib\\Delphi3\\VCLDB30.dpl",
                                 "the engine's package");
        kvt::setCurrentPrefix(nullptr);
    }
    fs::copy(live, direct, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    std::ofstream(live / "kvt-bench-ready");
    std::ofstream(direct / "kvt-bench-ready");
}

void prepareAll() {
    preparePrefix();
    prepareBulkFile();
    prepareSetupPrefixes();
}

const kvt::bench::Preparer preparer(prepareAll);

// A Wine program open in the prefix for the life of the benchmark, its server warm.
class RunningWineProgram {
  public:
    explicit RunningWineProgram(fs::path prefix = prefixDir()) : FPrefix(std::move(prefix)) {
        // It says "up" into a file of the prefix once it runs: only this prefix's program
        // counts, whatever else runs on the machine.
        const fs::path mark = FPrefix / "kvt-program-started";
        fs::remove(mark);
        FPipe = ::popen(("unset DISPLAY; export WINEPREFIX=" + shellQuote(FPrefix.string()) +
                         " WINEDEBUG=-all; \"${WINE:-wine}\" cmd /c 'echo up&pause' >" +
                         shellQuote(mark.string()) + " 2>/dev/null")
                            .c_str(),
                        "w");
        kvt::setCurrentPrefix(kvt::WinePrefix::open(FPrefix));
        for (int i = 0;
             i < 1200 && inPrefix("grep -q up " + shellQuote(mark.string()), FPrefix) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Wine's reg, warm
        inPrefix("wine reg query " + shellQuote(kConfigKey) + " /reg:32", FPrefix);
    }
    ~RunningWineProgram() {
        ::pclose(FPipe);
        inPrefix("wineserver -k", FPrefix);
        inPrefix("wineserver -w", FPrefix);
        kvt::setCurrentPrefix(nullptr);
    }

  private:
    fs::path FPrefix;
    FILE* FPipe;
};

std::string uniqueName(const char* stem) {
    return std::string(stem) + " " + std::to_string(::getpid());
}

void Baseline_LiveWineRegAdd(benchmark::State& state) {
    RunningWineProgram program;
    for (auto _ : state) {
        if (inPrefix("wine reg add " + shellQuote(std::string(kAliasesKey) + "\\Alias 7") +
                     " /v Path /d 'C:\\Data\\wine.mdb' /f") != 0) {
            state.SkipWithError("wine reg add failed");
        }
    }
}

// The window has listed the aliases when the user applies: the helper is running.
void Live_ApplyNewAlias(benchmark::State& state) {
    RunningWineProgram program;
    kvt::AliasStore store;
    store.ListAliases(kvt::HKEY_LOCAL_MACHINE);
    for (auto _ : state) {
        if (!store.WriteAlias(uniqueName("Applied"), everySetting())) {
            state.SkipWithError("the Apply did not write");
        }
    }
}

void Baseline_LiveWineRegExport(benchmark::State& state) {
    RunningWineProgram program;
    const fs::path file = fs::temp_directory_path() / (uniqueName("kvt-bench") + ".reg");
    for (auto _ : state) {
        if (inPrefix("wine reg export " + shellQuote(kConfigKey) + " " + shellQuote(file.string()) +
                     " /reg:32 /y") != 0) {
            state.SkipWithError("wine reg export failed");
        }
    }
    fs::remove(file);
}

void Live_OpenAliasWindow(benchmark::State& state) {
    RunningWineProgram program;
    for (auto _ : state) {
        kvt::TFormConfig form;
        form.show();
        benchmark::DoNotOptimize(form.grab());
    }
}

std::vector<std::string> kvtconfig(std::vector<std::string> args) {
    std::vector<std::string> all = {kvt::bench::besideThisProgram("kvtconfig"), "--prefix",
                                    prefixDir().string()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// Runs kvtconfig untimed (to put things back between timed processes).
void untimedKvtconfig(const std::string& args) {
    std::system(("'" + kvt::bench::besideThisProgram("kvtconfig") + "' --prefix " +
                 shellQuote(prefixDir().string()) + " " + args + " >/dev/null 2>&1")
                    .c_str());
}

void setWineEnvironment() {
    ::setenv("WINEPREFIX", prefixDir().c_str(), 1);
    ::setenv("WINEDEBUG", "-all", 1);
}

void Baseline_LiveProcessWineRegAdd(benchmark::State& state) {
    RunningWineProgram program;
    setWineEnvironment();
    kvt::bench::timeProcesses(state, {wineProgram(), "reg", "add",
                                      std::string(kUserAliasesKey) + "\\Alias 7", "/v", "Path",
                                      "/d", "C:\\Data\\wine.mdb", "/f"});
}

void LiveProcess_AliasSet(benchmark::State& state) {
    RunningWineProgram program;
    untimedKvtconfig("alias set 'Alias 7' --user 'Path=C:\\Data\\first.mdb'");
    kvt::bench::timeProcesses(
        state, kvtconfig({"alias", "set", "Alias 7", "--user", "Path=C:\\Data\\kvt.mdb"}),
        [] { untimedKvtconfig("alias set 'Alias 7' --user 'Path=C:\\Data\\other.mdb'"); });
}

void LiveProcess_AliasRename(benchmark::State& state) {
    RunningWineProgram program;
    untimedKvtconfig("alias delete 'Alias 8 renamed' --user --missing-ok");
    untimedKvtconfig("alias set 'Alias 8' --user 'Path=C:\\Data\\eight.mdb'");
    kvt::bench::timeProcesses(
        state, kvtconfig({"alias", "rename", "Alias 8", "Alias 8 renamed", "--user"}),
        [] { untimedKvtconfig("alias rename 'Alias 8 renamed' 'Alias 8' --user"); });
}

void LiveProcess_AliasDelete(benchmark::State& state) {
    RunningWineProgram program;
    kvt::bench::timeProcesses(state, kvtconfig({"alias", "delete", "Scratch", "--user"}), [] {
        untimedKvtconfig("alias set Scratch --user 'Path=C:\\Data\\scratch.mdb'");
    });
}

// Both imports begin from no aliases of the user, so that each writes all 10 000.
void untimedDeleteUserAliases() {
    inPrefix("wine reg delete " + shellQuote(kUserAliasesKey) + " /f");
}

void Baseline_LiveProcessWineRegImport10000(benchmark::State& state) {
    RunningWineProgram program;
    setWineEnvironment();
    // Wine reads the file through its own drive mapping: a copy in the prefix's C: drive.
    const fs::path copy = prefixDir() / "drive_c" / "bulk.reg";
    fs::copy_file(bulkFile(), copy, fs::copy_options::overwrite_existing);
    kvt::bench::timeProcesses(state, {wineProgram(), "reg", "import", "C:\\bulk.reg"},
                              untimedDeleteUserAliases);
    fs::remove(copy);
}

void LiveProcess_AliasImport10000(benchmark::State& state) {
    RunningWineProgram program;
    kvt::bench::timeProcesses(state, kvtconfig({"alias", "import", bulkFile().string()}),
                              untimedDeleteUserAliases);
}

void Baseline_LiveProcessWineRegQueryAll(benchmark::State& state) {
    RunningWineProgram program;
    setWineEnvironment();
    kvt::bench::timeProcesses(state, {wineProgram(), "reg", "query", kUserAliasesKey, "/s"});
}

void LiveProcess_AliasList10000(benchmark::State& state) {
    RunningWineProgram program;
    kvt::bench::timeProcesses(state, kvtconfig({"alias", "list", "--user"}));
}

std::vector<std::string> setupRun(bool live) {
    return {kvt::bench::besideThisProgram("kvtconfig"),
            "--prefix",
            setupPrefixDir(live).string(),
            "setup",
            "--env",
            "Delphi 3",
            "--install",
            "--generate",
            "C:\\Patched",
            "--tools",
            "--yes"};
}

void untimedSetupUndo(bool live) {
    std::system(("'" + kvt::bench::besideThisProgram("kvtconfig") + "' --prefix " +
                 shellQuote(setupPrefixDir(live).string()) + " setup --undo >/dev/null 2>&1")
                    .c_str());
}

// The direct run of the setup (no server runs for its prefix), then one "wine reg add" to
// the prefix whose server a program holds: what the run through Wine may cost at most, twice.
void Baseline_LiveProcessSetupDirectAndRegAdd(benchmark::State& state) {
    RunningWineProgram program(setupPrefixDir(true));
    std::string direct;
    for (const auto& arg : setupRun(false)) {
        direct += shellQuote(arg) + " ";
    }
    const std::string regAdd = "WINEPREFIX=" + shellQuote(setupPrefixDir(true).string()) +
                               " WINEDEBUG=-all " + shellQuote(wineProgram()) + " reg add " +
                               shellQuote(std::string(kUserAliasesKey)) + " /v Bench /d x /f";
    kvt::bench::timeProcesses(state, {"/bin/sh", "-c", direct + "&& " + regAdd},
                              [] { untimedSetupUndo(false); });
}

void LiveProcess_SetupDelphi3(benchmark::State& state) {
    RunningWineProgram program(setupPrefixDir(true));
    kvt::bench::timeProcesses(state, setupRun(true), [] { untimedSetupUndo(true); });
}

const kvt::bench::Comparison setGoal("LiveProcess_AliasSet", "Baseline_LiveProcessWineRegAdd", 1.2,
                                     kvt::bench::GoalOn::Wall);
const kvt::bench::Comparison renameGoal("LiveProcess_AliasRename", "Baseline_LiveProcessWineRegAdd",
                                        1.2, kvt::bench::GoalOn::Wall);
const kvt::bench::Comparison deleteGoal("LiveProcess_AliasDelete", "Baseline_LiveProcessWineRegAdd",
                                        1.2, kvt::bench::GoalOn::Wall);
const kvt::bench::Comparison importGoal("LiveProcess_AliasImport10000",
                                        "Baseline_LiveProcessWineRegImport10000", 1.5,
                                        kvt::bench::GoalOn::Wall);
const kvt::bench::Comparison listGoal("LiveProcess_AliasList10000",
                                      "Baseline_LiveProcessWineRegQueryAll", 0.2,
                                      kvt::bench::GoalOn::Wall);
const kvt::bench::Comparison applyGoal("Live_ApplyNewAlias", "Baseline_LiveWineRegAdd", 1.0,
                                       kvt::bench::GoalOn::Wall);
const kvt::bench::Comparison setupGoal("LiveProcess_SetupDelphi3",
                                       "Baseline_LiveProcessSetupDirectAndRegAdd", 2.0,
                                       kvt::bench::GoalOn::Wall);
const kvt::bench::Comparison openGoal("Live_OpenAliasWindow", "Baseline_LiveWineRegExport", 1.3,
                                      kvt::bench::GoalOn::Wall);

} // namespace

BENCHMARK(Baseline_LiveWineRegAdd)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Live_ApplyNewAlias)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Baseline_LiveWineRegExport)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Live_OpenAliasWindow)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Baseline_LiveProcessWineRegAdd)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(LiveProcess_AliasSet)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(LiveProcess_AliasRename)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(LiveProcess_AliasDelete)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
// The import first: the listing and its baseline read the 10 000 aliases it leaves.
BENCHMARK(Baseline_LiveProcessWineRegImport10000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(LiveProcess_AliasImport10000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(Baseline_LiveProcessWineRegQueryAll)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(LiveProcess_AliasList10000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(Baseline_LiveProcessSetupDirectAndRegAdd)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(LiveProcess_SetupDelphi3)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
