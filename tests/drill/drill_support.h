// Helpers of the fault drills: child processes that work on the registry of a shared prefix,
// the seed that makes a run repeatable, and the aliases the drills write.
#pragma once

#include "config/alias_store.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <vector>

namespace kvt::drill {

// KVT_DRILL_SEED when set, else a random seed; printed either way so a failure can be
// repeated.
uint64_t drillSeed(const char* drill);

// The settings a drill writes for alias number `index`: every value depends on the index, so
// a value from another alias or a lost one shows.
AliasSettings settingsFor(int index);

// A forked child running `body`. The child leaves with _exit, so that nothing of the parent
// (the temporary prefix, the test framework) is torn down twice; an exception in `body` ends
// it with status 3 after printing the message. A child still running when its object goes
// away is killed.
class Child {
  public:
    explicit Child(const std::function<int()>& body);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return FPid; }
    void kill(); // SIGKILL, then reaped
    // Waits for the end; false (and the child killed) when it runs longer than `seconds`.
    bool wait(int seconds);
    // After kill() or wait(): a description of how the child ended ("exit 0", "signal 9").
    std::string ending() const;
    bool exitedCleanly() const {
        return FReaped && WIFEXITED(FStatus) && WEXITSTATUS(FStatus) == 0;
    }

  private:
    pid_t FPid = -1;
    bool FReaped = false;
    int FStatus = 0;
};

// The temporary files that saves leave beside the registry files when they do not finish.
std::vector<std::filesystem::path> leftoverTempFiles(const std::filesystem::path& prefix);

} // namespace kvt::drill
