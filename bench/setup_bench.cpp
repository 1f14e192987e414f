// The interface generator on a compiler library of 64 MB of real PE content.
#include "bench/harness.h"
#include "platform/file_api.h"
#include "platform/host_io.h"
#include "platform/prefix.h"
#include "setup/interface_generator.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Stands in for a user during the timed runs: the one question gets the answer false and the other
// callbacks drop their text, so no dialog or log output enters the measurement.
class QuietHost : public kvt::SetupHost {
  public:
    bool ConfirmDlg(const std::string&, const std::string&) override { return false; }
    void ErrorDlg(const std::string&, const std::string&) override {}
    void ShowMessage(const std::string&) override {}
    void LogProgress(const std::string&) override {}
};

// A compiler library of 64 MB of real PE content: Wine's own DLLs one after another, with the
// names the patch looks for here and there (a library refers to a few of them), made once.
constexpr size_t kLibrarySize = 64u << 20;

fs::path libraryInput() {
    return kvt::bench::inputDir() / "pe-library-64MB.lib";
}

// Returns at once when the finished file is there, so a change to the recipe below takes effect
// only after the old file is deleted.
void prepareLibrary() {
    if (fs::exists(libraryInput())) {
        return;
    }
    std::vector<fs::path> dlls;
    for (const char* folder : {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows",
                               "/usr/lib/x86_64-linux-gnu/wine/i386-windows",
                               "/usr/lib/wine/x86_64-windows", "/usr/lib/wine/i386-windows"}) {
        // With an error code, a folder that does not exist gives an empty iteration instead of an
        // exception, so the list can name the layouts of several distributions.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            const std::string ext = e.path().extension().string();
            if (e.is_regular_file() && (ext == ".dll" || ext == ".exe")) {
                dlls.push_back(e.path());
            }
        }
    }
    // Directory order is unspecified; sorting lets the same installed DLLs give the same library
    // bytes.
    std::sort(dlls.begin(), dlls.end());
    std::string bytes;
    bytes.reserve(kLibrarySize);
    for (const auto& dll : dlls) {
        if (bytes.size() >= kLibrarySize) {
            break;
        }
        std::string one;
        kvt::hostio::readWholeFile(dll, one);
        // The last DLL is clipped to the room left, so the text stops at exactly kLibrarySize and
        // the check below only has to catch too little input.
        bytes += one.substr(0, kLibrarySize - bytes.size());
    }
    if (bytes.size() < kLibrarySize) {
        throw std::runtime_error("not enough of Wine's DLLs for a 64 MB library");
    }
    const char* names[] = {"idapi32.dll", "IDAPI32.DLL", "Kvt3230.dll",
                           "\\Borland\\Database Engine"};
    // The step is 3 MB plus 4099 bytes, or 3149827, so each name sits 3 bytes further into its
    // 4096-byte page than the one before. Starting at 4096 this places 22 names, the four taking
    // turns. The 64 bytes kept free at the end hold the longest of them, 24 characters.
    for (size_t at = 4096, i = 0; at + 64 < bytes.size(); at += (3u << 20) + 4099, ++i) {
        const char* name = names[i % 4];
        std::memcpy(bytes.data() + at, name, std::strlen(name));
    }
    const fs::path temp = libraryInput().string() + ".new";
    // The unnamed stream is closed at the end of this statement, so the bytes are out before the
    // rename. A run stopped while writing leaves only the .new file, which the exists test above
    // does not take for the library.
    std::ofstream(temp, std::ios::binary | std::ios::trunc) << bytes;
    fs::rename(temp, libraryInput());
}

const kvt::bench::Preparer libraryPreparer(prepareLibrary);

// A prefix of its own whose C:\vcl.lib is the library.
struct LibraryFixture {
    fs::path base;
    size_t size = kLibrarySize;
    LibraryFixture() {
        // mkdtemp writes the folder's name over the X characters, so this must be a writable
        // array.
        char name[] = "/tmp/kvt-bench-lib-XXXXXX";
        base = ::mkdtemp(name);
        kvt::setCurrentPrefix(kvt::WinePrefix::open(base / "prefix"));
        // A link puts the library into the prefix without copying 64 MB. It needs drive_c to
        // exist, so it comes after the prefix is opened.
        fs::create_symlink(libraryInput(), base / "prefix/drive_c/vcl.lib");
    }
    // The current prefix is let go before its folder is deleted. remove_all deletes the link and
    // not its target, so the prepared library stays for the next run.
    ~LibraryFixture() {
        kvt::setCurrentPrefix(nullptr);
        fs::remove_all(base);
    }
};

