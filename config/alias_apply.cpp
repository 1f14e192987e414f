/*
 * Turns a JSON document of aliases into registry changes, and registry aliases back into such a
 * document. Parsing checks the whole text first and yields entries in code page 1252; applying
 * compares these with what the store reads, scope by scope, and returns the changes made or, in a
 * dry run, those that would be made. One settings table drives both directions through member
 * pointers, each setting being either a flag or a text. Changes are made inside one registry
 * operation and take effect only with its commit, after the read batches have ended.
 */
#include "config/alias_apply.h"

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/text_compare.h"

#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

namespace kvt {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The addresses of these elements serve as the identity of a setting: they are compared, sorted
// and kept in sets below, so the table must not be copied.
constexpr std::span<const AliasSetting> kSettings(kAliasValues);

std::string settingNames() {
    std::string names;
    for (const AliasSetting& setting : kSettings) {
        names += (names.empty() ? "\"" : ", \"") + std::string(setting.Name) + "\"";
    }
    return names;
}

// The value of a setting for people: "True"/"False" or the text in UTF-8.
std::string shownValue(const AliasSetting& setting, const AliasSettings& values) {
    // A null Flag marks a text setting, and Text is used only then.
    if (setting.Flag) {
        return values.*setting.Flag ? "True" : "False";
    }
    return cp1252ToUtf8(values.*setting.Text);
}

// Texts are compared exactly, so a change of letter case alone counts as a difference.
bool sameValue(const AliasSetting& setting, const AliasSettings& a, const AliasSettings& b) {
    return setting.Flag ? a.*setting.Flag == b.*setting.Flag : a.*setting.Text == b.*setting.Text;
}

// Writes every setting, defaults included. Read back through ParseAliasDocument, such an entry
// gives all the values, so none is left to what the target alias happens to hold.
ordered_json entryJson(const std::string& name, HKEY scope, const AliasSettings& values) {
    ordered_json settings = ordered_json::object();
    for (const AliasSetting& setting : kSettings) {
        settings[setting.Name] = setting.Flag ? ordered_json(values.*setting.Flag)
                                              : ordered_json(cp1252ToUtf8(values.*setting.Text));
    }
    return {{"name", cp1252ToUtf8(name)}, {"scope", AliasScopeName(scope)}, {"settings", settings}};
}

// JSON keeps the last of two equal keys without a word; in a document that is a mistake.
json parseRefusingRepeatedKeys(std::string_view text) {
    // One set for each object still open: "name" in two entries of a list is no repetition, while
    // "name" twice in one entry is.
    std::vector<std::set<std::string>> keys;
    std::string repeated;
    const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) {
            keys.emplace_back();
        } else if (event == json::parse_event_t::object_end && !keys.empty()) {
            keys.pop_back();
        } else if (event == json::parse_event_t::key && !keys.empty() &&
                   !keys.back().insert(parsed.get<std::string>()).second && repeated.empty()) {
            repeated = parsed.get<std::string>();
        }
        // True keeps the value and lets parsing go on. A repeated key is reported only after the
        // whole text has parsed, so a syntax error further down is reported instead of it.
        return true;
    };
    json document;
    try {
        document = json::parse(text, watch);
    } catch (const json::exception& error) {
        throw EAliasDocument(std::string("The document is not JSON: ") + error.what());
    }
    if (!repeated.empty()) {
        throw EAliasDocument("The document names \"" + repeated +
                             "\" twice in one object; each may appear once.");
    }
    return document;
}

// The words complete the callers' sentences, as in "Entry 2 is a list".
std::string kindOf(const json& value) {
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return "a flag";
    case json::value_t::number_float:
        return "a fraction";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return "a number";
    case json::value_t::string:
        return "a string";
    case json::value_t::array:
        return "a list";
    default:
        return "an object";
    }
}

// A text of the document in code page 1252, or the reason it cannot be one.
std::string registryText(const std::string& utf8, const std::string& what) {
    // Checked before converting, so the conversion below is given only text that fits.
    if (!utf8FitsCp1252(utf8)) {
        throw EAliasDocument(what + " holds characters that the registry cannot keep: only those "
                                    "of the Windows Western code page (1252) can be stored.");
    }
    return utf8ToCp1252(utf8);
}

