/*
 * Helps drills run work in forked processes: a repeatable seed, settings computed from an index, a
 * Child that owns one process, and a search for leftover temporary files. A Child forks in its
 * constructor and is reaped once, by wait, kill or the destructor. FReaped records that, and
 * FStatus means something only afterwards.
 */
#include "tests/drill/drill_support.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kvt::drill {

uint64_t drillSeed(const char* drill) {
    uint64_t seed = 0;
    // An empty variable counts as unset; text without leading digits gives seed 0.
    if (const char* env = std::getenv("KVT_DRILL_SEED"); env && *env) {
        seed = std::strtoull(env, nullptr, 10);
    } else {
        seed = (static_cast<uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
    }
    std::printf("%s: seed %llu (KVT_DRILL_SEED=%llu repeats it)\n", drill,
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    return seed;
}

// Depends on the index alone, so separate processes can compute the same settings without
// exchanging them. Index 5 (binary 101) sets Exclusive and LockEdits, clears UseDefaults, and
// gives Connect "ODBC;DSN=drill5" and PrefetchResetEvery "35".
AliasSettings settingsFor(int index) {
    const auto bit = [index](int n) { return ((index >> n) & 1) != 0; };
    const std::string n = std::to_string(index);
    AliasSettings s;
    s.Path = "C:\\Data\\Drill\\db" + n + ".mdb";
    s.Exclusive = bit(0);
    s.ReadOnly = bit(1);
    s.LockEdits = bit(2);
    s.SeparateWorkspace = bit(3);
    s.UseDefaults = !bit(0);
    s.UseConstraints = !bit(1);
    s.UseAllowZeroLength = bit(4);
    s.RenamePrimary = !bit(2);
    s.ShowGUIDs = bit(5);
    s.DisableRefresh = !bit(3);
    s.DisableSeeChanges = bit(6);
    s.ReportIndexesCaseSensitive = !bit(4);
    s.SystemDb = index % 3 ? "C:\\Data\\system" + n + ".mdw" : "";
    s.UserName = "user" + n;
    s.Connect = index % 5 ? "" : "ODBC;DSN=drill" + n;
    s.PrefetchThreshold = std::to_string(index % 1000);
    s.PrefetchResetEvery = index % 2 ? std::to_string(index * 7) : "";
    return s;
}

Child::Child(const std::function<int()>& body) {
    std::fflush(nullptr); // or the child prints what the parent had buffered, again
    FPid = ::fork();
    if (FPid < 0) {
        std::perror("fork");
        std::abort();
    }
    if (FPid == 0) {
        // Stays 3 if body throws, so an exception ends as "exit 3".
        int status = 3;
        try {
            status = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child %d: %s\n", static_cast<int>(::getpid()), e.what());
        } catch (...) {
            std::fprintf(stderr, "child %d: unknown exception\n", static_cast<int>(::getpid()));
        }
        // _exit skips stdio flushing and exit handlers, so the child's output must be flushed
        // here.
        std::fflush(nullptr);
        ::_exit(status);
    }
}

Child::~Child() {
    if (!FReaped) {
        kill();
    }
}

void Child::kill() {
    // Once reaped, the pid may belong to another process and must not be signalled.
    if (FReaped) {
        return;
    }
    ::kill(FPid, SIGKILL);
    while (::waitpid(FPid, &FStatus, 0) < 0 && errno == EINTR) {
    }
    FReaped = true;
}

// Returns false only when time ran out and the child was killed. True says nothing about success,
// and also comes back at once for a child already reaped; ending() tells how it went.
bool Child::wait(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!FReaped) {
        const pid_t done = ::waitpid(FPid, &FStatus, WNOHANG);
        if (done == FPid) {
            FReaped = true;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string Child::ending() const {
    if (!FReaped) {
        return "still running";
    }
    if (WIFEXITED(FStatus)) {
        return "exit " + std::to_string(WEXITSTATUS(FStatus));
    }
    if (WIFSIGNALED(FStatus)) {
        return "signal " + std::to_string(WTERMSIG(FStatus));
    }
    return "status " + std::to_string(FStatus);
}

std::vector<std::filesystem::path> leftoverTempFiles(const std::filesystem::path& prefix) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(prefix)) {
        const std::string name = entry.path().filename().string();
        // Prefix and suffix take 9 characters, so at least one must lie between: ".kvt-a.tmp"
        // matches, ".kvt-.tmp" does not.
        if (name.rfind(".kvt-", 0) == 0 && name.size() > 9 &&
            name.compare(name.size() - 4, 4, ".tmp") == 0) {
            found.push_back(entry.path());
        }
    }
    return found;
}

} // namespace kvt::drill
