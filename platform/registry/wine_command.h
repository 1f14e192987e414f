// Runs the user's Wine on a prefix: "wine reg export" and "wine reg import" for keys that a
// running Wine server owns, and wineserver itself.
//
// The .reg files Wine reads and writes lie in a folder of the prefix's own drive C with plain
// names, never at a path of the caller's: Wine 8 cannot open host paths with non-ASCII names,
// and a prefix need not have a z: drive.
#pragma once

#include "platform/errors.h"
#include "platform/host_io.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kvt {

// Wine is missing or cannot be started: "Wine cannot be started: ...".
class WineStartError : public PlatformError {
  public:
    explicit WineStartError(const std::string& reason)
        : PlatformError("Wine cannot be started: " + reason) {}
};

// The programs to run, found as winetricks finds them: WINE from the environment when set,
// else "wine" on PATH; WINESERVER when set, else "wineserver" beside Wine, else on PATH.
// Either is empty when it cannot be found.
struct WinePrograms {
    std::string wine;
    std::string wineserver;
    // Why `wine` is empty when the reason is not the usual one (a server runs whose Wine
    // cannot be found).
    std::string problem;
};
WinePrograms findWinePrograms();

// The programs for a prefix. A client of another Wine cannot talk to a running server, so
// while one runs for the prefix (perhaps a runner's own Wine), its Wine is used: the "wine"
// (or "wine64") beside the server's program; WINE (and WINESERVER), when set, still come
// first. When no server runs, or its program cannot be seen, as findWinePrograms().
WinePrograms findWinePrograms(const std::filesystem::path& prefix);

struct WineRun {
    int exitCode = -1;                    // the program's exit status; -1 when a signal ended it
    bool timedOut = false;                // killed after the timeout
    bool runsOn = false;                  // WineProcess::exchange: it answered and runs on
    std::chrono::milliseconds timeout{0}; // the time it was given
    std::string output;                   // its standard output
    std::string errors;                   // its standard error
    bool succeeded() const { return !timedOut && (runsOn || exitCode == 0); }
};

// A Wine program kept running to answer one request after another on its standard input
// (our registry helper): starting Wine is what costs. When it goes, its input is closed, it
// is given a moment to end, and then it is killed with everything it started.
class WineProcess {
  public:
    WineProcess(WineProcess&& other) noexcept;
    WineProcess& operator=(WineProcess&&) = delete;
    ~WineProcess();

    // Sends `input`, then collects what the program writes until `answerLength` (given what
    // came so far; 0 while it cannot tell) says a whole answer is there: then `runsOn`, and
    // `output` holds what came. Else it ended (`exitCode`) or was killed at the timeout.
    // `answerLength` may raise; the program is then killed and the exception goes on.
    // `doing` says what the program does with the input, for the user (wine_wait.h); the
    // exchange is refused while another wait on Wine is under way.
    WineRun exchange(std::string_view input,
                     const std::function<size_t(std::string_view)>& answerLength,
                     std::chrono::milliseconds timeout, const std::string& doing);
    // It has not ended (as far as can be seen without waiting).
    bool running();

  private:
    friend class WineCommand;
    WineProcess(pid_t pid, hostio::Fd in, hostio::Fd out, hostio::Fd err);
    void kill();

    pid_t FPid;
    hostio::Fd FIn;
    hostio::Fd FOut;
    hostio::Fd FErr;
    bool FEnded = false;
};

class WineCommand {
  public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{120000};
    // The time a program is given: KVT_WINE_TIMEOUT seconds when set (a slow machine),
    // else kDefaultTimeout. Raises WineStartError when the variable holds no such number.
    static std::chrono::milliseconds defaultTimeout();

    // Raises WineStartError when Wine cannot be found.
    explicit WineCommand(std::filesystem::path prefix,
                         std::chrono::milliseconds timeout = defaultTimeout());
    WineCommand(std::filesystem::path prefix, WinePrograms programs,
                std::chrono::milliseconds timeout = defaultTimeout());

    const WinePrograms& programs() const { return FPrograms; }

    // What the runs are for, in words for the user ("reading the registry key ..."): told
    // to the window while it waits (wine_wait.h). By default, the program and its arguments.
    void describe(std::string doing) { FDoing = std::move(doing); }

    // Wine with these arguments, in `workingDirectory` when one is given. The arguments go to
    // the program as they are (no shell), with WINEPREFIX set to the prefix, WINEDEBUG=-all
    // and no DISPLAY; `input` is its standard input (else /dev/null). Raises WineStartError
    // when the program cannot be started.
    WineRun runWine(const std::vector<std::string>& arguments,
                    const std::filesystem::path& workingDirectory = {},
                    std::string_view input = {}) const;
    WineRun runWineserver(const std::vector<std::string>& arguments) const;
    // Wine with these arguments, as runWine, left running to answer on its standard input.
    WineProcess startWine(const std::vector<std::string>& arguments,
                          const std::filesystem::path& workingDirectory) const;

    // "reg export KEY FILE [/reg:32] /y": the file's bytes in `exported` when Wine made one.
    // The key is UTF-8, as "reg" takes it ("HKEY_LOCAL_MACHINE\Software\...").
    WineRun regExport(const std::string& key, std::string& exported, bool view32 = true) const;
    // "reg import FILE [/reg:32]" of these bytes.
    WineRun regImport(std::string_view fileBytes, bool view32) const;

  private:
    struct Started;
    void requireWine() const;
    Started start(const std::string& program, const std::vector<std::string>& arguments,
                  const std::filesystem::path& workingDirectory, bool withInput) const;
    WineRun run(const std::string& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& workingDirectory, std::string_view input = {}) const;

    std::filesystem::path FPrefix;
    WinePrograms FPrograms;
    std::chrono::milliseconds FTimeout;
    std::string FDoing;
};

} // namespace kvt
