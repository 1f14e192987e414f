// The registry of a prefix whose Wine server is running. The server holds the registry in
// memory and writes the files only now and then, so the files are stale and must not be
// written behind its back: reads and writes go through Wine instead, one Wine process per
// operation. That process is our registry helper (kvtreg64.exe or kvtreg32.exe, installed
// beside the program), which applies a whole batch of changes with the registry API and
// answers with what it read back; Wine's reg tool, through .reg files, is the fallback when
// the helper cannot start.
#pragma once

#include "platform/registry/hive.h"
#include "platform/registry/read_back.h"
#include "platform/registry/registry_change.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kvt {

class LiveRegistry {
  public:
    LiveRegistry(std::filesystem::path prefix, RegistryRoot root, bool is64Bit);

    // Why Wine cannot be used for this prefix (not installed, cannot start), if so.
    std::optional<std::string> unavailableReason() const;

    // The key at `path` (as it lies in the file: explicit Wow6432Node) with everything below
    // it, as the server holds it now, put into `into` in place of what it held there.
    // False when the key does not exist. Raises ERegistryException when Wine fails.
    bool fetch(const Hive::Path& path, Hive& into) const;

    // Applies `changes` through Wine in one run, then reads the touched keys back and checks
    // them against `expected` (the tree with the changes applied). Raises
    // ERegistryException naming what did not land.
    void commit(const std::vector<RegistryChange>& changes, const Hive& expected) const;

    // Which way the last call went: "live through WINE (registry helper)", or "live through
    // WINE (reg tool: why the helper could not be used)"; empty before the first.
    const std::string& route() const { return FRoute; }

  private:
    ReadBack commitWithRegTool(const std::vector<RegistryChange>& changes, const Hive& expected,
                               const std::vector<Hive::Path>& roots) const;
    // Nothing when the helper could not start (and so changed nothing).
    std::optional<ReadBack> commitWithHelper(const std::vector<RegistryChange>& changes,
                                             const std::vector<Hive::Path>& roots) const;
    // What the server holds now (`actual`, the keys read back), key by key, against what the
    // changes meant to leave; raises ERegistryException naming the first that differs.
    void checkLanded(const std::vector<RegistryChange>& changes, const Hive& expected,
                     const ReadBack& actual) const;
    bool fetchWithRegTool(const Hive::Path& path, Hive& into) const;
    // The helper's answers; nothing when it could not start (FHelperProblem says why).
    // `doing` says what it does, for the user; `writes` whether it changes anything.
    std::optional<std::string> runHelper(const std::string& requests, const std::string& doing,
                                         bool writes) const;
    // The prefix's kind, as its registry files name it: "win64" or "win32".
    const char* arch() const { return F64Bit ? "win64" : "win32"; }
    // What a run does, in words for the user.
    std::string readingText(const Hive::Path& path) const;
    std::string writingText(const std::vector<RegistryChange>& changes,
                            const std::vector<Hive::Path>& roots) const;

    std::filesystem::path FPrefix;
    RegistryRoot FRoot;
    bool F64Bit;
    // Why the helper cannot be used here, once found out; then the reg tool is used.
    mutable std::optional<std::string> FHelperProblem;
    mutable std::string FRoute;
};

// The registry helper Wine runs for a prefix of this kind: KVT_REGISTRY_HELPER_DIR when set,
// else lib/kvtconfig/ of the program's installation or build tree (beside bin/, found from
// bin/ or libexec/kvtconfig/).
std::filesystem::path registryHelperProgram(bool is64Bit);

} // namespace kvt
