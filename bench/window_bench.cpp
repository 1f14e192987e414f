// The alias window with 10 000 aliases, from creation to its first paint, beside an empty Qt
// window created and painted in the same run.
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

} // namespace

BENCHMARK(Baseline_WindowEmptyQtWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_WindowQtListOfTenThousandRows)->Unit(benchmark::kMillisecond);
BENCHMARK(Window_ConfigWithTenThousandAliases)->Unit(benchmark::kMillisecond);
