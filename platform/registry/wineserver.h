// Whether a Wine server runs for a prefix. While one runs it owns the registry in memory and
// overwrites the files, so nothing may be written then.
#pragma once

#include <filesystem>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace kvt {

// The lock files a server of this prefix would hold, in the order Wine looks for them.
std::vector<std::filesystem::path> wineServerLockFiles(const std::filesystem::path& prefix);

// The pid of the server holding one of those locks, if any.
std::optional<pid_t> runningWineServer(const std::filesystem::path& prefix);
// The same for lock files found before.
std::optional<pid_t> runningWineServer(const std::vector<std::filesystem::path>& lockFiles);

// Holds every existing server lock of the prefix while alive, so that no Wine server can
// start in the middle of a save. `acquired()` is false when a server already holds one.
class WineServerLockout {
  public:
    explicit WineServerLockout(const std::filesystem::path& prefix);
    // The lock files found before (by wineServerLockFiles).
    explicit WineServerLockout(const std::vector<std::filesystem::path>& lockFiles);
    ~WineServerLockout();
    WineServerLockout(const WineServerLockout&) = delete;
    WineServerLockout& operator=(const WineServerLockout&) = delete;
    bool acquired() const { return FAcquired; }
    // The pid of a server that started since, on a lock file that was not there to be held:
    // what runningWineServer would say now, without looking again at the files held.
    std::optional<pid_t> serverStarted() const;
    // Lets a server start again (before we ask Wine to do the work itself).
    void release();

  private:
    std::vector<int> FHandles;
    std::vector<std::filesystem::path> FUnheld;
    bool FAcquired = true;
};

} // namespace kvt
