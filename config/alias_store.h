// The engine's database aliases in the registry: one key per alias below
// Software\Vorn\TrevantLinks\Configuration\Aliases of either root, with up to eighteen text
// values. Also the window placement and the engine's installation folder.
#pragma once

#include "platform/registry.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kvt {

struct AliasSettings {
    std::string Path;
    bool Exclusive = false;
    bool ReadOnly = false;
    bool LockEdits = false;
    bool SeparateWorkspace = false;
    bool UseDefaults = false;
    bool UseConstraints = false;
    bool UseAllowZeroLength = false;
    bool RenamePrimary = false;
    bool ShowGUIDs = false;
    bool DisableRefresh = false;
    bool DisableSeeChanges = false;
    bool ReportIndexesCaseSensitive = false;
    std::string SystemDb;
    std::string UserName;
    std::string Connect;
    std::string PrefetchThreshold;
    std::string PrefetchResetEvery;

    bool operator==(const AliasSettings&) const = default;
};

struct AliasEntry {
    std::string Name;
    std::string Path;
};

struct WindowPlacement {
    std::optional<int32_t> Left, Top, Width, Height;
};

// A name the store cannot take as an alias key, with the reason; nothing otherwise.
std::optional<std::string> InvalidAliasName(const std::string& name);

class AliasStore {
  public:
    AliasStore();
    ~AliasStore();

    // The aliases of a root in the registry's order; makes that root the current one.
    std::vector<AliasEntry> ListAliases(HKEY root);
    std::optional<AliasSettings> ReadAlias(const std::string& name);
    // False when the alias key could not be opened or created (nothing was written).
    bool WriteAlias(const std::string& name, const AliasSettings& settings);
    void DeleteAlias(const std::string& name);
    void RenameAlias(const std::string& oldName, const std::string& newName);

    static WindowPlacement LoadWindowPlacement();
    static void SaveWindowPlacement(int32_t left, int32_t top, int32_t width, int32_t height);
    static std::optional<std::string> ReadEngineFolder();

    // The file of an engine build ("30", "35", "3x") in the engine folder.
    static std::string EngineLibrary(const std::string& folder, const std::string& build);

  private:
    std::unique_ptr<TRegistry> FRegistry;
};

} // namespace kvt
