// The registry of a prefix whose Wine server is running. The server holds the registry in
// memory and writes the files only now and then, so the files are stale and must not be
// written behind its back: reads and writes go through Wine's own reg tool instead, one
// Wine process per operation wherever the names allow it.
#pragma once

#include "platform/registry/hive.h"
#include "platform/registry/registry_files.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kvt {

class LiveRegistry {
  public:
    LiveRegistry(std::filesystem::path prefix, RegistryRoot root);

    // Why Wine cannot be used for this prefix (not installed, cannot start), if so.
    std::optional<std::string> unavailableReason() const;

    // The key at `path` (as it lies in the file: explicit Wow6432Node) with everything below
    // it, as the server holds it now, put into `into` in place of what it held there.
    // False when the key does not exist. Raises ERegistryException when Wine fails.
    bool fetch(const Hive::Path& path, Hive& into) const;

    // Applies `changes` through Wine as one import, then reads the touched keys back and
    // checks them against `expected` (the tree with the changes applied). Raises
    // ERegistryException naming what did not land.
    void commit(const std::vector<RegistryChange>& changes, const Hive& expected) const;

  private:
    std::filesystem::path FPrefix;
    RegistryRoot FRoot;
};

} // namespace kvt
