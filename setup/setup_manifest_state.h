// What the recorder and the undo both read: the state of a file that the record names, and
// registry values as the setup writes them.
#pragma once

#include "platform/registry/registry_files.h"
#include "setup/setup_manifest.h"

#include <filesystem>
#include <string>

namespace kvt {

// The state of the file `name` in the open folder `folderFd`, hashing its bytes; never
// through a link. A missing name, or one that holds no plain file, counts as no file. When
// `copyFolder` is given (not -1), the bytes are also copied there as `copyName`, private
// (0600) in every copy. Raises std::runtime_error naming `shown` when it cannot be read.
RecordedFile ReadFileStateAt(int folderFd, const std::string& name, const std::string& shown,
                             int copyFolder = -1, const std::string& copyName = {});

// The same for an open file (read from where it stands).
RecordedFile ReadOpenFileState(int fd, const std::string& shown, int copyFolder = -1,
                               const std::string& copyName = {});

// The same for a record path (relative to the prefix): a missing folder on the way means no
// file; a link on the way raises std::runtime_error.
RecordedFile ReadRecordedFile(const RecordedPaths& paths, const std::filesystem::path& relative);

// A registry key path below a root ("Software\\Vorn"), as the hive names it.
Hive::Path RecordedKeyPath(const std::string& key);

// The values and keys the setup writes are all below HKEY_CURRENT_USER\Software, which the
// 32-bit view shares unchanged: the key's path in the file is its name. A link key on the way
// would lead elsewhere, and is refused rather than followed. Used inside a RegistryOperation.
class RecordedRegistry {
  public:
    explicit RecordedRegistry(HKEY root); // HKEY_CURRENT_USER only; else std::runtime_error
    // The key as the file (or a running server) holds it now; nothing when it is missing.
    Hive::Key* find(const std::string& key);
    RecordedValue value(const std::string& key, const std::string& name);
    bool keyIsEmpty(const std::string& key);
    void apply(const RegistryChange& change);

  private:
    HiveFile& file() const;
    HKEY FRoot;
};

} // namespace kvt
