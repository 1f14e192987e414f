// The registry files at the size of a real prefix: a 10 MB system.reg made from Wine's fresh
// prefix plus synthetic keys, with 10 000 aliases.
#include "config/alias_store.h"
#include "platform/hive.h"
#include "platform/host_io.h"
#include "platform/prefix.h"
#include "platform/registry.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::string bytes;
    kvt::hostio::readWholeFile(p, bytes);
    return bytes;
}

struct Fixture {
    fs::path base;
    fs::path systemReg;
    size_t bytes = 0;

    Fixture() {
        char name[] = "/tmp/kvt-bench-XXXXXX";
        base = ::mkdtemp(name);
        const fs::path prefix = base / "prefix";
        kvt::setCurrentPrefix(kvt::WinePrefix::open(prefix));
        systemReg = prefix / "system.reg";
        const char* shared = std::getenv("KVT_SHARED_DIR");
        const fs::path fresh =
            fs::path(shared ? shared : KVT_SHARED_DIR) / "fixtures/wine/fresh-win64/system.reg";
        std::string text = slurp(fresh);
        // Appended at the end, then put in Wine's order by rewriting the file below.
        char line[512];
        for (int i = 0; i < 10000; ++i) {
            std::snprintf(line, sizeof line,
                          "\n[Software\\\\Wow6432Node\\\\Vorn\\\\TrevantLinks\\\\Configuration\\\\"
                          "Aliases\\\\Alias %05d] 1797377441\n#time=1dd8cec4cc19c0c\n"
                          "\"Exclusive\"=\"True\"\n\"Path\"=\"C:\\\\Data\\\\db%05d.mdb\"\n"
                          "\"Prefetch Threshold\"=\"20\"\n\"User Name\"=\"admin\"\n",
                          i, i);
            text += line;
        }
        for (int i = 0; text.size() < (10u << 20); ++i) {
            std::snprintf(line, sizeof line,
                          "\n[ZZZFiller\\\\Key %06d] 1797377441\n#time=1dd8cec4cc19c0c\n"
                          "\"Data\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f\n"
                          "\"Name\"=\"filler value number %06d\"\n",
                          i, i);
            text += line;
        }
        // Sorted as Wine writes it.
        auto hive = kvt::Hive::parse(text, systemReg.string(), "win64");
        hive->rewriteAll();
        const std::string sorted = hive->serialize();
        std::ofstream(systemReg, std::ios::binary | std::ios::trunc) << sorted;
        bytes = sorted.size();
    }
    ~Fixture() {
        kvt::setCurrentPrefix(nullptr);
        fs::remove_all(base);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void Baseline_LoadReadAndCountLines(benchmark::State& state) {
    fixture();
    for (auto _ : state) {
        const std::string text = slurp(fixture().systemReg);
        size_t lines = 0;
        for (const char* p = text.data();
             (p = static_cast<const char*>(std::memchr(p, '\n', text.data() + text.size() - p)));
             ++p) {
            ++lines;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.counters["MB"] = static_cast<double>(fixture().bytes) / (1 << 20);
}

void Load_SystemReg(benchmark::State& state) {
    fixture();
    for (auto _ : state) {
        auto hive = kvt::Hive::parse(slurp(fixture().systemReg), "system.reg", "win64");
        benchmark::DoNotOptimize(hive.get());
    }
}

void Baseline_SaveWriteFlushRename(benchmark::State& state) {
    fixture();
    const std::string bytes = slurp(fixture().systemReg);
    for (auto _ : state) {
        fs::path temp;
        const int fd = kvt::hostio::createTempBeside(fixture().systemReg, temp);
        kvt::hostio::writeAll(fd, bytes.data(), bytes.size());
        kvt::hostio::syncFile(fd);
        ::close(fd);
        ::rename(temp.c_str(), fixture().systemReg.c_str());
        kvt::hostio::syncFolder(fixture().systemReg.parent_path());
    }
}

void Save_OneAliasChange(benchmark::State& state) {
    fixture();
    kvt::AliasStore store;
    store.ListAliases(kvt::HKEY_LOCAL_MACHINE);
    kvt::AliasSettings settings;
    int n = 0;
    for (auto _ : state) {
        settings.Path = "C:\\Data\\changed" + std::to_string(n++) + ".mdb";
        store.WriteAlias("Alias 05000", settings);
    }
}

void Baseline_ListHiveLoad(benchmark::State& state) {
    Load_SystemReg(state);
}

void List_TenThousandAliases(benchmark::State& state) {
    fixture();
    kvt::AliasStore store;
    for (auto _ : state) {
        state.PauseTiming();
        kvt::RegistryFiles::current().file(kvt::RegistryRoot::LocalMachine).reload();
        state.ResumeTiming();
        const auto entries = store.ListAliases(kvt::HKEY_LOCAL_MACHINE);
        if (entries.size() != 10000) {
            state.SkipWithError("the aliases were not listed");
        }
    }
}

} // namespace

BENCHMARK(Baseline_LoadReadAndCountLines)->Unit(benchmark::kMillisecond);
BENCHMARK(Load_SystemReg)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_SaveWriteFlushRename)->Unit(benchmark::kMillisecond);
BENCHMARK(Save_OneAliasChange)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_ListHiveLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(List_TenThousandAliases)->Unit(benchmark::kMillisecond);
