/*
 * Holds the two registry files of a prefix as hives in memory, applies changes there at once and
 * writes each file back whole. An operation pins both files so that they are not reloaded under
 * it; each change goes into the hive and onto a pending list, and the outermost endOperation
 * either saves or discards. The pending list exists so that the changes can be replayed when the
 * file on disk has changed since it was read.
 */
#include "platform/registry_files.h"

#include "platform/errors.h"
#include "platform/host_io.h"
#include "platform/prefix.h"
#include "platform/wineserver.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvt {

namespace fs = std::filesystem;

// Used both for the first application and for the replay in save(). False means there was nothing
// to delete or copy, which is not an error; a HiveError passes to the caller. SetValue creates a
// missing key, while DeleteValue does not.
bool RegistryChange::applyTo(Hive& hive) const {
    switch (kind) {
    case CreateKey:
        hive.create(path);
        return true;
    case SetValue:
        hive.setValue(hive.create(path), value);
        return true;
    case DeleteValue: {
        Hive::Key* key = hive.find(path);
        return key && hive.deleteValue(key, value.name);
    }
    case DeleteTree:
        return hive.deleteTree(path);
    case MoveTree:
        // The copy comes first, so a failed one leaves the source in place. Without `deleteSource`
        // this is a plain copy.
        if (!hive.copyTree(path, target)) {
            return false;
        }
        if (deleteSource) {
            hive.deleteTree(path);
        }
        return true;
    }
    return false;
}

