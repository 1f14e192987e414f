// The alias window with 10 000 aliases, from creation to its first paint, beside an empty Qt
// window created and painted in the same run; and the same as whole processes (start, registry
// read, window, first paint) beside a process that shows a bare list of the same rows.
#include "bench/harness.h"
#include "bench/process_time.h"
#include "config/config_form.h"
#include "platform/prefix.h"
#include "platform/registry/registry.h"

#include <QApplication>
#include <QPixmap>
#include <QTreeWidget>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct AliasPrefix {
    fs::path base;
    AliasPrefix() {
        char name[] = "/tmp/kvt-bench-win-XXXXXX";
        base = ::mkdtemp(name);
        kvt::setCurrentPrefix(kvt::WinePrefix::open(base / "prefix"));
        std::string text =
            "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n"
            "#arch=win64\n";
        char line[400];
        for (int i = 0; i < 10000; ++i) {
            std::snprintf(line, sizeof line,
                          "\n[Software\\\\Wow6432Node\\\\Vorn\\\\TrevantLinks\\\\Configuration\\\\"
                          "Aliases\\\\Alias %05d] 1797377441\n#time=1dd8cec4cc19c0c\n"
                          "\"Path\"=\"C:\\\\Data\\\\db%05d.mdb\"\n",
                          i, i);
            text += line;
        }
        std::ofstream(base / "prefix" / "system.reg", std::ios::binary | std::ios::trunc) << text;
    }
    ~AliasPrefix() {
        kvt::setCurrentPrefix(nullptr);
        fs::remove_all(base);
    }
};

void Baseline_WindowEmptyQtWindow(benchmark::State& state) {
    for (auto _ : state) {
        QWidget window;
        window.resize(688, 460);
        window.show();
        benchmark::DoNotOptimize(window.grab());
    }
}

// What any Qt list of the same rows costs: 10 000 two-column rows, shown and painted.
void Baseline_WindowQtListOfTenThousandRows(benchmark::State& state) {
    for (auto _ : state) {
        QTreeWidget list;
        list.setColumnCount(2);
        QList<QTreeWidgetItem*> rows;
        for (int i = 0; i < 10000; ++i) {
            rows.append(new QTreeWidgetItem({QString("Alias %1").arg(i, 5, 10, QChar('0')),
                                             QString("C:\\Data\\db%1.mdb").arg(i)}));
        }
        list.addTopLevelItems(rows);
        list.resize(688, 460);
        list.show();
        benchmark::DoNotOptimize(list.grab());
    }
}

void Window_ConfigWithTenThousandAliases(benchmark::State& state) {
    static AliasPrefix prefix;
    for (auto _ : state) {
        kvt::TFormConfig form;
        form.show();
        benchmark::DoNotOptimize(form.grab());
    }
}

// ---- Whole processes ----------------------------------------------------------------------

constexpr int kRows = 10000;

// A prefix whose system.reg holds the aliases, in Wine's order and format.
fs::path windowPrefix() {
    return kvt::bench::inputDir() / "window-prefix-10k";
}

void prepareWindowPrefix() {
    const fs::path file = windowPrefix() / "system.reg";
    if (fs::exists(file)) {
        return;
    }
    fs::create_directories(windowPrefix());
    std::string text = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n"
                       "#arch=win64\n";
    char line[400];
    for (int i = 0; i < kRows; ++i) {
        std::snprintf(line, sizeof line,
                      "\n[Software\\\\Wow6432Node\\\\Vorn\\\\TrevantLinks\\\\Configuration\\\\"
                      "Aliases\\\\Alias %06d] 1797377441\n#time=1dd8cec4cc19c0c\n"
                      "\"Exclusive\"=\"True\"\n\"Path\"=\"C:\\\\Data\\\\db%06d.mdb\"\n"
                      "\"Prefetch Threshold\"=\"20\"\n\"User Name\"=\"admin\"\n",
                      i, i);
        text += line;
    }
    const fs::path temp = file.string() + ".new";
    std::ofstream(temp, std::ios::binary | std::ios::trunc) << text;
    fs::rename(temp, file);
}

const kvt::bench::Preparer windowPreparer(prepareWindowPrefix);

// The command line of kvt_first_paint (beside this program) with `args`.
std::vector<std::string> firstPaint(std::vector<std::string> args) {
    args.insert(args.begin(), kvt::bench::besideThisProgram("kvt_first_paint"));
    return args;
}

// What any Qt program showing the same rows costs: start, fill a bare list, paint it.
void Baseline_FirstPaintProcessBareList(benchmark::State& state) {
    kvt::bench::timeProcesses(state, firstPaint({"--tree", std::to_string(kRows)}));
}

// The alias window's process: start, read the registry, list the aliases, paint.
void FirstPaintProcess_AliasWindow(benchmark::State& state) {
    kvt::bench::timeProcesses(state, firstPaint({"--aliases", windowPrefix().string()}));
}

const kvt::bench::Comparison processGoal("FirstPaintProcess_AliasWindow",
                                         "Baseline_FirstPaintProcessBareList", 1.5);

} // namespace

BENCHMARK(Baseline_FirstPaintProcessBareList)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(FirstPaintProcess_AliasWindow)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(Baseline_WindowEmptyQtWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_WindowQtListOfTenThousandRows)->Unit(benchmark::kMillisecond);
BENCHMARK(Window_ConfigWithTenThousandAliases)->Unit(benchmark::kMillisecond);