// Checks the shape, then the name and scope, then the settings, so that the later messages can
// quote the name; the first fault throws. A given `scope` fills in a missing "scope" field but
// does not override a different one, which is an error.
DesiredAlias parseEntry(const json& entry, const std::string& where, std::optional<HKEY> scope) {
    if (!entry.is_object()) {
        throw EAliasDocument(where + " is " + kindOf(entry) +
                             "; an alias is an object with \"name\", \"scope\" and \"settings\".");
    }
    for (const auto& [key, value] : entry.items()) {
        // Unknown fields are refused, not skipped: with a misspelt "absent" passed over, an alias
        // meant to be deleted would be kept or even created.
        if (key != "name" && key != "scope" && key != "settings" && key != "absent") {
            throw EAliasDocument(where + " has the field \"" + key +
                                 "\"; an alias has only \"name\", \"scope\", \"settings\" "
                                 "and \"absent\".");
        }
    }
    const auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) {
        throw EAliasDocument(where + " needs a \"name\", a string.");
    }
    // Quotes the name as the document has it, in UTF-8, because its conversion to code page 1252
    // comes next and can itself fail.
    const std::string named = where + " (\"" + name->get<std::string>() + "\")";
    DesiredAlias alias;
    alias.Name = registryText(name->get<std::string>(), named + ": the name");
    if (auto why = InvalidAliasName(alias.Name)) {
        throw EAliasDocument(named + ": " + *why);
    }
    const auto scopeField = entry.find("scope");
    if (scopeField != entry.end()) {
        // A scope that is not a string and one with an unknown name both end as nullopt and share
        // one message.
        const auto root = scopeField->is_string() ? AliasScopeNamed(scopeField->get<std::string>())
                                                  : std::nullopt;
        if (!root) {
            throw EAliasDocument(named + ": \"scope\" is \"global\" or \"user\", not " +
                                 scopeField->dump() + ".");
        }
        if (scope && *root != *scope) {
            throw EAliasDocument(named + " is for the scope " + scopeField->dump() + ", but --" +
                                 AliasScopeName(*scope) +
                                 " was asked for: remove its \"scope\" or change it.");
        }
        alias.Scope = *root;
    } else if (scope) {
        alias.Scope = *scope;
    } else {
        throw EAliasDocument(named + " names no \"scope\": give \"global\" or \"user\" (or "
                                     "--global or --user for all entries).");
    }
    const auto absent = entry.find("absent");
    if (absent != entry.end()) {
        if (!absent->is_boolean()) {
            throw EAliasDocument(named + ": \"absent\" is true or false, not " + absent->dump() +
                                 ".");
        }
        alias.Absent = absent->get<bool>();
    }
    const auto settings = entry.find("settings");
    // Without "settings", Given stays empty: ApplyAliases then keeps the values of an existing
    // alias, at most respelling its name, and creates a missing one from the defaults.
    if (settings == entry.end()) {
        return alias;
    }
    // Even an empty "settings" object is refused here, since its presence alone contradicts
    // "absent".
    if (alias.Absent) {
        throw EAliasDocument(named + " is to be absent: it takes no \"settings\".");
    }
    if (!settings->is_object()) {
        throw EAliasDocument(named + ": \"settings\" is " + kindOf(*settings) +
                             "; it is an object of setting names and values.");
    }
    for (const auto& [key, value] : settings->items()) {
        const AliasSetting* setting = FindAliasSetting(key);
        if (!setting) {
            throw EAliasDocument(named + ": unknown setting \"" + key + "\". The settings are " +
                                 settingNames() + ".");
        }
        // The parser has refused equal keys already; this catches two different keys that
        // FindAliasSetting leads to the same setting.
        for (const AliasSetting* given : alias.Given) {
            if (given == setting) {
                throw EAliasDocument(named + " gives the setting \"" + setting->Name + "\" twice.");
            }
        }
        const std::string what = named + ": the setting \"" + setting->Name + "\"";
        if (setting->Flag) {
            std::optional<bool> flag;
            if (value.is_boolean()) {
                flag = value.get<bool>();
            } else if (value.is_string()) {
                // Strings are taken too, in the forms ParseAliasFlag knows. A number leaves the
                // flag unset and is refused below.
                flag = ParseAliasFlag(value.get<std::string>());
            }
            if (!flag) {
                throw EAliasDocument(what + " is a flag: give true or false, not " + value.dump() +
                                     ".");
            }
            alias.Values.*setting->Flag = *flag;
        } else if (value.is_string()) {
            alias.Values.*setting->Text = registryText(value.get<std::string>(), what);
            if (auto why = InvalidAliasValue(*setting, alias.Values.*setting->Text)) {
                throw EAliasDocument(named + ": " + cp1252ToUtf8(*why));
            }
        } else if (value.is_number_integer()) {
            // A whole number is stored as its digits, 1024 as "1024", and checked like any other
            // text. A fraction such as 1.5 goes to the error below.
            alias.Values.*setting->Text = value.dump();
            if (auto why = InvalidAliasValue(*setting, alias.Values.*setting->Text)) {
                throw EAliasDocument(named + ": " + cp1252ToUtf8(*why));
            }
        } else {
            throw EAliasDocument(what + " is a text: give a string, not " + kindOf(value) + ".");
        }
        alias.Given.push_back(setting);
    }
    // The settings in the table's order, whatever order the document gave them in.
    std::sort(alias.Given.begin(), alias.Given.end());
    return alias;
}

