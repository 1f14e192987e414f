// The registry files at the sizes of real prefixes. Every input is Wine's own system.reg of a
// fresh 64-bit prefix with the engine's aliases added and, for the larger sizes, more of Wine's
// keys (copies of the whole file below Software\Wow6432Node\Vendor NNNN), all in Wine's order
// and format. Each figure is paired with a baseline that does the same work on the same bytes
// without the program's code: reading the file and counting its lines for a load, a load of
// the same file for a listing, writing the loaded bytes, flushing and renaming for a save.
#include "bench/harness.h"
#include "config/alias_store.h"
#include "platform/codepage.h"
#include "platform/host_io.h"
#include "platform/prefix.h"
#include "platform/registry/hive.h"
#include "platform/registry/registry.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kvt::Hive;

struct Input {
    const char* name;
    size_t bytes; // 0: Wine's file and the aliases, nothing more
    int aliases;
};

constexpr Input kMain = {"Main10MB", 10u << 20, 10000};
constexpr Input kInputs[] = {
    kMain,
    {"Aliases1k", 0, 1000},
    {"Aliases10k", 0, 10000}, // Wine's 3.6 MB system.reg of a prefix holding 10 000 aliases
    {"Aliases100k", 0, 100000},
    {"Hive1MB", 1u << 20, 1000},
    {"Hive10MB", 10u << 20, 1000},
    {"Hive100MB", 100u << 20, 1000},
};

const Hive::Path kAliasesKey = {u"Software",     u"Wow6432Node",   u"Vorn",
                                u"TrevantLinks", u"Configuration", u"Aliases"};

std::string slurp(const fs::path& p) {
    std::string bytes;
    kvt::hostio::readWholeFile(p, bytes);
    return bytes;
}

fs::path inputPath(const Input& in) {
    return kvt::bench::inputDir() / (std::string("system-") + in.name + "-1.reg");
}

// ---- Making the inputs -------------------------------------------------------------------

// A block's key path as the tree orders keys: components lower-cased, a key before its subkeys.
std::vector<std::u16string> orderOf(std::string_view block) {
    const size_t close = kvt::regtext::findKeyPathEnd(block.substr(0, block.find('\n')), 1);
    const std::u16string path = kvt::regtext::unescapeKeyPath(block.substr(1, close - 1));
    std::vector<std::u16string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == u'\\') {
            if (i > start) {
                parts.push_back(kvt::regtext::lowerName(path.substr(start, i - start)));
            }
            start = i + 1;
        }
    }
    return parts;
}

// The key blocks of a file, each without the blank line after it.
std::vector<std::string_view> keyBlocks(std::string_view file) {
    std::vector<std::string_view> blocks;
    for (size_t at = file.find("\n["); at != std::string_view::npos;) {
        const size_t next = file.find("\n[", at + 1);
        std::string_view block =
            file.substr(at + 1, (next == file.npos ? file.size() : next) - at - 1);
        while (!block.empty() && block.back() == '\n') {
            block.remove_suffix(1);
        }
        blocks.push_back(block);
        at = next;
    }
    return blocks;
}

