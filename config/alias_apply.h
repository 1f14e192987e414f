// Aliases as a desired state: a JSON document lists aliases with their settings (the form
// "alias show --json" prints one in, "alias export --json" prints a list in), and applying
// it makes a scope hold just that, in one registry operation.
#pragma once

#include "config/alias_rules.h"
#include "config/alias_store.h"

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kvt {

// One of the eighteen settings: the one table of alias values. Flags as people write them
// (True/False, yes/no, on/off, 1/0) are ParseAliasFlag's.
using AliasSetting = AliasValue;
// The eighteen in the order the store reads them.
std::span<const AliasSetting> AliasSettingTable();
// The setting of that name, letter case aside; nothing for an unknown name.
const AliasSetting* FindAliasSetting(std::string_view name);

// "global" or "user", as the documents name the roots; and back.
const char* AliasScopeName(HKEY root);
std::optional<HKEY> AliasScopeNamed(std::string_view name);

// An alias as the document wants it. Settings it does not name stay as they are (a new alias
// gets them clear or empty).
struct DesiredAlias {
    std::string Name; // code page 1252
    HKEY Scope = HKEY_CURRENT_USER;
    AliasSettings Values;
    std::vector<const AliasSetting*> Given; // the settings the document names
    bool Absent = false;                    // the alias is to be deleted ("absent": true)
};

// A document that cannot be applied; the message names the entry and what is wrong with it.
class EAliasDocument : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// Checks a whole document before anything is done with it: a list of aliases, or one alias,
// each {"name", "scope", "settings"} (or {"name", "scope", "absent": true} for one to delete)
// with known settings, flags as true/false (or the words
// ParseAliasFlag takes) and texts as strings (or whole numbers), every text in code page
// 1252. `scope`, when given, is the scope of entries that name none, and an entry naming
// another one is refused. Raises EAliasDocument.
std::vector<DesiredAlias> ParseAliasDocument(std::string_view json, std::optional<HKEY> scope);

// The document of the aliases of `roots` (all of them, or those `names` name), each with all
// eighteen settings, in the window's order; ParseAliasDocument reads it back. Raises
// ERegistryException naming an alias whose values cannot be read, or a name not found.
std::string AliasDocumentOf(const std::vector<HKEY>& roots,
                            const std::vector<std::string>& names = {});
// One alias in the document's form, as "alias show --json" prints it.
std::string AliasDocumentEntry(const std::string& name, HKEY scope, const AliasSettings& values);

// One setting an apply changes: texts in UTF-8, flags "True"/"False". A missing side is an
// alias that does not exist (before a creation, after a deletion).
struct AliasValueChange {
    const AliasSetting* Setting;
    std::optional<std::string> Before, After;
    bool Unreadable = false; // the value before is of a type the store cannot read
};

enum class AliasAction { Create, Change, Delete };

struct AliasChange {
    HKEY Scope;
    std::string Name; // as the alias is named after the apply (code page 1252)
    AliasAction Action;
    std::optional<std::string> RenamedFrom; // a change of letter case alone
    std::vector<AliasValueChange> Values;
};

struct ApplyOptions {
    // The scopes the document describes whole: with `exact`, aliases there that it does not
    // list are deleted.
    std::vector<HKEY> Scopes;
    bool Exact = false;
    bool DryRun = false;
};

// Makes the registry hold what `aliases` ask, in one registry operation (one save of each
// file, or one batch through a running Wine server): creates, changes, renames a change of
// letter case and, with Exact, deletes. A dry run changes nothing. Returns what changed (or
// would); an alias or value as wanted already is not listed. Raises ERegistryException when
// the registry cannot be written; then nothing was.
std::vector<AliasChange> ApplyAliases(const std::vector<DesiredAlias>& aliases,
                                      const ApplyOptions& options);

} // namespace kvt
