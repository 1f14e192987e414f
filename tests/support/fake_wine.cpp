/*
 * Builds a temporary folder with a shell script named wine and placeholder helpers, and points the
 * environment at it until destruction. The script adds a line to a file at each start, which is
 * how calls are counted.
 */
#include "tests/support/fake_wine.h"

#include "tests/support/test_env.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>

namespace kvt::test {

namespace fs = std::filesystem;

FakeWine::FakeWine(const std::string& body, const std::string& timeout) {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char name[] = "/tmp/kvt-fake-wine-XXXXXX";
    if (!::mkdtemp(name)) {
        throw std::runtime_error("mkdtemp");
    }
    FDir = name;
    // The helper is copied into the prefix for each run, never started by this Wine.
    spit(FDir / "kvtreg64.exe", "placeholder");
    spit(FDir / "kvtreg32.exe", "placeholder");
    spit(FDir / "wine",
         "#!/bin/sh\necho call >> '" + (FDir / "calls").string() + "'\n" + body + "\n");
    ::chmod((FDir / "wine").c_str(), 0755);
    for (const char* variable : {"WINE", "KVT_REGISTRY_HELPER_DIR", "KVT_WINE_TIMEOUT"}) {
        const char* value = std::getenv(variable);
        FSaved.emplace_back(variable, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("WINE", (FDir / "wine").c_str(), 1);
    ::setenv("KVT_REGISTRY_HELPER_DIR", FDir.c_str(), 1);
    // An empty timeout clears the variable, so a value inherited from outside can't affect the
    // test.
    timeout.empty() ? ::unsetenv("KVT_WINE_TIMEOUT")
                    : ::setenv("KVT_WINE_TIMEOUT", timeout.c_str(), 1);
}

FakeWine::~FakeWine() {
    for (const auto& [variable, value] : FSaved) {
        // A variable that was unset before is unset again, not left empty.
        value ? ::setenv(variable.c_str(), value->c_str(), 1) : ::unsetenv(variable.c_str());
    }
    std::error_code ec;
    fs::remove_all(FDir, ec);
}

int FakeWine::calls() const {
    std::error_code ec;
    // The file appears only with the first call.
    if (!fs::exists(FDir / "calls", ec)) {
        return 0;
    }
    const std::string lines = slurp(FDir / "calls");
    return static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
}

} // namespace kvt::test
