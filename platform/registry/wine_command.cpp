/*
 * Runs Wine's programs for one prefix and hands back what they wrote and how they ended. The
 * programs are chosen first, from the environment, from a Wine server already running on the
 * prefix, or from PATH. One-off commands, among them the registry export and import, go through
 * run(): start() forks and confirms the exec, then collectUntilExit() feeds, drains and reaps the
 * child under a deadline. startWine() uses the same start() but returns a WineProcess that stays
 * alive, to be asked repeatedly through exchange(). A program that cannot be started raises
 * WineStartError, while a failing exit or a timeout is reported in the WineRun, so callers have to
 * look at both.
 */
#include "platform/registry/wine_command.h"

#include "platform/host_io.h"
#include "platform/registry/wine_wait.h"
#include "platform/registry/wineserver.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace kvt {

namespace {

namespace fs = std::filesystem;

// A folder can carry the execute bit too, so the regular-file test is what keeps a folder named
// "wine" on PATH from being taken for the program. stat follows symbolic links, so a link to a
// program counts.
bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The program as execvp would find it; empty when there is none.
std::string searchPath(const std::string& name) {
    // A name with a slash is a path of its own and is never looked up on PATH, as with execvp.
    if (name.find('/') != std::string::npos) {
        return isExecutableFile(name) ? name : std::string();
    }
    const char* env = std::getenv("PATH");
    const std::string path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t pos = 0;
    // The bound is <= so that an empty last entry still gets its turn. With PATH "/usr/bin:" (9
    // characters) the first round ends at 8 and sets pos to 9; the second finds no colon, sees an
    // empty entry and looks in "."; pos then becomes 10 and the loop ends.
    while (pos <= path.size()) {
        size_t end = path.find(':', pos);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string dir = end > pos ? path.substr(pos, end - pos) : ".";
        const std::string candidate = dir + "/" + name;
        if (isExecutableFile(candidate)) {
            return candidate;
        }
        pos = end + 1;
    }
    return {};
}

// A variable set to nothing counts as not set, here and in the other lookups of this file.
std::string envOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// Why a program of WinePrograms is empty, in words for the user.
std::string missingReason(const char* variable, const char* program) {
    // Tells a wrong setting from a missing program: a variable that is set was the reason the
    // search failed, since a set WINE or WINESERVER is not replaced by a search for the usual
    // name.
    const char* value = std::getenv(variable);
    if (value && *value) {
        return std::string(variable) + " is set to \"" + value +
               "\", which is not a program that can be run";
    }
    return std::string("\"") + program + "\" was not found on PATH; install Wine or set " +
           variable + " to the program";
}

// What the child reports through a close-on-exec pipe when it cannot start the program.
struct StartFailure {
    // Sent as raw bytes between two copies of the same process, so the layout needs no care. It is
    // far below PIPE_BUF, which makes the write atomic: the reader gets all of it or nothing.
    int stage; // 0: entering the working folder, 1: exec
    int error;
};

// Appends until the pipe is empty, so `fd` must be non-blocking, or the last read would hang.
// `open` is cleared at end of input and never set again; callers use it to stop reading and
// polling that pipe.
void readAvailable(int fd, std::string& out, bool& open) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            open = false;
        }
        return; // EAGAIN: nothing more for now
    }
}

// Writes what the pipe takes now; closes it once the reader is gone, or (end of input) once
// all is sent when asked to.
void writeAvailable(hostio::Fd& fd, std::string_view input, size_t& sent,
                    bool closeWhenSent = true) {
    // `sent` belongs to the caller and carries the position from one call to the next. For 100000
    // bytes the first write offers 65536; if the pipe takes them all, the next offers the
    // remaining 34464, and EAGAIN then leaves the rest for a later call. `fd` must be
    // non-blocking, or a program that writes before it reads could lock both sides.
    while (sent < input.size()) {
        const ssize_t n =
            ::write(fd.get(), input.data() + sent, std::min<size_t>(input.size() - sent, 1 << 16));
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return;
        }
        fd.reset(); // EPIPE: the program stopped reading
        return;
    }
    if (closeWhenSent) {
        fd.reset();
    }
}

