/*
 * Works out where a Wine server for a prefix would keep its lock file, then asks who holds a lock
 * there or takes the locks itself. The paths derive from the device and inode of the prefix
 * folder, so a prefix that cannot be examined yields no candidates and counts as having no server.
 * Both the queries and WineServerLockout use a record lock on the first byte of each file.
 */
#include "platform/registry/wineserver.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kvt {

namespace fs = std::filesystem;

std::vector<fs::path> wineServerLockFiles(const fs::path& prefix) {
    std::vector<fs::path> candidates;
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0) {
        return candidates;
    }
    char leaf[64];
    // Device 0x801 and inode 0x1a2b give "server-801-1a2b". stat() follows symbolic links, so a
    // linked prefix gets the same name as its target.
    std::snprintf(leaf, sizeof leaf, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    const std::string uid = std::to_string(::getuid());
    std::error_code ec;
    const fs::path runUser = fs::path("/run/user") / uid;
    if (fs::is_directory(runUser, ec)) {
        candidates.push_back(runUser / "wine" / leaf / "lock");
    }
    std::ifstream nameFile(prefix / "wineserver", std::ios::binary);
    std::string name;
    // A name with a slash is passed over, since it must be a single folder name under the
    // temporary folder.
    if (nameFile && std::getline(nameFile, name) && !name.empty() &&
        name.find('/') == std::string::npos) {
        if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) {
            candidates.push_back(fs::path(tmp) / name / leaf / "lock");
        }
        candidates.push_back(fs::path("/tmp") / name / leaf / "lock");
    }
    candidates.push_back(fs::path("/tmp") / (".wine-" + uid) / leaf / "lock");
    return candidates;
}

namespace {

// The pid of the server holding the lock file `lock`, if any.
std::optional<pid_t> serverHolding(const fs::path& lock) {
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    // F_GETLK places no lock: it overwrites `fl` with a conflicting lock, or sets F_UNLCK when
    // there is none. Locks of this process do not conflict and so are not reported.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    const bool locked = ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    return locked ? std::optional<pid_t>(fl.l_pid) : std::nullopt;
}

} // namespace

std::optional<pid_t> runningWineServer(const fs::path& prefix) {
    return runningWineServer(wineServerLockFiles(prefix));
}

std::optional<pid_t> runningWineServer(const std::vector<fs::path>& lockFiles) {
    for (const auto& lock : lockFiles) {
        if (const auto pid = serverHolding(lock)) {
            return pid;
        }
    }
    return std::nullopt;
}

WineServerLockout::WineServerLockout(const fs::path& prefix)
    : WineServerLockout(wineServerLockFiles(prefix)) {}

WineServerLockout::WineServerLockout(const std::vector<fs::path>& lockFiles) {
    for (const auto& lock : lockFiles) {
        const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            // No server ever ran there, so none can be starting from there now; one may have
            // made it since, though.
            FUnheld.push_back(lock);
            continue;
        }
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = 1;
        // F_SETLK fails at once instead of waiting. Locks already taken on earlier files stay in
        // FHandles until release() or the destructor.
        if (::fcntl(fd, F_SETLK, &fl) != 0) {
            ::close(fd);
            FAcquired = false;
            return;
        }
        FHandles.push_back(fd);
    }
}

// Looks at the unheld files alone for another reason too: closing any descriptor of a file drops
// this process's record locks on it.
std::optional<pid_t> WineServerLockout::serverStarted() const {
    // A lock file held here cannot be held by a server as well.
    for (const auto& lock : FUnheld) {
        if (const auto pid = serverHolding(lock)) {
            return pid;
        }
    }
    return std::nullopt;
}

WineServerLockout::~WineServerLockout() {
    release();
}

void WineServerLockout::release() {
    for (int fd : FHandles) {
        ::close(fd); // closing releases the record lock
    }
    // Emptied so that the destructor, running after an explicit release(), does not close the same
    // descriptor numbers again.
    FHandles.clear();
}

} // namespace kvt