std::string makeInput(const Input& in) {
    const std::string fresh = slurp(fs::path(KVT_TEST_DATA_DIR) / "wine/fresh-win64/system.reg");
    const std::string header = fresh.substr(0, fresh.find("\n[") + 1);
    const std::vector<std::string_view> wine = keyBlocks(fresh);

    // The aliases as the program writes them and Wine saves them (values sorted by name).
    std::vector<std::string> aliases;
    size_t aliasBytes = 0;
    char text[512];
    for (int i = 0; i < in.aliases; ++i) {
        std::snprintf(text, sizeof text,
                      "[Software\\\\Wow6432Node\\\\Vorn\\\\TrevantLinks\\\\Configuration\\\\"
                      "Aliases\\\\Alias %06d] 1797377441\n#time=1dd8cec4cc19c0c\n"
                      "\"Exclusive\"=\"True\"\n\"Path\"=\"C:\\\\Data\\\\db%06d.mdb\"\n"
                      "\"Prefetch Threshold\"=\"20\"\n\"User Name\"=\"admin\"",
                      i, i);
        aliases.emplace_back(text);
        aliasBytes += aliases.back().size() + 2;
    }

    // Wine's keys, cut short for a small input or with copies added for a large one.
    std::vector<std::string_view> kept;
    size_t total = header.size() + aliasBytes;
    for (const auto& block : wine) {
        if (in.bytes && total + block.size() + 2 > in.bytes) {
            break;
        }
        kept.push_back(block);
        total += block.size() + 2;
    }
    std::vector<std::string> vendors;
    for (int v = 0; in.bytes && total < in.bytes; ++v) {
        std::snprintf(text, sizeof text, "[Software\\\\Wow6432Node\\\\Vendor %04d\\\\", v);
        for (const auto& block : wine) {
            vendors.push_back(text + std::string(block.substr(1)));
            total += vendors.back().size() + 2;
            if (total >= in.bytes) {
                break;
            }
        }
    }

    // Both runs of new keys go where their first key sorts among Wine's.
    const auto vendorsAt = orderOf("[Software\\\\Wow6432Node\\\\Vendor 0000]");
    const auto aliasesAt = orderOf("[Software\\\\Wow6432Node\\\\Vorn]");
    std::string out = header;
    out.reserve(total);
    auto add = [&](std::string_view block) {
        out += block;
        out += "\n\n";
    };
    bool vendorsDone = vendors.empty();
    bool aliasesDone = aliases.empty();
    auto addRuns = [&](const std::vector<std::u16string>* next) {
        if (!vendorsDone && (!next || vendorsAt < *next)) {
            for (const auto& b : vendors) {
                add(b);
            }
            vendorsDone = true;
        }
        if (!aliasesDone && (!next || aliasesAt < *next)) {
            for (const auto& b : aliases) {
                add(b);
            }
            aliasesDone = true;
        }
    };
    for (const auto& block : kept) {
        const auto order = orderOf(block);
        addRuns(&order);
        add(block);
    }
    addRuns(nullptr);
    out.pop_back(); // Wine ends the file with the last line of the last key

    auto hive = Hive::parse(out, in.name, "win64");
    const Hive::Key* key = hive->find(kAliasesKey);
    if (!hive->stats().lazy || !key || hive->subkeyValues(key, u"Path").size() != aliases.size()) {
        throw std::runtime_error(std::string("the input ") + in.name + " is not as Wine writes it");
    }
    return out;
}

void prepareInputs() {
    for (const Input& in : kInputs) {
        const fs::path path = inputPath(in);
        if (fs::exists(path)) {
            continue;
        }
        const std::string bytes = makeInput(in);
        const fs::path temp = path.string() + ".new";
        std::ofstream(temp, std::ios::binary | std::ios::trunc) << bytes;
        fs::rename(temp, path);
    }
}

const kvt::bench::Preparer preparer(prepareInputs);

// A prefix of its own whose system.reg is the input: a link to it when only read, a copy when
// written.
class BenchPrefix {
  public:
    BenchPrefix(const Input& in, bool writable) {
        char name[] = "/tmp/kvt-bench-prefix-XXXXXX";
        FBase = ::mkdtemp(name);
        fs::create_directories(FBase / "prefix");
        systemReg = FBase / "prefix" / "system.reg";
        if (writable) {
            fs::copy_file(inputPath(in), systemReg);
            ::sync(); // nothing of the copy left to write back while the benchmark runs
        } else {
            fs::create_symlink(inputPath(in), systemReg);
        }
        kvt::setCurrentPrefix(kvt::WinePrefix::open(FBase / "prefix"));
    }
    ~BenchPrefix() {
        kvt::setCurrentPrefix(nullptr);
        std::error_code ec;
        fs::remove_all(FBase, ec);
    }
    BenchPrefix(const BenchPrefix&) = delete;
    BenchPrefix& operator=(const BenchPrefix&) = delete;

    fs::path systemReg;