// The key under which names are the same whatever their letter case. Names from the document and
// from the registry must both go through it to meet in the maps and sets below.
std::string upperName(const std::string& name) {
    return cp1252ToUpper(name);
}

// The settings of an existing alias, and which of them the store could not read.
struct Found {
    std::string Name; // as the registry spells it
    AliasSettings Values;
    std::set<const AliasSetting*> Unreadable;
};

Found readExisting(AliasStore& store, const std::string& name) {
    Found found{name, {}, {}};
    std::vector<std::string> errors;
    // An alias for which the store returns no values is treated as holding the defaults.
    found.Values = store.ReadAlias(name, &errors).value_or(AliasSettings{});
    // The store names the value in its message: "Invalid data type for 'Read Only'".
    for (const std::string& error : errors) {
        for (const AliasSetting& setting : kSettings) {
            // The quotes on both sides keep a name from matching inside a longer one: 'Only' is
            // not found in 'Read Only'.
            if (error.find("'" + std::string(setting.Name) + "'") != std::string::npos) {
                // ApplyAliases looks up the pointers of a document's Given in this set, so both
                // must point into the same table.
                found.Unreadable.insert(&setting);
            }
        }
    }
    return found;
}

} // namespace

std::span<const AliasSetting> AliasSettingTable() {
    return kSettings;
}

const AliasSetting* FindAliasSetting(std::string_view name) {
    return AliasValueNamed(name);
}

const char* AliasScopeName(HKEY root) {
    // Any root other than HKEY_LOCAL_MACHINE comes out as "user".
    return root == HKEY_LOCAL_MACHINE ? "global" : "user";
}

// Letter case counts here: "Global" gives nothing, which parseEntry reports as an error.
std::optional<HKEY> AliasScopeNamed(std::string_view name) {
    if (name == "global") {
        return HKEY_LOCAL_MACHINE;
    }
    if (name == "user") {
        return HKEY_CURRENT_USER;
    }
    return std::nullopt;
}

// Returns the entries in the document's order, all of them or none: the first fault throws before
// anything reaches the registry.
std::vector<DesiredAlias> ParseAliasDocument(std::string_view text, std::optional<HKEY> scope) {
    const json document = parseRefusingRepeatedKeys(text);
    if (!document.is_array() && !document.is_object()) {
        throw EAliasDocument("The document is " + kindOf(document) +
                             "; it is a list of aliases, as \"kvtconfig alias export --json\" "
                             "prints, or one alias.");
    }
    // A single object becomes a list of one, so the loop below and its messages treat it as entry
    // 1.
    const json entries = document.is_array() ? document : json::array({document});
    std::vector<DesiredAlias> aliases;
    std::map<std::pair<HKEY, std::string>, size_t> seen;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string where = "Entry " + std::to_string(i + 1);
        DesiredAlias alias = parseEntry(entries[i], where, scope);
        // "Data" as global and "DATA" as user may stand together, but not both in one scope.
        // Absent entries count too, so a document cannot both delete and set an alias. A failed
        // emplace leaves the first entry's index in place for the message.
        const auto [at, fresh] = seen.emplace(std::pair(alias.Scope, upperName(alias.Name)), i);
        if (!fresh) {
            throw EAliasDocument(where + " (\"" + cp1252ToUtf8(alias.Name) + "\") names the " +
                                 AliasScopeName(alias.Scope) + " alias of entry " +
                                 std::to_string(at->second + 1) +
                                 " again (names are the same whatever their letter case).");
        }
        aliases.push_back(std::move(alias));
    }
    return aliases;
}

std::string AliasDocumentEntry(const std::string& name, HKEY scope, const AliasSettings& values) {
    return entryJson(name, scope, values).dump(2);
}