// SIGPIPE blocked in this thread while alive; one raised meanwhile is taken back.
class BlockedSigpipe {
  public:
    // The old mask is kept rather than assumed, so a thread that had SIGPIPE blocked before still
    // has it blocked afterwards.
    BlockedSigpipe() {
        sigemptyset(&FSet);
        sigaddset(&FSet, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &FSet, &FOld);
    }
    // The pending signal has to be taken before the mask is restored; in the other order it would
    // be delivered at that moment and, by default, end the process. The zero timeout makes
    // sigtimedwait return at once when none is pending.
    ~BlockedSigpipe() {
        const timespec now{0, 0};
        while (::sigtimedwait(&FSet, nullptr, &now) > 0) {
        }
        ::pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
    }
    // A copy would restore the mask a second time, possibly while the first object still relies on
    // it.
    BlockedSigpipe(const BlockedSigpipe&) = delete;
    BlockedSigpipe& operator=(const BlockedSigpipe&) = delete;

  private:
    sigset_t FSet;
    sigset_t FOld;
};

// A fresh folder below the prefix's C:\windows\temp, removed with everything in it.
class StagingFolder {
  public:
    // The folder lies below drive_c, so a child started in it can name its files by bare relative
    // names, with no Unix path to translate. An error from create_directories is not looked at
    // here, because mkdtemp then fails and reports it.
    explicit StagingFolder(const fs::path& prefix) {
        const fs::path temp = prefix / "drive_c" / "windows" / "temp";
        std::error_code ec;
        fs::create_directories(temp, ec);
        std::string pattern = (temp / "kvt-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            throw WineStartError("cannot make a folder in " + temp.string() + ": " +
                                 std::strerror(errno));
        }
        // mkdtemp has replaced the X's in place, so `pattern` now holds the real name. When the
        // constructor throws instead, no destructor runs and there is nothing to remove.
        FPath = pattern;
    }
    // The error_code form is used because a destructor must not throw; a folder that cannot be
    // removed is left behind silently.
    ~StagingFolder() {
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const fs::path& path() const { return FPath; }

  private:
    fs::path FPath;
};

void writeWhole(const fs::path& file, std::string_view bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool ok = fd >= 0 && hostio::writeAll(fd, bytes.data(), bytes.size());
    // Taken before close, which may overwrite errno.
    const int err = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!ok) {
        throw WineStartError("cannot write " + file.string() + ": " + std::strerror(err));
    }
}

// Both ends of a new pipe, each closed when it goes. Raises WineStartError when there is none.
struct Pipe {
    hostio::Fd read;
    hostio::Fd write;

    Pipe() {
        int fds[2];
        // Close-on-exec is set as the pipe is made, not afterwards, so that a fork in another
        // thread cannot slip in between and pass the ends to a foreign program.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw WineStartError(std::string("no pipe: ") + std::strerror(errno));
        }
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
};

// Our environment as Wine gets it: WINEPREFIX set to the prefix, WINEDEBUG=-all, no DISPLAY.
std::vector<std::string> wineEnvironment(const fs::path& prefix) {
    // The three names are left out of the copy first, so that the entries added below are the sole
    // ones of their name. Without DISPLAY Wine has no X display to open windows on.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        if (name != "WINEPREFIX" && name != "WINEDEBUG" && name != "DISPLAY") {
            environment.emplace_back(entry);
        }
    }
    environment.push_back("WINEPREFIX=" + prefix.string());
    environment.push_back("WINEDEBUG=-all");
    // Wine turns its arguments into Windows text by the locale's character set: in the C
    // locale a key such as "...\\Demo Ä" would not be found. C.UTF-8 is still English to Wine,
    // so only the character set changes.
    const bool allSet = std::getenv("LC_ALL") && *std::getenv("LC_ALL");
    // Follows the locale's own precedence: LC_ALL, then LC_CTYPE, then LANG. With none set the
    // result is "C" and LC_CTYPE=C.UTF-8 is added; with LANG=de_DE.UTF-8 alone nothing changes.
    const std::string ctype =
        allSet ? envOr("LC_ALL", "") : envOr("LC_CTYPE", envOr("LANG", "C").c_str());
    if (ctype == "C" || ctype == "POSIX") {
        // While LC_ALL is set it overrides LC_CTYPE, so LC_ALL itself has to be replaced; setting
        // LC_CTYPE beside it would have no effect.
        const std::string variable = allSet ? "LC_ALL=" : "LC_CTYPE=";
        std::erase_if(environment, [&](const std::string& e) { return e.rfind(variable, 0) == 0; });
        environment.push_back(variable + "C.UTF-8");
    }
    return environment;
}

