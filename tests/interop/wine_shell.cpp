/*
 * Builds shell command lines that run Wine in a given prefix, runs them through popen and parses
 * what they print. One-shot commands and the long-running program start with the same setup text,
 * so they see the same environment. A RunningWineProgram is started by its constructor; started()
 * then polls until the program has left its mark and the server runs, and release() closes the
 * pipe, waits for the server and removes the mark.
 */
#include "tests/interop/wine_shell.h"

#include "platform/registry/wineserver.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>

namespace kvt::test {

bool haveWine() {
    // An unset or an empty variable falls back to the plain name, the same rule as the -n tests in
    // wineShellSetup.
    return std::system("command -v \"${WINE:-wine}\" >/dev/null 2>&1 && "
                       "command -v \"${WINESERVER:-wineserver}\" >/dev/null 2>&1") == 0;
}

std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped
        // quote and opens it again: it's becomes 'it'\''s'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::string wineShellSetup(const std::filesystem::path& prefix) {
    // "command" skips the shell functions defined here; without it wine() would call itself
    // without end.
    return "unset DISPLAY; export WINEPREFIX=" + shellQuote(prefix.string()) +
           " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' LANG=C.UTF-8; "
           "wine() { if [ -n \"$WINE\" ]; then \"$WINE\" \"$@\"; else command wine \"$@\"; fi; }; "
           "wineserver() { if [ -n \"$WINESERVER\" ]; then \"$WINESERVER\" \"$@\"; "
           "else command wineserver \"$@\"; fi; }; ";
}

std::string runInPrefix(const std::filesystem::path& prefix, const std::string& command,
                        int* status) {
    const std::string full = wineShellSetup(prefix) + command + " 2>/dev/null";
    std::string out;
    FILE* pipe = ::popen(full.c_str(), "r");
    if (!pipe) {
        // Without a pipe the result is empty and *status keeps the caller's value.
        return out;
    }
    std::array<char, 4096> buf{};
    while (size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) {
        out.append(buf.data(), n);
    }
    // pclose gives a wait status: an exit with 3 is stored as 3, an end by a signal as -1.
    const int rc = ::pclose(pipe);
    if (status) {
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    return out;
}

void waitForServer(const std::filesystem::path& prefix) {
    runInPrefix(prefix, "wineserver -w");
}

std::map<std::string, std::pair<std::string, std::string>>
queryKey(const std::filesystem::path& prefix, const std::string& key) {
    std::map<std::string, std::pair<std::string, std::string>> values;
    const std::string out = runInPrefix(prefix, "wine reg query " + shellQuote(key) + " /reg:32");
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) {
            end = out.size();
        }
        std::string line = out.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.rfind("    ", 0) != 0) {
            continue;
        }
        line = line.substr(4);
        // "Path    REG_SZ    C:\x" has its gaps at a = 4 and b = 14, which gives Path, REG_SZ and
        // C:\x. Later gaps stay in the data.
        const size_t a = line.find("    ");
        const size_t b = a == std::string::npos ? a : line.find("    ", a + 4);
        if (b == std::string::npos) {
            continue;
        }
        values[line.substr(0, a)] = {line.substr(a + 4, b - a - 4), line.substr(b + 4)};
    }
    return values;
}

// The program says "up" into a file of the prefix once it runs: only this prefix's program
// counts, whatever else runs on the machine.
RunningWineProgram::RunningWineProgram(const std::filesystem::path& prefix)
    : FPrefix(prefix), FMark(prefix / "kvt-program-started"),
      FPipe(::popen((wineShellSetup(prefix) + "wine cmd /c 'echo up&pause' >" +
                     shellQuote(FMark.string()) + " 2>/dev/null")
                        .c_str(),
                    "w")) {}

bool RunningWineProgram::started() const {
    for (int i = 0; i < 480; ++i) {
        std::FILE* mark = std::fopen(FMark.c_str(), "rb");
        if (mark) {
            char buf[2] = {};
            // The shell creates the mark empty before wine starts, so its existence proves nothing
            // yet.
            const size_t n = std::fread(buf, 1, 2, mark);
            std::fclose(mark);
            // The access looks at the server's lock: wait for that, not only for the program.
            if (n == 2 && buf[0] == 'u' && buf[1] == 'p' && runningWineServer(FPrefix)) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
}

void RunningWineProgram::release() {
    // Makes a second call, such as the destructor's after an explicit release, do nothing.
    if (FPipe) {
        ::pclose(FPipe);
        FPipe = nullptr;
        waitForServer(FPrefix);
        std::remove(FMark.c_str());
    }
}

} // namespace kvt::test
