#include "cli/alias_commands.h"

#include "cli/commands.h"
#include "config/alias_store.h"
#include "platform/codepage.h"
#include "platform/text_compare.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace kvt::cli {

namespace {

using nlohmann::ordered_json;

const std::string kAliasesPath = "Software\\Vorn\\TrevantLinks\\Configuration\\Aliases";

// The eighteen settings by the names the registry uses, in the order the store reads them.
struct Setting {
    const char* name;
    bool AliasSettings::*flag;
    std::string AliasSettings::*text;
};
constexpr Setting kSettings[] = {
    {"Path", nullptr, &AliasSettings::Path},
    {"Exclusive", &AliasSettings::Exclusive, nullptr},
    {"Read Only", &AliasSettings::ReadOnly, nullptr},
    {"Lock Edits", &AliasSettings::LockEdits, nullptr},
    {"Separate Workspace", &AliasSettings::SeparateWorkspace, nullptr},
    {"Use Defaults", &AliasSettings::UseDefaults, nullptr},
    {"Use Constraints", &AliasSettings::UseConstraints, nullptr},
    {"Use AllowZeroLength", &AliasSettings::UseAllowZeroLength, nullptr},
    {"Rename Primary", &AliasSettings::RenamePrimary, nullptr},
    {"Show GUIDs", &AliasSettings::ShowGUIDs, nullptr},
    {"Disable Refresh", &AliasSettings::DisableRefresh, nullptr},
    {"Disable SeeChanges", &AliasSettings::DisableSeeChanges, nullptr},
    {"ReportIndexesCaseSensitive", &AliasSettings::ReportIndexesCaseSensitive, nullptr},
    {"SystemDb", nullptr, &AliasSettings::SystemDb},
    {"User Name", nullptr, &AliasSettings::UserName},
    {"Connect", nullptr, &AliasSettings::Connect},
    {"Prefetch Threshold", nullptr, &AliasSettings::PrefetchThreshold},
    {"Prefetch Reset Every", nullptr, &AliasSettings::PrefetchResetEvery},
};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    return text;
}

const Setting* settingNamed(const std::string& name) {
    for (const Setting& setting : kSettings) {
        if (lower(setting.name) == lower(name)) {
            return &setting;
        }
    }
    return nullptr;
}

std::string settingNames() {
    std::string names;
    for (const Setting& setting : kSettings) {
        names += (names.empty() ? "\"" : ", \"") + std::string(setting.name) + "\"";
    }
    return names;
}

std::optional<bool> parseFlag(const std::string& text) {
    const std::string value = lower(text);
    if (value == "true" || value == "yes" || value == "on" || value == "1") {
        return true;
    }
    if (value == "false" || value == "no" || value == "off" || value == "0") {
        return false;
    }
    return std::nullopt;
}

void checkAliasName(const std::string& name) {
    if (auto why = InvalidAliasName(name)) {
        throw CommandError(kRefused, *why);
    }
}

std::string shown(const std::string& name) {
    return "\"" + cp1252ToUtf8(name) + "\"";
}

// Prints rows as a plain table, columns padded to their widest cell.
void printTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    const auto width = [](const std::string& text) {
        // Characters, not bytes, so that accented names still line up.
        return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    };
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], width(row[i]));
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                line += std::string(widths[i] - width(row[i]) + 2, ' ');
            }
        }
        out << line << '\n';
    }
}

// The root that holds the alias: the one named, else the only one that has it.
HKEY locate(AliasStore& store, const std::string& name, std::optional<HKEY> root) {
    std::vector<HKEY> found;
    for (HKEY candidate : RootsOf(root)) {
        store.UseRoot(candidate);
        if (store.AliasExists(name)) {
            found.push_back(candidate);
        }
    }
    if (found.empty()) {
        throw CommandError(kNotFound, "No alias " + shown(name) + " in " +
                                          (root ? AliasesKeyText(*root)
                                                : AliasesKeyText(HKEY_LOCAL_MACHINE) + " or " +
                                                      AliasesKeyText(HKEY_CURRENT_USER)) +
                                          ". \"kvtconfig alias list\" shows the aliases.");
    }
    if (found.size() > 1) {
        throw CommandError(kUsage, "The alias " + shown(name) +
                                       " exists both globally and for the current user: say "
                                       "--global or --user.");
    }
    store.UseRoot(found.front());
    return found.front();
}

