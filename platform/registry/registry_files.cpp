#include "platform/registry/registry_files.h"

#include "platform/errors.h"
#include "platform/host_io.h"
#include "platform/prefix.h"
#include "platform/registry/live_registry.h"
#include "platform/registry/wineserver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvt {

namespace fs = std::filesystem;

namespace {

bool writableByUser(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    // Root passes access(); a file or folder without any write bit still counts as
    // read-only then, as the read-only attribute does for files.
    return ::access(path.c_str(), W_OK) == 0 && (!hostio::runningAsRoot() || (st.st_mode & 0222));
}

// Wine's server, while it runs, holds the registry in memory: it is to be reached live.
RegistryAccess accessGiven(const std::vector<fs::path>& serverLocks) {
    return runningWineServer(serverLocks) ? RegistryAccess::Live : RegistryAccess::Direct;
}

fs::path prefixLockFile(const fs::path& prefix) {
    return prefix / ".kvtconfig.lock";
}

std::string lockProblemMessage(const fs::path& lock, const std::string& reason) {
    return "The lock file " + lock.string() + " cannot be taken (" + reason +
           "), so the registry is not written. Remove that file (it is made again when "
           "needed) or give this user access to it, then try again.";
}

// Serialises saves of two instances of the program on the same prefix. Without it two
// writers lose each other's changes, so a lock that cannot be taken is an error.
class PrefixLock {
  public:
    explicit PrefixLock(const fs::path& prefix) {
        const fs::path lock = prefixLockFile(prefix);
        // Never through a link: a planted one would make us create or lock another file.
        FHandle = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (FHandle < 0 && errno == EACCES) {
            // Left by a run as another user (root): a lock for reading serialises as well.
            FHandle = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (FHandle < 0) {
            const int err = errno;
            throw ERegistryException(lockProblemMessage(lock, err == ELOOP ? "it is a symbolic link"
                                                                           : std::strerror(err)));
        }
        struct stat st {};
        if (::fstat(FHandle, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(FHandle);
            throw ERegistryException(lockProblemMessage(lock, "it is not a plain file"));
        }
        // Made by root in a user's prefix: hand it to the prefix's owner, who must take it too.
        struct stat owner {};
        if (hostio::runningAsRoot() && ::stat(prefix.c_str(), &owner) == 0 &&
            st.st_uid != owner.st_uid) {
            [[maybe_unused]] int ignored = ::fchown(FHandle, owner.st_uid, owner.st_gid);
        }
        while (::flock(FHandle, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int err = errno;
                ::close(FHandle);
                throw ERegistryException(lockProblemMessage(lock, std::strerror(err)));
            }
        }
    }
    ~PrefixLock() { ::close(FHandle); }
    PrefixLock(const PrefixLock&) = delete;
    PrefixLock& operator=(const PrefixLock&) = delete;

  private:
    int FHandle = -1;
};

// The file a save replaces: the target of a symbolic link (followed as far as it goes),
// so that the link stays a link and the new file lands where the old one was.
fs::path saveTarget(const fs::path& file) {
    return hostio::followLinks(file);
}

} // namespace

HiveFile::HiveFile(fs::path file, fs::path prefix, std::string relativeTo, std::string arch,
                   RegistryRoot root)
    : FPath(std::move(file)), FPrefix(std::move(prefix)), FRelativeTo(std::move(relativeTo)),
      FArch(std::move(arch)),
      FLive(std::make_unique<LiveRegistry>(FPrefix, root, FArch == "win64")) {}

HiveFile::~HiveFile() = default;

std::optional<HiveFile::Identity> HiveFile::identityOf(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return Identity{st.st_dev, st.st_ino, st.st_size,
                    static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

void HiveFile::load() {
    FUnusable.reset();
    FPending.clear();
    FLoaded = identityOf(FPath);
    if (!FLoaded) {
        FHive = Hive::empty(FRelativeTo, FArch);
        FHive->setFileName(FPath.string());
        return;
    }
    FileBytes bytes;
    if (!FileBytes::read(FPath, bytes)) {
        FUnusable = "The registry file " + FPath.string() + " cannot be read.";
        FHive = Hive::empty(FRelativeTo, FArch);
        return;
    }
    try {
        FHive = Hive::parse(std::move(bytes), FPath.string(), FArch);
    } catch (const HiveError& e) {
        // Wine ignores such a file and never writes it; we show it empty and leave it alone.
        FUnusable = e.what();
        FHive = Hive::empty(FRelativeTo, FArch);
    }
}

void HiveFile::refreshIfChanged() {
    if (!FHive || (!FPinned && FPending.empty() && identityOf(FPath) != FLoaded)) {
        load();
    }
}

void HiveFile::pin(RegistryAccess access, std::optional<std::vector<fs::path>> serverLocks) {
    FPinned = false;
    FPinnedReason.reset();
    FServerLocks = std::move(serverLocks);
    FServerWithoutWine.reset();
    FAccess = access;
    if (FAccess == RegistryAccess::Live) {
        FServerWithoutWine = FLive->unavailableReason();
    }
    if (FServerWithoutWine) {
        // A server runs, but no Wine can reach it: the files are the best there is to read
        // (perhaps stale), and nothing may be written.
        FAccess = RegistryAccess::Direct;
    }
    if (FAccess == RegistryAccess::Live) {
        resetLive();
    } else {
        refreshIfChanged();
    }
    FPinned = true;
}

std::string HiveFile::route() const {
    return FAccess == RegistryAccess::Live ? FLive->route() : "files";
}

void HiveFile::resetLive() {
    FPending.clear();
    FFetched.clear();
    FLiveHive = Hive::empty(FRelativeTo, FArch);
}

std::shared_ptr<Hive> HiveFile::hive() {
    if (FAccess == RegistryAccess::Live && FPinned) {
        return FLiveHive;
    }
    refreshIfChanged();
    return FHive;
}

void HiveFile::prepare(const Hive::Path& path) {
    // The root is always there, and reading it from Wine would read the whole registry: only
    // keys below it are read.
    if (FAccess != RegistryAccess::Live || !FPinned || path.empty()) {
        return;
    }
    // Whether `below` lies at or below the first `depth` parts of `above`.
    auto within = [](const Hive::Path& below, const Hive::Path& above, size_t depth) {
        if (depth > below.size() || depth > above.size()) {
            return false;
        }
        for (size_t i = 0; i < depth; ++i) {
            if (regtext::compareLowered(above[i], below[i]) != 0) {
                return false;
            }
        }
        return true;
    };
    for (const auto& fetched : FFetched) {
        if (within(path, fetched, fetched.size())) {
            return;
        }
    }
    // A third key beside two read before (an import's aliases, one by one): their parent is
    // read instead, so that any number of them costs one Wine run, not one each. A rename
    // reads two keys side by side, each alone: the parent may hold thousands. Not near the
    // root, where a parent holds half of the registry.
    constexpr size_t kSiblingsBeforeParent = 2;
    Hive::Path wanted = path;
    if (path.size() >= 4) {
        const size_t siblings = std::count_if(FFetched.begin(), FFetched.end(), [&](const auto& f) {
            return f.size() == path.size() && within(path, f, path.size() - 1);
        });
        if (siblings >= kSiblingsBeforeParent) {
            wanted.pop_back();
        }
    }
    FLive->fetch(wanted, *FLiveHive);
    FFetched.push_back(wanted);
    // What this operation changed already stays changed.
    for (const auto& change : FPending) {
        change.applyTo(*FLiveHive);
    }
}

std::optional<std::string> HiveFile::unwritableReason() {
    if (FAccess == RegistryAccess::Live && FPinned) {
        if (!FPinnedReason) {
            FPinnedReason = FLive->unavailableReason();
        }
        return *FPinnedReason;
    }
    if (FServerWithoutWine && FPinned) {
        return FServerWithoutWine;
    }
    refreshIfChanged();
    if (FPinned) {
        // One answer per operation: it asks before every key it opens.
        if (!FPinnedReason) {
            FPinned = false;
            FPinnedReason = unwritableReason();
            FPinned = true;
        }
        return *FPinnedReason;
    }
    if (FUnusable) {
        return *FUnusable + " It is left as it is.";
    }
    const fs::path target = saveTarget(FPath);
    const bool exists = fs::exists(target);
    if ((exists && !writableByUser(target)) || !writableByUser(target.parent_path())) {
        return "The registry file " + FPath.string() + " cannot be written by this user.";
    }
    return prefixLockProblem();
}

// What would stop PrefixLock, asked without creating anything.
std::optional<std::string> HiveFile::prefixLockProblem() const {
    const fs::path lock = prefixLockFile(FPrefix);
    struct stat st {};
    if (::lstat(lock.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return std::nullopt; // made at the first save; the folder is writable
        }
        return lockProblemMessage(lock, std::strerror(errno));
    }
    if (S_ISLNK(st.st_mode)) {
        return lockProblemMessage(lock, "it is a symbolic link");
    }
    if (S_ISDIR(st.st_mode)) {
        return lockProblemMessage(lock, std::strerror(EISDIR));
    }
    if (!S_ISREG(st.st_mode)) {
        return lockProblemMessage(lock, "it is not a plain file");
    }
    const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return lockProblemMessage(lock, std::strerror(errno));
    }
    ::close(fd);
    return std::nullopt;
}

bool HiveFile::apply(RegistryChange change) {
    Hive& tree = *hive();
    try {
        const bool result = change.applyTo(tree);
        FPending.push_back(std::move(change));
        return result;
    } catch (const HiveError& e) {
        discard(); // the operation fails as a whole
        throw ERegistryException(e.what());
    }
}

void HiveFile::discard() {
    if (FAccess == RegistryAccess::Live && FPinned) {
        resetLive();
    } else if (!FPending.empty()) {
        load();
    }
}

void HiveFile::save() {
    if (FPending.empty()) {
        return;
    }
    if (FAccess == RegistryAccess::Live) {
        // Live: a Wine server owned the registry when this operation began.
        saveLive(*FLiveHive);
        return;
    }
    auto fail = [this](const std::string& message) {
        load(); // back to what is on disk; drops the pending changes
        throw ERegistryException(message);
    };
    if (auto reason = unwritableReason()) {
        fail(*reason);
    }
    std::optional<PrefixLock> lock;
    try {
        lock.emplace(FPrefix);
    } catch (const ERegistryException& e) {
        fail(e.what());
    }
    WineServerLockout lockout(FServerLocks ? *FServerLocks : wineServerLockFiles(FPrefix));
    if (!lockout.acquired() || lockout.serverStarted()) {
        // A server started during this operation. It read the file when it started, which
        // is what we read too: our changes go to it, through Wine, instead of to the file.
        lockout.release();
        lock.reset();
        saveLive(*FHive);
        FLoaded.reset(); // the file is the server's now: read it again when it next changes
        return;
    }
    if (identityOf(FPath) != FLoaded) {
        // Another program wrote the file since we read it: apply our changes to its version.
        std::vector<RegistryChange> pending = std::move(FPending);
        load();
        if (FUnusable) {
            fail(*FUnusable);
        }
        try {
            for (const auto& change : pending) {
                change.applyTo(*FHive);
            }
        } catch (const HiveError& e) {
            fail(e.what());
        }
        FPending = std::move(pending);
    }
    // What a crashed save left behind is cleared once; later saves of this process leave none.
    if (!FStaleRemoved) {
        hostio::removeStaleTemporaryFiles(saveTarget(FPath).parent_path(),
                                          hostio::kStaleTemporaryAge);
        FStaleRemoved = true;
    }
    try {
        writeFile(FHive->image());
    } catch (const std::exception& e) {
        fail(e.what());
    }
    FPending.clear();
    FLoaded = identityOf(FPath);
}

void HiveFile::writeFile(const Hive::Image& image) {
    // The replaced file keeps its owner (root saving a user's prefix) and mode from the moment
    // the new one exists: a private user.reg must never be readable by others through its
    // temporary copy.
    const int err =
        hostio::replaceFile(FPath,
                            [&](int fd) {
                                // Unchanged keys are written straight from the loaded file, without
                                // a copy of it.
                                for (const auto slice : image.slices()) {
                                    if (!hostio::writeAll(fd, slice.data(), slice.size())) {
                                        return false;
                                    }
                                }
                                return true;
                            },
                            {std::nullopt, true});
    if (err) {
        throw std::runtime_error("Cannot write the registry file " + FPath.string() + ": " +
                                 std::strerror(err) + ". The file was left as it was.");
    }
}

void HiveFile::saveLive(const Hive& expected) {
    try {
        FLive->commit(FPending, expected);
    } catch (...) {
        if (FAccess == RegistryAccess::Live) {
            resetLive();
        } else {
            load();
        }
        throw;
    }
    FPending.clear();
}

RegistryFiles::RegistryFiles(const fs::path& prefix, bool is64Bit)
    : FPrefix(prefix), F64Bit(is64Bit),
      FMachine(prefix / "system.reg", prefix, "REGISTRY\\\\Machine", is64Bit ? "win64" : "win32",
               RegistryRoot::LocalMachine),
      FUser(prefix / "user.reg", prefix, "REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000",
            is64Bit ? "win64" : "win32", RegistryRoot::CurrentUser) {}

RegistryFiles& RegistryFiles::current() {
    static std::unique_ptr<RegistryFiles> instance;
    const WinePrefix& prefix = currentPrefix();
    if (!instance || instance->FPrefix != prefix.root() || instance->F64Bit != prefix.is64Bit()) {
        instance = std::make_unique<RegistryFiles>(prefix.root(), prefix.is64Bit());
    }
    return *instance;
}

HiveFile& RegistryFiles::file(RegistryRoot root) {
    return root == RegistryRoot::LocalMachine ? FMachine : FUser;
}

std::optional<std::string> RegistryFiles::writeBlocker(RegistryRoot root) {
    HiveFile& f = file(root);
    if (FDepth > 0) {
        return f.unwritableReason(); // the way this operation goes was decided at its start
    }
    f.pin(accessNow());
    auto reason = f.unwritableReason();
    f.unpin();
    return reason;
}

RegistryAccess RegistryFiles::accessNow() const {
    return accessGiven(wineServerLockFiles(FPrefix));
}

std::string RegistryFiles::route() const {
    for (const HiveFile* f : {&FMachine, &FUser}) {
        if (f->access() == RegistryAccess::Live && !f->route().empty()) {
            return f->route();
        }
    }
    return FMachine.access() == RegistryAccess::Live ? "live through Wine" : "files";
}

void RegistryFiles::beginOperation() {
    if (FDepth++ == 0) {
        // The server's lock tells whether its memory or the file is the registry now.
        const auto locks = wineServerLockFiles(FPrefix);
        const RegistryAccess access = accessGiven(locks);
        FMachine.pin(access, locks);
        FUser.pin(access, locks);
    }
}

namespace {

std::function<void()>& operationObserver() {
    static std::function<void()> observer;
    return observer;
}

} // namespace

void RegistryFiles::observeOperations(std::function<void()> observer) {
    operationObserver() = std::move(observer);
}

void RegistryFiles::endOperation(bool commit) {
    if (--FDepth > 0) {
        return;
    }
    struct Notify {
        ~Notify() {
            if (const auto& observer = operationObserver()) {
                try {
                    observer();
                } catch (...) {
                    // Telling of an operation never changes how it ended.
                }
            }
        }
    } notify;
    auto unpin = [this] {
        FMachine.unpin();
        FUser.unpin();
    };
    if (!commit) {
        unpin();
        FMachine.discard();
        FUser.discard();
        return;
    }
    // Saved while still pinned: whether a file can be written was asked in this operation
    // already (its first write asked), and that answer stands for the save as well.
    // Each file is saved on its own; the second is dropped when the first fails.
    try {
        FMachine.save();
    } catch (...) {
        unpin();
        FUser.discard();
        throw;
    }
    try {
        FUser.save();
    } catch (...) {
        unpin();
        throw;
    }
    unpin();
}

} // namespace kvt
