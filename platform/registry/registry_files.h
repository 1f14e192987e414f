// The two registry files of the current prefix as one store: loading, refreshing when they
// change on disk, and saving one operation at a time under a lock, atomically.
#pragma once

#include "platform/registry/hive.h"
#include "platform/registry/registry_change.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kvt {

class LiveRegistry;

// Which way an operation reaches a registry file.
enum class RegistryAccess {
    Direct, // no Wine server runs: the file itself, read and written in Wine's format
    Live,   // a Wine server owns the registry: through Wine (our registry helper)
};

class HiveFile {
  public:
    HiveFile(std::filesystem::path file, std::filesystem::path prefix, std::string relativeTo,
             std::string arch, RegistryRoot root);
    ~HiveFile();

    // The file's tree, read again first when the file changed on disk and nothing is pending.
    // Callers hold the returned snapshot for as long as they use keys of it: a later call may
    // read the file again, and the tree they hold stays alive until they let it go.
    std::shared_ptr<Hive> hive();
    const std::filesystem::path& path() const { return FPath; }

    // Why the file cannot be written at all (unusable, or not writable by the user; on the
    // live path: Wine cannot be started).
    std::optional<std::string> unwritableReason();

    // The way the current operation goes (decided when it begins).
    RegistryAccess access() const { return FAccess; }
    // The way the last operation went, in words: "files", or "live through WINE (how)"
    // (empty when it went live without reaching Wine).
    std::string route() const;
    // On the live path, reads what the server holds at `path` and below, once per operation;
    // nothing to do on the direct path, where the whole file is read.
    void prepare(const Hive::Path& path);

    // Applies a change in memory and keeps it for the next save.
    bool apply(RegistryChange change);
    // Saves the pending changes as one write; on failure nothing is written, the tree goes
    // back to what is on disk, and the error is raised as ERegistryException.
    void save();
    // Drops the pending changes.
    void discard();
    // While pinned the file is not read again, so that one operation sees one state. Each
    // pin begins an operation and decides its way: live while a Wine server runs.
    // `serverLocks`: the Wine server's lock files as the operation found them at its start,
    // which its save locks out (found again when not given).
    void pin(RegistryAccess access,
             std::optional<std::vector<std::filesystem::path>> serverLocks = std::nullopt);
    void unpin() {
        FPinned = false;
        FPinnedReason.reset();
        FServerLocks.reset();
    }

  private:
    struct Identity {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = -1;
        int64_t mtimeNs = 0;
        bool operator==(const Identity&) const = default;
    };
    static std::optional<Identity> identityOf(const std::filesystem::path& file);
    void load();
    void refreshIfChanged();
    void writeFile(const Hive::Image& image);
    void resetLive();
    void saveLive(const Hive& expected);
    std::optional<std::string> prefixLockProblem() const;

    std::filesystem::path FPath;
    std::filesystem::path FPrefix;
    std::string FRelativeTo;
    std::string FArch;
    std::shared_ptr<Hive> FHive;
    std::optional<Identity> FLoaded; // of the file last read or written; none: no file
    std::optional<std::vector<std::filesystem::path>> FServerLocks;
    bool FStaleRemoved = false; // left-behind temporary files were looked for
    std::optional<std::string> FUnusable;
    std::vector<RegistryChange> FPending;
    bool FPinned = false;
    std::optional<std::optional<std::string>> FPinnedReason; // unwritableReason() while pinned

    // The live path: the keys read from the server in this operation, with our changes.
    RegistryAccess FAccess = RegistryAccess::Direct;
    std::unique_ptr<LiveRegistry> FLive;
    std::shared_ptr<Hive> FLiveHive;
    std::vector<Hive::Path> FFetched;
    std::optional<std::string> FServerWithoutWine; // a server runs and Wine cannot be started
};

class RegistryFiles {
  public:
    // The registry of the current prefix.
    static RegistryFiles& current();

    explicit RegistryFiles(const std::filesystem::path& prefix, bool is64Bit);
    HiveFile& file(RegistryRoot root);
    bool is64Bit() const { return F64Bit; }
    const std::filesystem::path& prefix() const { return FPrefix; }

    // Why a write to `root` would fail now (an unusable or read-only file; with a running Wine
    // server, a Wine that cannot be started), or nothing when it can be written.
    std::optional<std::string> writeBlocker(RegistryRoot root);
    // The way an operation on `root` would go now.
    RegistryAccess accessNow() const;
    // The way the last operation went, in words (HiveFile::route), live first.
    std::string route() const;

    // Operations nest; changes are saved when the outermost one ends.
    void beginOperation();
    void endOperation(bool commit);
    // Called when an outermost operation has ended, whichever way (a window shows route()).
    static void observeOperations(std::function<void()> observer);

  private:
    std::filesystem::path FPrefix;
    bool F64Bit;
    HiveFile FMachine;
    HiveFile FUser;
    int FDepth = 0;
};

} // namespace kvt