// The null-terminated pointer list execve takes; the strings must outlive it.
std::vector<char*> execList(std::vector<std::string>& strings) {
    // The pointers lead into the strings themselves. Adding to or changing `strings` afterwards
    // can move the characters and leave the list dangling, so this comes after the last change.
    std::vector<char*> list;
    for (auto& s : strings) {
        list.push_back(s.data());
    }
    list.push_back(nullptr);
    return list;
}

// In the child, between fork and exec: only async-signal-safe calls. What stops the start
// goes to `startReport`.
[[noreturn]] void startChild(int stdinSource, int out, int err, int startReport,
                             const std::string& cwd, char* const* argv, char* const* envp) {
    ::setpgid(0, 0); // a timeout ends everything the program started
    // dup2 gives the standard descriptors without close-on-exec, so these copies survive the exec
    // while the originals go. A negative source means /dev/null could not be opened; the child
    // then keeps our own input.
    if (stdinSource >= 0) {
        ::dup2(stdinSource, STDIN_FILENO);
    }
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    // Nothing else of ours goes with it: a program kept running would otherwise hold the
    // caller's pipes open (a shell waiting for its child's input to end would wait for it).
    if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        // The fallback where close_range is refused, for instance by an older kernel. Both ways
        // mark the descriptors rather than close them, since `startReport` is still needed if
        // chdir or execve fails.
        for (int fd = 3; fd < 4096; ++fd) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    // Stage 0 stands until the folder has been entered. execve returns only on failure, so
    // reaching the line after it is itself the stage 1 report.
    StartFailure failure{0, 0};
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
        failure.error = errno;
    } else {
        ::execve(argv[0], argv, envp);
        failure = {1, errno};
    }
    [[maybe_unused]] const ssize_t n = ::write(startReport, &failure, sizeof failure);
    ::_exit(127);
}