AliasSettings readSettings(AliasStore& store, const std::string& name, HKEY root) {
    std::vector<std::string> errors;
    auto settings = store.ReadAlias(name, &errors);
    if (!errors.empty()) {
        std::string all;
        for (const auto& error : errors) {
            all += (all.empty() ? "" : "; ") + error;
        }
        throw CommandError(kFailed, "The alias " + shown(name) + " in " + AliasesKeyText(root) +
                                        " cannot be read: " + all + ".");
    }
    return settings.value_or(AliasSettings{});
}

} // namespace

std::string WhyKeysCannotBeMade(HKEY root) {
    const auto blocker = TRegistry::WriteBlocker(root);
    return blocker ? ": " + *blocker : ".";
}

const char* ScopeName(HKEY root) {
    return root == HKEY_LOCAL_MACHINE ? "global" : "user";
}

std::string AliasesKeyText(HKEY root) {
    return std::string(root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE\\"
                                                  : "HKEY_CURRENT_USER\\") +
           kAliasesPath;
}

std::vector<HKEY> RootsOf(std::optional<HKEY> root) {
    if (root) {
        return {*root};
    }
    return {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
}

std::string FromArgument(const std::string& text, const std::string& what) {
    if (!utf8FitsCp1252(text)) {
        throw CommandError(kRefused, what + " \"" + text +
                                         "\" holds characters that the registry cannot keep: "
                                         "only those of the Windows Western code page (1252) "
                                         "can be stored.");
    }
    return utf8ToCp1252(text);
}

// ListCommand: cli/list_command.cpp.

void ShowCommand(const std::string& name, std::optional<HKEY> root, bool json, std::ostream& out) {
    checkAliasName(name);
    AliasStore store;
    const HKEY where = locate(store, name, root);
    const AliasSettings settings = readSettings(store, name, where);
    if (json) {
        ordered_json values = ordered_json::object();
        for (const Setting& setting : kSettings) {
            values[setting.name] = setting.flag
                                       ? ordered_json(settings.*setting.flag)
                                       : ordered_json(cp1252ToUtf8(settings.*setting.text));
        }
        out << ordered_json{{"name", cp1252ToUtf8(name)},
                            {"scope", ScopeName(where)},
                            {"settings", values}}
                   .dump(2)
            << '\n';
        return;
    }
    std::vector<std::vector<std::string>> table{{"SETTING", "VALUE"}};
    for (const Setting& setting : kSettings) {
        table.push_back({setting.name, setting.flag ? (settings.*setting.flag ? "True" : "False")
                                                    : cp1252ToUtf8(settings.*setting.text)});
    }
    out << "Alias " << shown(name) << " (" << ScopeName(where) << ")\n";
    printTable(out, table);
}

void SetCommand(const std::string& name, std::optional<HKEY> root,
                const std::vector<std::string>& assignments, bool json, std::ostream& out,
                bool dryRun) {
    checkAliasName(name);
    // Every assignment is checked before anything is written.
    struct Assignment {
        const Setting* setting;
        std::string value;
    };
    std::vector<Assignment> parsed;
    for (const std::string& assignment : assignments) {
        const size_t equals = assignment.find('=');
        if (equals == std::string::npos) {
            throw CommandError(kUsage, "\"" + assignment +
                                           "\" is not NAME=VALUE, for example \"Read "
                                           "Only=True\" (quoted, since names hold blanks).");
        }
        const std::string key = assignment.substr(0, equals);
        const Setting* setting = settingNamed(key);
        if (!setting) {
            throw CommandError(kUsage, "Unknown setting \"" + key + "\". The settings are " +
                                           settingNames() + ".");
        }
        std::string value = assignment.substr(equals + 1);
        if (setting->flag && !parseFlag(value)) {
            throw CommandError(kUsage, "The setting \"" + std::string(setting->name) +
                                           "\" is a flag: give True or False, not \"" + value +
                                           "\".");
        }
        parsed.push_back(
            {setting, FromArgument(value, "The value of \"" + std::string(setting->name) + "\"")});
    }

    AliasStore store;
    HKEY where;
    bool exists = true;
    try {
        where = locate(store, name, root);
    } catch (const CommandError& error) {
        if (error.code() != kNotFound) {
            throw;
        }
        if (!root) {
            throw CommandError(kUsage, "No alias " + shown(name) +
                                           " exists yet: say --global or --user to create it.");
        }
        where = *root;
        exists = false;
        store.ListAliases(where);
    }
    const AliasSettings before = exists ? readSettings(store, name, where) : AliasSettings{};
    AliasSettings after = before;
    for (const auto& [setting, value] : parsed) {
        if (setting->flag) {
            after.*setting->flag = *parseFlag(value);
        } else {
            after.*setting->text = value;
        }
    }
    const bool changed = !exists || after != before;
    if (changed && !dryRun && !store.WriteAliasChanges(name, before, after)) {
        throw CommandError(kFailed, "The alias key " + AliasesKeyText(where) + "\\" +
                                        cp1252ToUtf8(name) + " cannot be opened or created" +
                                        WhyKeysCannotBeMade(where));
    }
    if (json) {
        out << ordered_json{{"name", cp1252ToUtf8(name)},
                            {"scope", ScopeName(where)},
                            {"created", !exists},
                            {"changed", changed},
                            {"dry_run", dryRun}}
                   .dump(2)
            << '\n';
    } else if (dryRun) {
        out << (exists ? "" : "would create; ") << (changed ? "would change" : "unchanged") << '\n';
    } else {
        out << (exists ? "" : "created; ") << (changed ? "changed" : "unchanged") << '\n';
    }
}

void RenameCommand(const std::string& oldName, const std::string& newName, std::optional<HKEY> root,
                   bool json, std::ostream& out) {
    checkAliasName(oldName);
    checkAliasName(newName);
    AliasStore store;
    const HKEY where = locate(store, oldName, root);
    const bool changed = oldName != newName;
    if (changed && !store.RenameAlias(oldName, newName)) {
        throw CommandError(kRefused, "An alias named " + shown(newName) + " already exists in " +
                                         AliasesKeyText(where) +
                                         ": delete it first or choose another name.");
    }
    if (json) {
        out << ordered_json{{"name", cp1252ToUtf8(newName)},
                            {"scope", ScopeName(where)},
                            {"changed", changed}}
                   .dump(2)
            << '\n';
    } else {
        out << (changed ? "changed" : "unchanged") << '\n';
    }
}

void DeleteCommand(const std::string& name, std::optional<HKEY> root, bool json, std::ostream& out,
                   bool missingOk) {
    checkAliasName(name);
    AliasStore store;
    std::optional<HKEY> where;
    try {
        where = locate(store, name, root);
    } catch (const CommandError& error) {
        if (!missingOk || error.code() != kNotFound) {
            throw;
        }
    }
    if (where) {
        store.DeleteAlias(name);
    }
    if (json) {
        out << ordered_json{{"name", cp1252ToUtf8(name)},
                            {"scope", where  ? ordered_json(ScopeName(*where))
                                      : root ? ordered_json(ScopeName(*root))
                                             : ordered_json(nullptr)},
                            {"changed", where.has_value()}}
                   .dump(2)
            << '\n';
    } else {
        out << (where ? "changed\n" : "unchanged\n");
    }
}

} // namespace kvt::cli
