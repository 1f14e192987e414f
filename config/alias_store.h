// The engine's database aliases in the registry: one key per alias below the aliases key of
// either root, with up to eighteen text values (alias_rules.h says which). Also the window
// placement and the engine's installation folder.
#pragma once

#include "config/alias_rules.h"
#include "config/listed_aliases.h"
#include "platform/registry/registry.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvt {

struct WindowPlacement {
    std::optional<int32_t> Left, Top, Width, Height;
};

// Raised by a store operation given a name it cannot take: one that cannot address an alias
// key at all, or a name that breaks InvalidAliasName for a write or as a new name. The
// message is the reason.
class EInvalidAliasName : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};
class EInvalidAliasValue : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// The aliases key of a root as a .reg file names it ("HKEY_CURRENT_USER\Software\...\Aliases"),
// for messages.
std::string AliasesKeyText(HKEY root);

// Reads that belong together (the window's opening, a Refresh) as one registry operation:
// they see one state, and while a Wine server runs, the engine's keys come from Wine in one
// call instead of one per read.
class AliasReadBatch {
  public:
    explicit AliasReadBatch(HKEY root);
    // Ends the batch, saving what its reads created (the aliases key of a first listing).
    // Without it, the batch's end drops that.
    void finish() { FOperation.commit(); }

  private:
    RegistryOperation FOperation;
};

class AliasStore {
  public:
    AliasStore();
    ~AliasStore();

    // The aliases of a root in the registry's order; makes that root the current one. An
    // alias that cannot be read is listed with an empty path and its error.
    ListedAliases ListAliases(HKEY root);
    // The same, each alias handed to `visit` as it is read (its strings may be taken): no
    // list of them all is made. `expect`, when given, is told how many there are first.
    void ForEachAlias(HKEY root, const std::function<void(AliasEntry&)>& visit,
                      const std::function<void(size_t)>& expect = {});
    // Makes `root` the current one without listing its aliases, for work on one alias.
    void UseRoot(HKEY root);
    // Whether the last listing could open the aliases key at all.
    bool AliasesKeyOpened() const { return FListed; }
    // Not found when the alias has no key; raises ERegistryException, saying why, when its key
    // exists but cannot be opened. A value of the wrong type raises, unless `errors`
    // is given: it then reads as clear or empty, and its error is added there.
    std::optional<AliasSettings> ReadAlias(const std::string& name,
                                           std::vector<std::string>* errors = nullptr);
    bool AliasExists(const std::string& name);
    // Writes all eighteen values. A value that does not fit its kind raises
    // EInvalidAliasValue, and nothing is written. False when the alias key could not be opened or
    // created (nothing was written).
    bool WriteAlias(const std::string& name, const AliasSettings& settings);
    // Writes only the values whose fields differ between what was shown and what is written
    // now, so that a value the user did not touch stays as another program stored it (a
    // type or characters this program cannot read back). A key that is missing gets all
    // eighteen.
    bool WriteAliasChanges(const std::string& name, const AliasSettings& shown,
                           const AliasSettings& settings);
    // Raises ERegistryException, saying why, when an existing alias key cannot be removed.
    void DeleteAlias(const std::string& name);
    // Nothing happens when the old alias has no key or another alias has the new name (raises
    // as ReadAlias does when the old key cannot be opened); a
    // change of letter case alone renames the key. True when the key was renamed.
    bool RenameAlias(const std::string& oldName, const std::string& newName);

    // Nothing while a Wine server runs: the placement is never worth a Wine call, and it is
    // not saved then either.
    static WindowPlacement LoadWindowPlacement();
    // The way the registry of `root` is reached now, and what stops a write there, for the
    // windows to show.
    static TRegistry::AccessReport Access(HKEY root);
    // False, without raising, when the placement could not be saved (a running Wine server,
    // a file that cannot be written): it is not worth an error.
    static bool SaveWindowPlacement(int32_t left, int32_t top, int32_t width, int32_t height);
    static std::optional<std::string> ReadEngineFolder();

    // The file of an engine build ("30", "35", "3x") in the engine folder.
    static std::string EngineLibrary(const std::string& folder, const std::string& build);

  private:
    // Opens the alias's key: false when there is none.
    bool openExisting(const std::string& name);
    bool writeValues(const std::string& name, const AliasSettings& settings,
                     const AliasSettings* shown);

    std::unique_ptr<TRegistry> FRegistry;
    bool FListed = false;
};

} // namespace kvt
