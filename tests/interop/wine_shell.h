// Wine's own tools run as a user runs them from a shell, in a test prefix: what the tests
// compare the program against.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

namespace kvt::test {

// Whether Wine can be run: WINE and WINESERVER when set, else "wine" and "wineserver" on PATH.
bool haveWine();

// A shell word: 'text' with its quotes escaped.
std::string shellQuote(const std::string& text);

// Shell commands that give what follows the prefix's Wine environment. "wine" and
// "wineserver" in it are WINE and WINESERVER when those are set, so that the tests check
// with the same Wine that the program uses.
std::string wineShellSetup(const std::filesystem::path& prefix);

// Runs a shell command with the prefix's Wine environment; returns its standard output.
std::string runInPrefix(const std::filesystem::path& prefix, const std::string& command,
                        int* status = nullptr);

// Waits until the prefix's Wine server has ended (and written its registry files).
void waitForServer(const std::filesystem::path& prefix);

// The values "wine reg query KEY /reg:32" prints: name to (type, data), the data as the
// console shows it (code page 437). Empty when the key does not exist.
std::map<std::string, std::pair<std::string, std::string>>
queryKey(const std::filesystem::path& prefix, const std::string& key);

// "wine cmd /c pause" waiting on a pipe: a real Wine program, running until it is released,
// so that its server owns the prefix's registry meanwhile.
class RunningWineProgram {
  public:
    explicit RunningWineProgram(const std::filesystem::path& prefix);
    ~RunningWineProgram() { release(); }
    RunningWineProgram(const RunningWineProgram&) = delete;
    RunningWineProgram& operator=(const RunningWineProgram&) = delete;

    // True once the program runs and the prefix's Wine server holds its lock, so that the
    // server owns the registry (Wine may first update the prefix, which takes a while).
    // Polled, two minutes at most.
    bool started() const;
    // Ends the program (end of input answers "pause") and waits for its server to end.
    void release();

  private:
    std::filesystem::path FPrefix;
    std::filesystem::path FMark;
    FILE* FPipe;
};

} // namespace kvt::test