// Built on the first call and shared by the benchmarks after it, which call it ahead of their
// loops to keep the setup out of the timing.
LibraryFixture& library() {
    static LibraryFixture f;
    return f;
}

void Baseline_GenerateCopyFile(benchmark::State& state) {
    library();
    for (auto _ : state) {
        kvt::CopyFileA("C:\\vcl.lib", "C:\\copy.lib", false);
    }
}

void Generate_PatchFile64MB(benchmark::State& state) {
    library();
    QuietHost host;
    for (auto _ : state) {
        kvt::PatchFile("vcl.lib", "C:\\vcl.lib", "C:\\out\\vcl.lib", {"3x", "35,30", host});
    }
}

// One million names of 11 bytes make 11000000 bytes, within the 11534336 reserved, so the text is
// never reallocated while it grows.
std::string adjacentHits() {
    std::string s;
    s.reserve(11u << 20);
    for (int i = 0; i < 1000000; ++i) {
        s += "idapi32.dll";
    }
    return s;
}

void Baseline_InPlaceMemmem(benchmark::State& state) {
    const std::string text = adjacentHits();
    for (auto _ : state) {
        size_t hits = 0;
        const char* p = text.data();
        const char* end = p + text.size();
        // Only finds and counts, stepping over the 11 bytes of each hit. After the last hit no
        // bytes remain and memmem returns null, which ends the loop.
        while (const void* hit = memmem(p, static_cast<size_t>(end - p), "idapi32.dll", 11)) {
            ++hits;
            p = static_cast<const char*>(hit) + 11;
        }
        benchmark::DoNotOptimize(hits);
    }
}

void InPlace_MillionAdjacentHits(benchmark::State& state) {
    const std::string text = adjacentHits();
    std::string buffer = text;
    for (auto _ : state) {
        state.PauseTiming();
        // A replaced buffer has no hits left, so it is refilled before each run, with the clock
        // stopped. The old and new names are both 11 characters long.
        std::memcpy(buffer.data(), text.data(), text.size());
        state.ResumeTiming();
        kvt::ReplaceInPlace(buffer, "idapi32.dll", "KVT323x.DLL");
    }
}

// Reads one number of kilobytes from the process status. The field is passed with its colon and
// must start the line; stol skips the blanks before the number and stops at the unit. A field that
// is not found gives 0.
long residentKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stol(line.substr(std::strlen(field)));
        }
    }
    return 0;
}

// Peak memory of one PatchFile, in a child process so that nothing else counts.
void Memory_PatchFilePeakOverFileSize(benchmark::State& state) {
    // Called before the fork, so the child inherits the finished prefix and the cost of making it
    // is not counted.
    library();
    double ratio = 0;
    for (auto _ : state) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            // What the child holds from the fork on is subtracted from its peak. A peak 65536 kB
            // above this value gives 65536 * 1024 / 67108864 = 1.0, one file size.
            const long before = residentKb("VmRSS:");
            QuietHost host;
            kvt::PatchFile("vcl.lib", "C:\\vcl.lib", "C:\\out\\vcl.lib", {"3x", "35,30", host});
            const long peak = residentKb("VmHWM:");
            const double r =
                static_cast<double>(peak - before) * 1024.0 / static_cast<double>(library().size);
            // The result goes through the pipe because the child's memory is its own. The child
            // then leaves by _exit, which skips the static fixture's destructor; otherwise it
            // would delete the prefix the parent still uses.
            [[maybe_unused]] auto w = ::write(pipeFds[1], &r, sizeof r);
            ::_exit(0);
        }
        [[maybe_unused]] auto r = ::read(pipeFds[0], &ratio, sizeof ratio);
        ::waitpid(child, nullptr, 0);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
    }
    state.counters["peak_over_file_size"] = ratio;
}

// The patch reads, searches and writes; the copy reads and writes the same bytes.
const kvt::bench::Comparison patchGoal("Generate_PatchFile64MB", "Baseline_GenerateCopyFile", 1.5);

} // namespace

BENCHMARK(Baseline_GenerateCopyFile)->Unit(benchmark::kMillisecond);
BENCHMARK(Generate_PatchFile64MB)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_InPlaceMemmem)->Unit(benchmark::kMillisecond);
BENCHMARK(InPlace_MillionAdjacentHits)->Unit(benchmark::kMillisecond);
BENCHMARK(Memory_PatchFilePeakOverFileSize)->Unit(benchmark::kMillisecond)->Iterations(1);
