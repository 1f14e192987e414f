// The class library's registry handle, on the registry files of the current prefix, seen as
// a 32-bit Windows program sees them.
#pragma once

#include "platform/registry/registry_files.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kvt {

enum HKEY { HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE };

// The longest key name (one component of a path) that Windows and Wine keep. Wine drops a
// longer key, with everything below it, when it loads the file.
constexpr size_t kMaxKeyNameLength = 255;
// Why a key path cannot exist, naming the component that is too long; nothing when it can.
std::optional<std::string> KeyNameTooLong(const std::vector<std::string>& components);

// The names of a key path's parts ("Software\\Vorn\\" gives two): empty parts, of leading,
// doubled or trailing backslashes, are skipped.
std::vector<std::string> SplitKeyPath(const std::string& key);

class TRegistry {
  public:
    TRegistry(); // root HKEY_CURRENT_USER, no key open
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    HKEY RootKey() const { return FRootKey; }
    // A different root closes the open key; the same root changes nothing.
    void SetRootKey(HKEY root);

    // A key beginning with '\' is taken from the root, any other from the open key (or the
    // root when none is open). With canCreate, missing keys are created. Fails, without
    // raising, where the registry cannot be written.
    bool OpenKey(const std::string& key, bool canCreate);
    void CloseKey();
    std::string CurrentPath() const;

    void GetKeyNames(std::vector<std::string>& strings);
    // How many subkeys the open key has (none when no key is open), counted without reading
    // them.
    size_t SubkeyCount();
    // At least SubkeyCount, and near it, without walking the subkeys: room for a listing.
    size_t SubkeyCountAtMost();
    // Each subkey of the open key, in GetKeyNames' order, with its value `name` as
    // ReadString reads it once OpenKey has opened the subkey: an empty text where the subkey
    // cannot be opened or has no such value, ReadString's message where the value is not
    // text. Read in one pass over the subkeys' lines, without building the subkeys, so that
    // listing thousands of them costs a fraction of loading the file. `visit` may move what
    // it is given; it must not use this handle.
    struct SubkeyString {
        std::string Name;
        std::string Value;
        std::optional<std::string> Error;
    };
    using SubkeyStringVisitor = std::function<void(SubkeyString& subkey)>;
    void ForEachSubkeyString(const std::string& name, const SubkeyStringVisitor& visit);
    bool KeyExists(const std::string& key);
    // Inside an operation, while a Wine server owns the registry: reads `key` and everything
    // below it from Wine in one call, so that the operation's later reads there need none.
    // Nothing to do on the direct path, where the whole file is read anyway.
    void ReadAhead(const std::string& key);
    bool ValueExists(const std::string& name);
    // REG_SZ and REG_EXPAND_SZ (unexpanded); empty when absent. Raises ERegistryException
    // "Invalid data type for '%s'" for other types.
    std::string ReadString(const std::string& name);
    void WriteString(const std::string& name, const std::string& value);
    int32_t ReadInteger(const std::string& name);
    void WriteInteger(const std::string& name, int32_t value);
    bool DeleteValue(const std::string& name);
    // Removes the key with everything below it; false on failure. Never raises.
    bool DeleteKey(const std::string& key);
    // Copies a key with its values and subkeys to a new name, then (with deleteOld) removes
    // the old one. Does nothing when the old key is missing or the new one exists.
    void MoveKey(const std::string& oldName, const std::string& newName, bool deleteOld);

    // Why writes under `root` would fail right now, if they would: lets a window say so
    // before the user starts work.
    static std::optional<std::string> WriteBlocker(HKEY root);

    // How `root` is reached right now and what a window should say about it: whether
    // changes go to the files or live through a running Wine server, and what stops them.
    struct AccessReport {
        RegistryAccess access = RegistryAccess::Direct;
        std::string note; // one line for a status bar; empty on the direct way
        std::optional<std::string> blocker;
    };
    static AccessReport Access(HKEY root);

  private:
    using Path = std::vector<std::string>; // as the program names it, code page 1252
    struct Location {
        Hive::Path path;          // where the key lies in the file
        Hive::Key* key = nullptr; // null when it does not exist
        bool viaLink = false;     // a link key led there
    };
    // Every call works on one snapshot of the file's tree, taken once at its start: the file
    // may be read again meanwhile (another program replaced it), and keys of a tree must
    // never be used after that tree is gone.
    using Snapshot = std::shared_ptr<Hive>;
    Path resolve(const std::string& key) const;
    // The tree to read `logical` from, with that key read from a live server first.
    Snapshot viewOf(const Path& logical);
    Hive::Path physical(const Hive& hive, const Path& logical, bool* viaLink = nullptr) const;
    Location locate(const Hive& hive, const std::string& key) const;
    const Hive::Path& currentPhysical(const Hive& hive);
    Hive::Key* currentKey(const Hive& hive);
    bool cacheValid(const Hive& hive) const;
    void remember(const Hive& hive, Location location);
    HiveFile& file() const;
    RegistryRoot root() const;
    bool change(RegistryChange change);
    // Sets a value of the open key in one operation; a failure names the value.
    void writeValue(const std::string& name, regtext::Value value);

    HKEY FRootKey = HKEY_CURRENT_USER;
    bool FOpen = false;
    Path FCurrent;
    // The open key as found in the file, valid while the file's keys stay as they were.
    Location FLocation;
    uint64_t FCacheSerial = 0; // Hive::serial() of the tree the cache points into
    uint64_t FCacheGeneration = 0;
    // The last key opened from the root: callers return to one key again and again.
    std::string FLastRootText;
    Path FLastRootLogical;
    Location FLastRootLocation;
    uint64_t FLastRootSerial = 0;
    uint64_t FLastRootGeneration = 0;
};

// Groups registry changes into one save: they reach the disk together when commit() is
// called, or not at all (the destructor without commit drops them). Also reads a consistent
// view: the files are not read again while it lasts. Raises WineBusyError while another
// operation waits on Wine (wine_wait.h).
class RegistryOperation {
  public:
    RegistryOperation();
    ~RegistryOperation();
    RegistryOperation(const RegistryOperation&) = delete;
    RegistryOperation& operator=(const RegistryOperation&) = delete;
    void commit(); // raises ERegistryException when the save fails

  private:
    bool FDone = false;
};

} // namespace kvt
