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

std::optional<pid_t> runningWineServer(const fs::path& prefix) {
    for (const auto& lock : wineServerLockFiles(prefix)) {
        const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = 1;
        const bool locked = ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
        ::close(fd);
        if (locked) {
            return fl.l_pid;
        }
    }
    return std::nullopt;
}

WineServerLockout::WineServerLockout(const fs::path& prefix) {
    for (const auto& lock : wineServerLockFiles(prefix)) {
        const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            continue; // no server ever ran there, so none can be starting from there now
        }
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = 1;
        if (::fcntl(fd, F_SETLK, &fl) != 0) {
            ::close(fd);
            FAcquired = false;
            return;
        }
        FHandles.push_back(fd);
    }
}

WineServerLockout::~WineServerLockout() {
    release();
}

void WineServerLockout::release() {
    for (int fd : FHandles) {
        ::close(fd); // closing releases the record lock
    }
    FHandles.clear();
}

} // namespace kvt