  private:
    fs::path FBase;
};

// ---- Loading ----------------------------------------------------------------------------

void Baseline_Load(benchmark::State& state, const Input& in) {
    const fs::path file = inputPath(in);
    for (auto _ : state) {
        const std::string text = slurp(file);
        size_t lines = 0;
        for (const char* p = text.data();
             (p = static_cast<const char*>(std::memchr(p, '\n', text.data() + text.size() - p)));
             ++p) {
            ++lines;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.counters["input_bytes"] = static_cast<double>(fs::file_size(file));
}

void Load(benchmark::State& state, const Input& in) {
    const fs::path file = inputPath(in);
    for (auto _ : state) {
        auto hive = Hive::parse(slurp(file), file.string(), "win64");
        benchmark::DoNotOptimize(hive.get());
    }
    state.counters["input_bytes"] = static_cast<double>(fs::file_size(file));
}

// ---- Listing the aliases of a file just loaded --------------------------------------------
// Once, right after the load, in a process of its own, as a command or the window's opening
// does it; the baseline is a load alone, in the same state.

// All of them at once, as doctor, apply and export take them.
void List_Store(benchmark::State& state, const Input& in) {
    BenchPrefix prefix(in, false);
    kvt::AliasStore store;
    kvt::RegistryFiles::current().file(kvt::RegistryRoot::LocalMachine).hive(); // the load
    for (auto _ : state) {
        const auto entries = store.ListAliases(kvt::HKEY_LOCAL_MACHINE);
        if (entries.size() != static_cast<size_t>(in.aliases)) {
            state.SkipWithError("the aliases were not listed");
            break;
        }
    }
    // The peak is that of opening the prefix, loading the file and listing: a process that
    // lists its aliases, over the same process before.
    state.counters["input_bytes"] = static_cast<double>(fs::file_size(prefix.systemReg));
}

// The same aliases handed one at a time, as the window and `alias list` take them: no list of
// them all is made.
void List_Each(benchmark::State& state, const Input& in) {
    BenchPrefix prefix(in, false);
    kvt::AliasStore store;
    kvt::RegistryFiles::current().file(kvt::RegistryRoot::LocalMachine).hive(); // the load
    for (auto _ : state) {
        size_t n = 0;
        size_t bytes = 0;
        store.ForEachAlias(kvt::HKEY_LOCAL_MACHINE, [&](const kvt::AliasEntry& e) {
            ++n;
            bytes += e.Path.size();
        });
        benchmark::DoNotOptimize(bytes);
        if (n != static_cast<size_t>(in.aliases)) {
            state.SkipWithError("the aliases were not listed");
            break;
        }
    }
}

// The same list read straight from the alias keys' lines, with the conversions the store makes.
void List_Lines(benchmark::State& state, const Input& in) {
    const fs::path file = inputPath(in);
    const auto hive = Hive::parse(slurp(file), file.string(), "win64");
    for (auto _ : state) {
        kvt::ListedAliases entries;
        if (const Hive::Key* aliases = hive->find(kAliasesKey)) {
            entries.Expect(hive->subkeyCount(aliases));
            std::u16string units;
            kvt::AliasEntry entry;
            hive->forEachSubkeyValue(
                aliases, u"Path",
                [&](std::u16string_view name, const kvt::regtext::Value* path, bool) {
                    entry.Name = kvt::utf16ToCp1252(name);
                    entry.Path.clear();
                    if (path && path->type == kvt::regtext::REG_SZ) {
                        units.resize(path->data.size() / 2);
                        std::memcpy(units.data(), path->data.data(), units.size() * 2);
                        units.resize(std::min(units.size(), units.find(u'\0')));
                        entry.Path = kvt::utf16ToCp1252(units);
                    }
                    entries.Add(entry);
                });
        }
        if (entries.size() != static_cast<size_t>(in.aliases)) {
            state.SkipWithError("the aliases were not listed");
            break;
        }
    }
}

// ---- Saving one alias's change ------------------------------------------------------------

void Baseline_Save(benchmark::State& state, const Input& in) {
    BenchPrefix prefix(in, true);
    kvt::AliasStore store;
    store.ListAliases(kvt::HKEY_LOCAL_MACHINE); // loaded, as before the save
    const auto hive = kvt::RegistryFiles::current().file(kvt::RegistryRoot::LocalMachine).hive();
    const Hive::Image image = hive->image(); // nothing changed: the loaded bytes themselves
    for (auto _ : state) {
        fs::path temp;
        const int fd = kvt::hostio::createTempBeside(prefix.systemReg, temp);
        for (const auto slice : image.slices()) {
            kvt::hostio::writeAll(fd, slice.data(), slice.size());
        }
        kvt::hostio::syncFile(fd);
        ::close(fd);
        ::rename(temp.c_str(), prefix.systemReg.c_str());
        kvt::hostio::syncFolder(prefix.systemReg.parent_path());
    }
}

void Save(benchmark::State& state, const Input& in) {
    BenchPrefix prefix(in, true);
    kvt::AliasStore store;
    store.ListAliases(kvt::HKEY_LOCAL_MACHINE);
    const std::string alias = "Alias 000500";
    kvt::AliasSettings settings = store.ReadAlias(alias).value_or(kvt::AliasSettings{});
    int n = 0;
    for (auto _ : state) {
        settings.Path = "C:\\Data\\changed" + std::to_string(n++) + ".mdb";
        if (!store.WriteAlias(alias, settings)) {
            state.SkipWithError("the alias was not written");
            break;
        }
    }
}

template <typename F> void add(const std::string& name, F f, const Input& in, int iterations = 0) {
    auto* b =
        benchmark::RegisterBenchmark(name.c_str(), [f, in](benchmark::State& s) { f(s, in); });
    b->Unit(benchmark::kMillisecond);
    if (iterations) {
        b->Iterations(iterations);
    }
}

const bool registered = [] {
    using kvt::bench::Comparison;
    for (const Input& in : kInputs) {
        const std::string n = in.name;
        add("Baseline_Load_" + n, Baseline_Load, in);
        add("Load_" + n, Load, in);
        Comparison("Load_" + n, "Baseline_Load_" + n, n == "Hive100MB" ? 2.0 : 1.5);
    }
    for (const Input& in : kInputs) {
        const std::string n = in.name;
        add("Baseline_LoadOnce_" + n, Baseline_Load, in, 1);
        add("LoadOnce_" + n, Load, in, 1);
        Comparison("LoadOnce_" + n, "Baseline_LoadOnce_" + n, n == "Hive100MB" ? 2.0 : 1.5);
        add("List_Store_" + n, List_Store, in, 1);
        add("List_Lines_" + n, List_Lines, in, 1);
        add("List_Each_" + n, List_Each, in, 1);
        // Wine's own file with 10 000 aliases, and the same aliases among more of Wine's keys.
        const double goal = n == kMain.name || n == "Aliases10k" ? 0.2 : 0;
        Comparison("List_Store_" + n, "LoadOnce_" + n, goal);
        Comparison("List_Lines_" + n, "LoadOnce_" + n, goal);
        Comparison("List_Each_" + n, "LoadOnce_" + n, goal);
    }
    // Every size, and every count of aliases: a save grows with the file, not the aliases.
    for (const Input& in : kInputs) {
        const std::string n = in.name;
        add("Baseline_Save_" + n, Baseline_Save, in);
        add("Save_" + n, Save, in);
        // The goal is for the hives of a size; with few other keys, the fixed cost of a save
        // (the lock, the check for changes behind our back) weighs more.
        Comparison("Save_" + n, "Baseline_Save_" + n, in.bytes ? 1.3 : 0);
    }
    // The only save of a process whose heap is fresh.
    add("Baseline_SaveOnce_Main10MB", Baseline_Save, kMain, 1);
    add("SaveOnce_Main10MB", Save, kMain, 1);
    Comparison("SaveOnce_Main10MB", "Baseline_SaveOnce_Main10MB", 1.3);
    return true;
}();

} // namespace