// With no names given, exports all aliases of the roots. A wanted alias that cannot be read in
// full throws instead of being left out.
std::string AliasDocumentOf(const std::vector<HKEY>& roots, const std::vector<std::string>& names) {
    RegistryOperation operation; // one consistent view of the registry
    AliasStore store;
    std::vector<bool> found(names.size(), false);
    const auto wanted = [&](const std::string& alias) {
        bool any = names.empty();
        for (size_t i = 0; i < names.size(); ++i) {
            // The loop does not stop at the first match: if the names hold one alias in two
            // spellings, both must be marked as found, or the check at the end would report one as
            // missing.
            if (cp1252EqualsNoCase(names[i], alias)) {
                any = found[i] = true;
            }
        }
        return any;
    };
    ordered_json list = ordered_json::array();
    for (HKEY root : roots) {
        AliasReadBatch batch(root);
        ListedAliases entries = store.ListAliases(root);
        entries.SortByName();
        for (const ListedAliases::Entry& listed : entries) {
            const std::string name(listed.Name);
            if (!wanted(name)) {
                continue;
            }
            // Tested after the filter, so that a faulty name elsewhere does not stop an export
            // that asks for other aliases.
            if (listed.NameProblem) {
                throw ERegistryException(
                    "The alias \"" + cp1252ToUtf8(name) +
                    "\" cannot be exported: " + std::string(*listed.NameProblem));
            }
            std::vector<std::string> errors;
            const auto values = store.ReadAlias(name, &errors);
            // The document has no way to mark a value as unreadable, so one such value stops the
            // export.
            if (!errors.empty()) {
                throw ERegistryException("The " + std::string(AliasScopeName(root)) + " alias \"" +
                                         cp1252ToUtf8(name) +
                                         "\" cannot be exported: " + errors.front() + ".");
            }
            list.push_back(entryJson(name, root, values.value_or(AliasSettings{})));
        }
    }
    for (size_t i = 0; i < names.size(); ++i) {
        // A name is missing only if none of the roots had it; one match in either scope is enough.
        if (!found[i]) {
            throw ERegistryException("No alias \"" + cp1252ToUtf8(names[i]) + "\" to export.");
        }
    }
    return list.dump(2);
}