namespace {

bool writableByUser(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    // Root passes access(); a file or folder without any write bit still counts as
    // read-only then, as the read-only attribute does for files.
    return ::access(path.c_str(), W_OK) == 0 && (::geteuid() != 0 || (st.st_mode & 0222));
}

// Serialises saves of two instances of the program on the same prefix.
class PrefixLock {
  public:
    explicit PrefixLock(const fs::path& prefix) {
        FHandle = ::open((prefix / ".kvtconfig.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (FHandle >= 0) {
            // Blocks until the other instance lets go; a signal can interrupt flock(), so EINTR
            // means trying again.
            while (::flock(FHandle, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~PrefixLock() {
        if (FHandle >= 0) {
            ::close(FHandle);
        }
    }

  private:
    int FHandle = -1;
};

} // namespace

HiveFile::HiveFile(fs::path file, fs::path prefix, std::string relativeTo, std::string arch)
    : FPath(std::move(file)), FPrefix(std::move(prefix)), FRelativeTo(std::move(relativeTo)),
      FArch(std::move(arch)) {}

// A file replaced by rename has another inode, so the change shows even when size and time agree.
// The time is in nanoseconds: 5 s and 7 ns become 5000000007. A missing file gives nullopt, which
// equals an earlier nullopt, so a file that stays missing counts as unchanged.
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
    // Taken before the content is read: if another program writes in between, the identity no
    // longer matches and the change is noticed later. The other order would hide it.
    FLoaded = identityOf(FPath);
    if (!FLoaded) {
        // A missing file is an empty hive but not an unusable one, so a save may create it.
        FHive = Hive::empty(FRelativeTo, FArch);
        FHive->setFileName(FPath.string());
        return;
    }
    std::string bytes;
    if (!hostio::readWholeFile(FPath, bytes)) {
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
    // The first use loads even when pinned. After that, loading is held back while changes are
    // pending or the file is pinned, because load() drops the pending changes and replaces the
    // hive.
    if (!FHive || (!FPinned && FPending.empty() && identityOf(FPath) != FLoaded)) {
        load();
    }
}

void HiveFile::pin() {
    // Unpinned for a moment so that the refresh may reload; the operation then starts from the
    // current file and with no remembered answer.
    FPinned = false;
    FPinnedReason.reset();
    refreshIfChanged();
    FPinned = true;
}

Hive& HiveFile::hive() {
    refreshIfChanged();
    return *FHive;
}

std::optional<std::string> HiveFile::unwritableReason() {
    refreshIfChanged();
    if (FPinned) {
        // One answer per operation: it asks before every key it opens.
        if (!FPinnedReason) {
            // The nested call must see the file unpinned, or it would enter this branch again
            // without end.
            FPinned = false;
            FPinnedReason = unwritableReason();
            FPinned = true;
        }
        return *FPinnedReason;
    }
    if (FUnusable) {
        return *FUnusable + " It is left as it is.";
    }
    const bool exists = fs::exists(FPath);
    // The folder must be writable even when the file is, because writeFile() makes a temporary
    // file there and renames it. A file that does not exist yet needs the folder alone.
    if ((exists && !writableByUser(FPath)) || !writableByUser(FPath.parent_path())) {
        return "The registry file " + FPath.string() + " cannot be written by this user.";
    }
    return std::nullopt;
}

bool HiveFile::apply(const RegistryChange& change) {
    refreshIfChanged();
    try {
        const bool result = change.applyTo(*FHive);
        // Queued even when the result is false: on a replay against a newer file, the same change
        // may find something to act on.
        FPending.push_back(change);
        return result;
    } catch (const HiveError& e) {
        discard(); // the operation fails as a whole
        throw ERegistryException(e.what());
    }
}

void HiveFile::discard() {
    if (!FPending.empty()) {
        load();
    }
}

void HiveFile::save() {
    if (FPending.empty()) {
        return;
    }
    auto fail = [this](const std::string& message) {
        load(); // back to what is on disk; drops the pending changes
        throw ERegistryException(message);
    };
    if (auto reason = unwritableReason()) {
        fail(*reason);
    }
    PrefixLock lock(FPrefix);
    WineServerLockout lockout(FPrefix);
    if (!lockout.acquired() || runningWineServer(FPrefix)) {
        fail(wineServerRunningMessage(FPrefix));
    }
    if (identityOf(FPath) != FLoaded) {
        // Another program wrote the file since we read it: apply our changes to its version.
        std::vector<RegistryChange> pending = std::move(FPending);
        // load() clears FPending, which is why the changes were moved to a local list; they are
        // put back once all have been replayed.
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
    try {
        writeFile(FHive->serialize());
    } catch (const std::exception& e) {
        fail(e.what());
    }
    FPending.clear();
    // The rename gave the file a new identity; without recording it, our own save would look like
    // another program's change.
    FLoaded = identityOf(FPath);
}

// Replaces the file by writing a temporary one beside it and renaming that over it, so a reader
// finds either the old content or the whole new one. `err` is copied after each failing step
// because later calls may overwrite errno.
void HiveFile::writeFile(const std::string& bytes) {
    struct stat old {};
    const bool existed = ::stat(FPath.c_str(), &old) == 0;
    fs::path temp;
    const int fd = hostio::createTempBeside(FPath, temp);
    if (fd < 0) {
        throw std::runtime_error("Cannot write the registry file " + FPath.string() + ": " +
                                 std::strerror(errno));
    }
    bool ok = hostio::writeAll(fd, bytes.data(), bytes.size());
    int err = errno;
    if (ok && existed) {
        ::fchmod(fd, old.st_mode & 07777);
        // The temporary file belongs to whoever runs the program; for root, the former owner is
        // put back so that a user's registry does not become root's.
        if (::geteuid() == 0) {
            [[maybe_unused]] int ignored = ::fchown(fd, old.st_uid, old.st_gid);
        }
    }
    if (ok) {
        // Synced before the rename, so that the new name does not come to stand for content that
        // has not reached the disk.
        ok = hostio::syncFile(fd);
        err = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), FPath.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        throw std::runtime_error("Cannot write the registry file " + FPath.string() + ": " +
                                 std::strerror(err) + ". The file was left as it was.");
    }
    hostio::syncFolder(FPath.parent_path());
}

RegistryFiles::RegistryFiles(const fs::path& prefix, bool is64Bit)
    : FPrefix(prefix), F64Bit(is64Bit),
      FMachine(prefix / "system.reg", prefix, "REGISTRY\\\\Machine", is64Bit ? "win64" : "win32"),
      FUser(prefix / "user.reg", prefix, "REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000",
            is64Bit ? "win64" : "win32") {}

RegistryFiles& RegistryFiles::current() {
    static std::unique_ptr<RegistryFiles> instance;
    const WinePrefix& prefix = currentPrefix();
    // A change of prefix or bitness destroys the former instance, so references from an earlier
    // call must not be kept across it.
    if (!instance || instance->FPrefix != prefix.root() || instance->F64Bit != prefix.is64Bit()) {
        instance = std::make_unique<RegistryFiles>(prefix.root(), prefix.is64Bit());
    }
    return *instance;
}

HiveFile& RegistryFiles::file(RegistryRoot root) {
    return root == RegistryRoot::LocalMachine ? FMachine : FUser;
}

std::optional<std::string> RegistryFiles::writeBlocker(RegistryRoot root) {
    if (runningWineServer(FPrefix)) {
        return wineServerRunningMessage(FPrefix);
    }
    return file(root).unwritableReason();
}

void RegistryFiles::beginOperation() {
    // Operations nest: after two begins, the first end lowers the depth from 2 to 1 and returns,
    // ignoring its `commit`. The outermost end decides for all of them.
    if (FDepth++ == 0) {
        FMachine.pin();
        FUser.pin();
    }
}

void RegistryFiles::endOperation(bool commit) {
    if (--FDepth > 0) {
        return;
    }
    // Unpinned before saving, so that save() checks writability afresh instead of using the answer
    // remembered for the operation.
    FMachine.unpin();
    FUser.unpin();
    if (!commit) {
        FMachine.discard();
        FUser.discard();
        return;
    }
    // Each file is saved on its own; the second is dropped when the first fails.
    try {
        FMachine.save();
    } catch (...) {
        FUser.discard();
        throw;
    }
    FUser.save();
}

} // namespace kvt