// What the child reported before exec closed the pipe: nothing when the program started.
std::optional<StartFailure> readStartFailure(hostio::Fd startReport) {
    // Blocks until the child has either reported or reached exec, where close-on-exec ends the
    // pipe and read returns 0. The caller must have closed its own copy of the write end before,
    // or that end of input would never come.
    StartFailure failure{};
    ssize_t got;
    do {
        got = ::read(startReport.get(), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        return failure;
    }
    return std::nullopt;
}

// Feeds the program its input and collects what it writes until it ends, or kills it (with
// everything it started) at the deadline; `wait` hears of every turn.
WineRun collectUntilExit(pid_t pid, hostio::Fd out, hostio::Fd err, hostio::Fd in,
                         std::string_view input, std::chrono::steady_clock::time_point deadline,
                         WineWait& wait) {
    WineRun result;
    ::fcntl(out.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(err.get(), F_SETFL, O_NONBLOCK);
    // Non-blocking ends are what let one thread serve all three pipes in turn: a child stuck on a
    // full output pipe is drained even while it takes no input.
    size_t inputSent = 0;
    if (in) {
        ::fcntl(in.get(), F_SETFL, O_NONBLOCK);
    }
    // A program that ends before reading all of its input must not end us with SIGPIPE.
    const BlockedSigpipe blocked;
    bool outOpen = true;
    bool errOpen = true;
    int status = 0;
    // Wait for the program, not for the pipes to close: a Wine server it started may keep
    // them open long after.
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        // With SIGCHLD ignored the kernel reaps children by itself, and waitpid can no longer tell
        // how this one ended.
        if (done < 0 && errno == ECHILD) {
            status = -1; // reaped elsewhere (SIGCHLD ignored): gone, status unknown
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        // start() returned after the exec, so the child has already made its own process group,
        // and the negative pid reaches what it started as well. The second kill covers the program
        // itself should the group not exist. The wait that follows collects the child so that no
        // zombie stays.
        if (now >= deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            result.timedOut = true;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // poll skips negative descriptors. A pipe at its end must be taken out this way, because
        // it would report a hang-up at once every time and turn the wait into a busy loop. The
        // child's exit is not a poll event here, hence the cap of 50 ms: with 3000 ms left it
        // waits at most 50, with 20 ms left at most 20.
        pollfd fds[3] = {{outOpen ? out.get() : -1, POLLIN, 0},
                         {errOpen ? err.get() : -1, POLLIN, 0},
                         {in.get(), POLLOUT, 0}};
        ::poll(fds, 3, static_cast<int>(std::min<long long>(left, 50)));
        // Tried every turn whatever poll reported; on a pipe that is not ready the call just
        // returns.
        if (in) {
            writeAvailable(in, input, inputSent);
        }
        if (outOpen) {
            readAvailable(out.get(), result.output, outOpen);
        }
        if (errOpen) {
            readAvailable(err.get(), result.errors, errOpen);
        }
        wait.goesOn();
    }
    // The child may have written between the last read and its exit. This takes what is still in
    // the pipes, without waiting for an end of input that a lingering Wine server would hold back.
    if (outOpen) {
        readAvailable(out.get(), result.output, outOpen);
    }
    if (errOpen) {
        readAvailable(err.get(), result.errors, errOpen);
    }
    // The exit code is filled in for a normal exit alone; after a timeout, a signal or an unknown
    // status it keeps the value WineRun starts with.
    if (!result.timedOut && status != -1 && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

} // namespace

// A set WINESERVER decides alone: if it names no program the result stays empty, and
// runWineserver() then names the variable in its error. Otherwise the server beside the found wine
// goes before one on PATH, so that both come from the same installation: /opt/w/bin/wine leads to
// /opt/w/bin/wineserver.
WinePrograms findWinePrograms() {
    WinePrograms programs;
    programs.wine = searchPath(envOr("WINE", "wine"));
    if (const char* server = std::getenv("WINESERVER"); server && *server) {
        programs.wineserver = searchPath(server);
        return programs;
    }
    if (!programs.wine.empty()) {
        const std::string beside = (fs::path(programs.wine).parent_path() / "wineserver").string();
        if (isExecutableFile(beside)) {
            programs.wineserver = beside;
        }
    }
    if (programs.wineserver.empty()) {
        programs.wineserver = searchPath("wineserver");
    }
    return programs;
}

// A Wine client has to match the protocol version of the server it connects to. So when a server
// already runs on the prefix, wine is taken from the folder of that server's executable rather
// than from PATH. An explicit WINE goes before this.
WinePrograms findWinePrograms(const fs::path& prefix) {
    if (const char* wine = std::getenv("WINE"); wine && *wine) {
        return findWinePrograms();
    }
    const std::optional<pid_t> server = runningWineServer(prefix);
    if (!server) {
        return findWinePrograms();
    }
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(*server) + "/exe", ec);
    if (ec || exe.empty()) {
        return findWinePrograms(); // another user's process: nothing to tell
    }
    WinePrograms programs;
    for (const char* name : {"wine", "wine64"}) {
        const std::string beside = (exe.parent_path() / name).string();
        if (isExecutableFile(beside)) {
            programs.wine = beside;
            break;
        }
    }
    // PATH is not tried instead, since a wine from there may belong to another installation.
    // `wine` stays empty and requireWine() raises this text in place of the usual one.
    if (programs.wine.empty()) {
        programs.problem = "the Wine server of this prefix runs " + exe.string() +
                           ", and no wine program lies beside it; set WINE to the wine of "
                           "the Wine that started it";
        return programs;
    }
    const char* serverVariable = std::getenv("WINESERVER");
    programs.wineserver =
        serverVariable && *serverVariable ? searchPath(serverVariable) : exe.string();
    return programs;
}

// Reads the setting anew on each call and takes fractions: "2.5" gives 2500 ms, and 1.2346 becomes
// 1234.6 + 0.5, cut to 1235. An unset or empty variable gives the built-in default, a malformed
// one raises WineStartError.
std::chrono::milliseconds WineCommand::defaultTimeout() {
    const char* text = std::getenv("KVT_WINE_TIMEOUT");
    if (!text || !*text) {
        return kDefaultTimeout;
    }
    // strtod sets errno on overflow but does not clear it on success, so an old error would
    // otherwise be taken for its own. `end` shows where parsing stopped: "10s" leaves the "s" and
    // is refused. Writing the test as !(seconds > 0) refuses NaN too, which fails every
    // comparison.
    char* end = nullptr;
    errno = 0;
    const double seconds = std::strtod(text, &end);
    // Up to a day: beyond that a hung Wine is as good as a hung window.
    if (errno != 0 || end == text || *end != '\0' || !(seconds > 0) || seconds > 86400) {
        throw WineStartError(std::string("KVT_WINE_TIMEOUT is set to \"") + text +
                             "\", which is not a number of seconds (more than 0, at most 86400)");
    }
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
}

// `prefix` is used twice in one argument list, whose order of evaluation is not fixed; moving it
// could leave findWinePrograms() with an empty path.
WineCommand::WineCommand(fs::path prefix, std::chrono::milliseconds timeout)
    : WineCommand(prefix, findWinePrograms(prefix), timeout) {}

WineCommand::WineCommand(fs::path prefix, WinePrograms programs, std::chrono::milliseconds timeout)
    : FPrefix(std::move(prefix)), FPrograms(std::move(programs)), FTimeout(timeout) {}

// Empty `input` means the program reads from /dev/null; an empty `workingDirectory` means it stays
// in ours.
WineRun WineCommand::runWine(const std::vector<std::string>& arguments,
                             const fs::path& workingDirectory, std::string_view input) const {
    requireWine();
    return run(FPrograms.wine, arguments, workingDirectory, input);
}

// A specific problem found while choosing the programs goes before the general "not found" text.
void WineCommand::requireWine() const {
    if (FPrograms.wine.empty()) {
        throw WineStartError(FPrograms.problem.empty() ? missingReason("WINE", "wine")
                                                       : FPrograms.problem);
    }
}

WineRun WineCommand::runWineserver(const std::vector<std::string>& arguments) const {
    if (FPrograms.wineserver.empty()) {
        throw WineStartError(missingReason("WINESERVER", "wineserver"));
    }
    return run(FPrograms.wineserver, arguments, {});
}

// The file is read while `folder` is still alive, since its destructor deletes it. `exported` is
// emptied first, so it holds text only after a successful run whose file could be read; a success
// with empty text means the file was not readable or had nothing in it. Checking for wine first
// avoids making a folder for nothing.
WineRun WineCommand::regExport(const std::string& key, std::string& exported, bool view32) const {
    exported.clear();
    requireWine();
    const StagingFolder folder(FPrefix);
    std::vector<std::string> args{"reg", "export", key, "export.reg"};
    if (view32) {
        args.push_back("/reg:32");
    }
    // Answers the overwrite question in advance, as nobody is there to reply to a prompt.
    args.push_back("/y");
    WineRun result = runWine(args, folder.path());
    if (result.succeeded() && !hostio::readWholeFile(folder.path() / "export.reg", exported)) {
        exported.clear();
    }
    return result;
}

// The bytes go to the file unchanged, so they must already be in an encoding and format that reg
// import reads. The folder lasts until runWine() has returned, thus until the program has ended.
WineRun WineCommand::regImport(std::string_view fileBytes, bool view32) const {
    requireWine();
    const StagingFolder folder(FPrefix);
    writeWhole(folder.path() / "import.reg", fileBytes);
    std::vector<std::string> args{"reg", "import", "import.reg"};
    if (view32) {
        args.push_back("/reg:32");
    }
    return runWine(args, folder.path());
}

// Whoever receives this must also reap `pid`: collectUntilExit() does so for single runs,
// WineProcess for lasting ones.
struct WineCommand::Started {
    pid_t pid;
    hostio::Fd in; // none without input
    hostio::Fd out;
    hostio::Fd err;
};

// Returns once the exec has succeeded, so a missing folder or an unusable program shows up here as
// WineStartError and not as a puzzling exit code 127. The pipes come back in blocking mode; the
// callers switch them.
WineCommand::Started WineCommand::start(const std::string& program,
                                        const std::vector<std::string>& arguments,
                                        const fs::path& workingDirectory, bool withInput) const {
    // Everything the child needs is built before fork: after it, only async-signal-safe calls.
    std::vector<std::string> environment = wineEnvironment(FPrefix);
    std::vector<std::string> argumentStrings{program};
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    const std::vector<char*> envp = execList(environment);
    const std::vector<char*> argv = execList(argumentStrings);
    const std::string cwd = workingDirectory.string();

    Pipe out, err, startReport;
    std::optional<Pipe> in;
    if (withInput) {
        in.emplace();
    }
    // Without input the program gets an immediate end of file instead of reading from our own
    // standard input.
    hostio::Fd stdinSource =
        in ? std::move(in->read) : hostio::Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const pid_t pid = ::fork();
    if (pid == 0) {
        startChild(stdinSource.get(), out.write.get(), err.write.get(), startReport.write.get(),
                   cwd, argv.data(), envp.data());
    }
    // Kept before the ends are closed, as closing may change errno.
    const int forkError = errno;
    // The child's ends go here, so that our ends see the child's end.
    for (hostio::Fd* childEnd : {&out.write, &err.write, &startReport.write, &stdinSource}) {
        childEnd->reset();
    }
    if (pid < 0) {
        throw WineStartError(program + ": " + std::strerror(forkError));
    }
    hostio::Fd inWrite = in ? std::move(in->write) : hostio::Fd();
    if (const auto failure = readStartFailure(std::move(startReport.read))) {
        // The child has failed and is about to exit; it is waited for before the error is raised,
        // so no zombie is left.
        for (hostio::Fd* ours : {&out.read, &err.read, &inWrite}) {
            ours->reset();
        }
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        if (failure->stage == 0) {
            throw WineStartError("cannot enter the folder " + cwd + ": " +
                                 std::strerror(failure->error));
        }
        throw WineStartError(program + ": " + std::strerror(failure->error));
    }
    return {pid, std::move(inWrite), std::move(out.read), std::move(err.read)};
}

// The wait is entered before the start, so a refused run leaves no process behind. Without a text
// in FDoing, the wait is described by the command itself, such as "running wine reg import
// import.reg". The deadline counts from the moment the program runs.
WineRun WineCommand::run(const std::string& program, const std::vector<std::string>& arguments,
                         const fs::path& workingDirectory, std::string_view input) const {
    std::string doing = FDoing;
    if (doing.empty()) {
        doing = "running " + fs::path(program).filename().string();
        for (const auto& a : arguments) {
            doing += " " + a;
        }
    }
    WineWait wait(std::move(doing)); // refused while another run waits
    Started started = start(program, arguments, workingDirectory, !input.empty());
    WineRun result = collectUntilExit(started.pid, std::move(started.out), std::move(started.err),
                                      std::move(started.in), input,
                                      std::chrono::steady_clock::now() + FTimeout, wait);
    result.timeout = FTimeout;
    return result;
}

// The input pipe is made even though nothing is sent yet, because exchange() writes to it later
// and closing it is how the program is told to finish. All three ends are made non-blocking here
// once, as exchange() relies on it.
WineProcess WineCommand::startWine(const std::vector<std::string>& arguments,
                                   const fs::path& workingDirectory) const {
    requireWine();
    RefuseWhileWaitingOnWine(); // a start from a window's turn of a wait
    Started started = start(FPrograms.wine, arguments, workingDirectory, true);
    for (const hostio::Fd* fd : {&started.in, &started.out, &started.err}) {
        ::fcntl(fd->get(), F_SETFL, O_NONBLOCK);
    }
    return WineProcess(started.pid, std::move(started.in), std::move(started.out),
                       std::move(started.err));
}

WineProcess::WineProcess(pid_t pid, hostio::Fd in, hostio::Fd out, hostio::Fd err)
    : FPid(pid), FIn(std::move(in)), FOut(std::move(out)), FErr(std::move(err)) {}

// The source's pid becomes -1, which makes its destructor, running() and kill() do nothing;
// otherwise the process would be ended when the emptied object goes.
WineProcess::WineProcess(WineProcess&& other) noexcept
    : FPid(std::exchange(other.FPid, -1)), FIn(std::move(other.FIn)), FOut(std::move(other.FOut)),
      FErr(std::move(other.FErr)), FEnded(other.FEnded) {}

// Gives the program up to 200 turns of 5 ms, about one second, to end after its input is closed,
// then kills it. Destroying an object whose program hangs therefore blocks the thread for that
// long.
WineProcess::~WineProcess() {
    if (FPid <= 0 || FEnded) {
        return;
    }
    FIn.reset(); // the end of its input: it ends by itself
    for (int i = 0; i < 200 && !FEnded; ++i) {
        if (!running()) {
            return;
        }
        ::usleep(5000);
    }
    kill();
}

// Also collects the child once it has ended. FEnded has to remember that: afterwards the system
// may give the pid to another process, which a later waitpid or kill must not touch.
bool WineProcess::running() {
    if (FEnded || FPid <= 0) {
        return false;
    }
    int status = 0;
    const pid_t done = ::waitpid(FPid, &status, WNOHANG);
    FEnded = done == FPid || (done < 0 && errno == ECHILD);
    return !FEnded;
}

void WineProcess::kill() {
    if (FEnded || FPid <= 0) {
        return;
    }
    ::kill(-FPid, SIGKILL);
    ::kill(FPid, SIGKILL);
    while (::waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {
    }
    FEnded = true;
}

// Sends one request and gathers output until the answer is complete. `answerLength` sees all
// output of this call and returns 0 while the length is not yet known. If it says 120 with 80
// bytes there, the loop goes on; at 120 it returns with runsOn set and the program still alive.
// Output starts empty each time, so bytes arriving after a return count towards the next exchange,
// and the given length must cover the whole answer.
WineRun WineProcess::exchange(std::string_view input,
                              const std::function<size_t(std::string_view)>& answerLength,
                              std::chrono::milliseconds timeout, const std::string& doing) {
    WineWait wait(doing); // refused while another run waits
    WineRun result;
    result.timeout = timeout;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const BlockedSigpipe blocked;
    size_t sent = 0;
    bool outOpen = true;
    bool errOpen = true;
    try {
        for (;;) {
            // The input stays open after the last byte (the false argument), since closing it
            // would tell the program to end instead of awaiting the next request.
            if (FIn && sent < input.size()) {
                writeAvailable(FIn, input, sent, false);
            }
            readAvailable(FOut.get(), result.output, outOpen);
            readAvailable(FErr.get(), result.errors, errOpen);
            // Looked at before the exit check, so a complete answer counts even if the program has
            // ended right after writing it.
            const size_t length = answerLength(result.output);
            if (length != 0 && result.output.size() >= length) {
                result.runsOn = true;
                result.exitCode = 0;
                return result;
            }
            int status = 0;
            const pid_t done = FEnded ? FPid : ::waitpid(FPid, &status, WNOHANG);
            if (done == FPid || (done < 0 && errno == ECHILD)) {
                FEnded = true;
                readAvailable(FOut.get(), result.output, outOpen);
                readAvailable(FErr.get(), result.errors, errOpen);
                if (done == FPid && WIFEXITED(status)) {
                    result.exitCode = WEXITSTATUS(status);
                }
                return result;
            }
            const auto now = std::chrono::steady_clock::now();
            // Unlike a finished answer, a timeout ends the process for good: a late answer would
            // otherwise be read as the reply to the next request.
            if (now >= deadline) {
                kill();
                result.timedOut = true;
                return result;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            // Input is polled only while some is unsent. An idle pipe is nearly always writable,
            // so poll would return at once and the loop would spin while waiting for the answer.
            pollfd fds[3] = {{outOpen ? FOut.get() : -1, POLLIN, 0},
                             {errOpen ? FErr.get() : -1, POLLIN, 0},
                             {FIn && sent < input.size() ? FIn.get() : -1, POLLOUT, 0}};
            ::poll(fds, 3, static_cast<int>(std::min<long long>(left, 50)));
            wait.goesOn();
        }
    } catch (...) {
        // An exception from `answerLength` or from the wait leaves a request half answered. The
        // process is ended so that no later exchange picks up the remainder.
        kill();
        throw;
    }
}

} // namespace kvt