// Handles each scope in turn: first its entries in the document's order, then, with Exact, the
// aliases left over. A dry run takes the same path and skips only the store's writes and the
// commit, so it returns the changes a real run would attempt.
std::vector<AliasChange> ApplyAliases(const std::vector<DesiredAlias>& aliases,
                                      const ApplyOptions& options) {
    // The scopes asked for, joined by those the entries name. Exact later looks at options.Scopes
    // again, not at this longer list.
    std::vector<HKEY> scopes = options.Scopes;
    for (const DesiredAlias& alias : aliases) {
        if (std::find(scopes.begin(), scopes.end(), alias.Scope) == scopes.end()) {
            scopes.push_back(alias.Scope);
        }
    }
    // Global first, as everywhere else.
    std::sort(scopes.begin(), scopes.end(), [](HKEY a, HKEY b) { return a > b; });

    RegistryOperation operation; // every change reaches the registry together, or none
    std::vector<std::unique_ptr<AliasReadBatch>> batches;
    for (HKEY scope : scopes) {
        batches.push_back(std::make_unique<AliasReadBatch>(scope));
    }
    AliasStore store;
    std::vector<AliasChange> changes;
    for (HKEY scope : scopes) {
        // Only this call on the store is given the scope; the reads and writes after it name just
        // the alias. Listing must therefore stay first in each pass.
        const ListedAliases entries = store.ListAliases(scope);
        if (!store.AliasesKeyOpened()) {
            throw ERegistryException(std::string("The ") + AliasScopeName(scope) +
                                     " aliases key cannot be opened or created.");
        }
        std::map<std::string, std::string> existing; // upper-case name -> the registry's
        for (const ListedAliases::Entry& entry : entries) {
            // Aliases with a name problem stay out of the map, so they are neither matched with an
            // entry nor deleted by Exact.
            if (!entry.NameProblem) {
                existing.emplace(upperName(std::string(entry.Name)), entry.Name);
            }
        }
        // Deletes an alias, noting what it held.
        const auto deleteAlias = [&](const std::string& name) {
            // Read before the deletion, as the change reports what is lost.
            const Found before = readExisting(store, name);
            AliasChange change{scope, name, AliasAction::Delete, std::nullopt, {}};
            for (const AliasSetting& setting : kSettings) {
                const bool unreadable = before.Unreadable.count(&setting) > 0;
                // Values equal to the defaults are left out of the report. An unreadable one is
                // always listed, since what was read for it says nothing about what is stored.
                if (unreadable || !sameValue(setting, before.Values, AliasSettings{})) {
                    change.Values.push_back(
                        {&setting, shownValue(setting, before.Values), std::nullopt, unreadable});
                }
            }
            if (!options.DryRun) {
                store.DeleteAlias(name);
            }
            changes.push_back(std::move(change));
        };
        std::set<std::string> wanted;
        for (const DesiredAlias& alias : aliases) {
            if (alias.Scope != scope) {
                continue;
            }
            const auto at = existing.find(upperName(alias.Name));
            if (alias.Absent) {
                if (at != existing.end()) {
                    deleteAlias(at->second);
                    // Erased so that the Exact pass does not delete it a second time, and only
                    // after the deletion, which still uses the name held in this map element.
                    existing.erase(at);
                }
                continue;
            }
            // Noted before the comparison: an alias that needs no change must still count as
            // wanted, or Exact would delete it.
            wanted.insert(upperName(alias.Name));
            AliasChange change{scope, alias.Name, AliasAction::Change, std::nullopt, {}};
            if (at == existing.end()) {
                change.Action = AliasAction::Create;
                // The report names only the settings the document gave, while WriteAlias is handed
                // the full set with the defaults for the rest.
                for (const AliasSetting* setting : alias.Given) {
                    change.Values.push_back(
                        {setting, std::nullopt, shownValue(*setting, alias.Values), false});
                }
                if (!options.DryRun && !store.WriteAlias(alias.Name, alias.Values)) {
                    throw ERegistryException("The alias \"" + cp1252ToUtf8(alias.Name) +
                                             "\" cannot be created.");
                }
                changes.push_back(std::move(change));
                continue;
            }
            const Found before = readExisting(store, at->second);
            // Starting from the present values keeps each setting that the document does not
            // mention.
            AliasSettings after = before.Values;
            // What the store is told was there: an unreadable value the document names
            // differs from it, so that it is written again with a type the engine reads.
            AliasSettings shown = before.Values;
            for (const AliasSetting* setting : alias.Given) {
                const bool unreadable = before.Unreadable.count(setting) > 0;
                if (setting->Flag) {
                    after.*setting->Flag = alias.Values.*setting->Flag;
                    if (unreadable) {
                        shown.*setting->Flag = !(after.*setting->Flag);
                    }
                } else {
                    after.*setting->Text = alias.Values.*setting->Text;
                    if (unreadable) {
                        // A wanted "" is shown as "?", and a wanted "32" as "", so the two differ
                        // in either case.
                        shown.*setting->Text = (after.*setting->Text).empty() ? "?" : "";
                    }
                }
                // An unreadable value counts as a change even if the substitute read for it
                // happens to equal the wanted one.
                if (unreadable || !sameValue(*setting, before.Values, after)) {
                    change.Values.push_back({setting, shownValue(*setting, before.Values),
                                             shownValue(*setting, after), unreadable});
                }
            }
            // The alias was found without regard to letter case, so the names can differ here only
            // in that, as "DATA" and "Data" do.
            if (before.Name != alias.Name) {
                change.RenamedFrom = before.Name;
            }
            // An alias that is already as the document wants it is neither written nor reported.
            if (change.Values.empty() && !change.RenamedFrom) {
                continue;
            }
            if (!options.DryRun) {
                // The rename comes first because the values are then written under the new name.
                if (change.RenamedFrom && !store.RenameAlias(before.Name, alias.Name)) {
                    throw ERegistryException("The alias \"" + cp1252ToUtf8(before.Name) +
                                             "\" cannot be renamed to \"" +
                                             cp1252ToUtf8(alias.Name) + "\".");
                }
                if (!change.Values.empty() && !store.WriteAliasChanges(alias.Name, shown, after)) {
                    throw ERegistryException("The alias \"" + cp1252ToUtf8(alias.Name) +
                                             "\" cannot be written.");
                }
            }
            changes.push_back(std::move(change));
        }
        // Exact reaches only the scopes asked for; one that came in through an entry keeps its
        // other aliases. With no entries at all, Exact deletes every alias in the map for each
        // scope asked for.
        if (!options.Exact || std::find(options.Scopes.begin(), options.Scopes.end(), scope) ==
                                  options.Scopes.end()) {
            continue;
        }
        std::vector<std::string> extra;
        for (const auto& [upper, name] : existing) {
            if (!wanted.count(upper)) {
                extra.push_back(name);
            }
        }
        SortByLstrcmp(extra, [](const std::string& name) -> const std::string& { return name; });
        for (const std::string& name : extra) {
            deleteAlias(name);
        }
    }
    // The batches are operations inside this one: they end first, or the commit below would
    // only close an inner level and the changes would be dropped with the last batch.
    batches.clear();
    // An exception above skips the commit as well, so a failure at the last alias also drops the
    // changes made before it.
    if (!options.DryRun) {
        operation.commit();
    }
    return changes;
}

} // namespace kvt
