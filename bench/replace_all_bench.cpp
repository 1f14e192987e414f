// ReplaceAll on a 64 MB text, beside one memchr / memmem pass over the same text, and
// beside a plain copy of it (ReplaceAll must produce a new text: on machines where fresh
// pages are costly the copy dominates).
#include "tools/kvt_tools.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <string>

namespace {

// Built on the first call and shared by all the benchmarks here, which only read it.
const std::string& text() {
    static const std::string t = [] {
        std::string s;
        s.reserve(64u << 20);
        const std::string chunk = "uses DB, DBTables; // IDAPI32.DLL\r\nSoftware\\Borland\\x ";
        // Only whole chunks are added, so the text never outgrows the reserved space. A chunk has
        // 54 bytes, with one IDAPI32.DLL and one semicolon, so 1,242,756 of them fit and either
        // search finds that many hits.
        while (s.size() + chunk.size() <= (64u << 20)) {
            s += chunk;
        }
        return s;
    }();
    return t;
}

void Baseline_ReplaceAllMemmem(benchmark::State& state) {
    // Fetched before the loop, so that building the text is not timed.
    const std::string& t = text();
    for (auto _ : state) {
        size_t hits = 0;
        const char* p = t.data();
        const char* end = t.data() + t.size();
        while (const void* hit = memmem(p, static_cast<size_t>(end - p), "IDAPI32.DLL", 11)) {
            ++hits;
            // Continues after the whole 11-byte match, so matches never overlap; once too few
            // bytes are left, memmem returns null and the pass ends.
            p = static_cast<const char*>(hit) + 11;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void Baseline_ReplaceAllMemchr(benchmark::State& state) {
    const std::string& t = text();
    for (auto _ : state) {
        size_t hits = 0;
        const char* p = t.data();
        const char* end = t.data() + t.size();
        while (const void* hit = std::memchr(p, ';', static_cast<size_t>(end - p))) {
            ++hits;
            p = static_cast<const char*>(hit) + 1;
        }
        // Using the count keeps the compiler from dropping the search as dead code.
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void ReplaceAll_EqualLength(benchmark::State& state) {
    for (auto _ : state) {
        // Both names have 11 characters, so the result is as long as the input and no text after a
        // match shifts.
        benchmark::DoNotOptimize(kvt::ReplaceAll(text(), "IDAPI32.DLL", "KVT3235.DLL"));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}

void ReplaceAll_OneChar(benchmark::State& state) {
    for (auto _ : state) {
        // The one-character case, with the same search as the memchr baseline.
        benchmark::DoNotOptimize(kvt::ReplaceAll(text(), ";", ","));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}

void ReplaceAll_UnequalLength(benchmark::State& state) {
    for (auto _ : state) {
        // The new name has 9 characters against 11, so each hit moves the rest of the text two
        // bytes further forward.
        benchmark::DoNotOptimize(kvt::ReplaceAll(text(), "IDAPI32.DLL", "KVT32.DLL"));
    }
    // Counts the bytes read, not the shorter result, so that the rate compares with the other
    // benchmarks.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}

void Baseline_ReplaceAllCopy(benchmark::State& state) {
    for (auto _ : state) {
        // A new string in each iteration makes the cost of allocating and filling its memory part
        // of the figure.
        std::string copy(text());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}

} // namespace

BENCHMARK(Baseline_ReplaceAllMemmem)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_ReplaceAllMemchr)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_ReplaceAllCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(ReplaceAll_EqualLength)->Unit(benchmark::kMillisecond);
BENCHMARK(ReplaceAll_UnequalLength)->Unit(benchmark::kMillisecond);
BENCHMARK(ReplaceAll_OneChar)->Unit(benchmark::kMillisecond);
