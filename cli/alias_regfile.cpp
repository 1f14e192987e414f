#include "cli/alias_regfile.h"

#include "cli/alias_commands.h"
#include "cli/commands.h"
#include "config/alias_store.h"
#include "platform/codepage.h"
#include "platform/registry/regedit_file.h"
#include "platform/text_compare.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace kvt::cli {

namespace {

const char* const kValueNames[] = {"Path",
                                   "Exclusive",
                                   "Read Only",
                                   "Lock Edits",
                                   "Separate Workspace",
                                   "Use Defaults",
                                   "Use Constraints",
                                   "Use AllowZeroLength",
                                   "Rename Primary",
                                   "Show GUIDs",
                                   "Disable Refresh",
                                   "Disable SeeChanges",
                                   "ReportIndexesCaseSensitive",
                                   "SystemDb",
                                   "User Name",
                                   "Connect",
                                   "Prefetch Threshold",
                                   "Prefetch Reset Every"};

const std::string kAliasesKey = "\\Software\\Vorn\\TrevantLinks\\Configuration\\Aliases";

std::u16string regPath(HKEY root, const std::string& name) {
    return cp1252ToUtf16(AliasesKeyText(root) + "\\" + name);
}

// The line of each [key] and of each value line in a .reg file, in file order: the parsed
// file keeps no lines, and a refusal must name one.
struct SectionLines {
    int key = 0;
    std::vector<int> values;
};
std::vector<SectionLines> linesOf(const std::string& bytes) {
    std::u16string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8));
        }
    } else {
        for (char c : bytes) {
            text += static_cast<char16_t>(static_cast<unsigned char>(c));
        }
    }
    std::vector<SectionLines> sections;
    int line = 1;
    bool atStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            ++line;
            atStart = true;
        } else if (atStart && c != ' ' && c != '\t') {
            atStart = false;
            if (c == '[') {
                sections.push_back({line, {}});
            } else if ((c == '"' || c == '@') && !sections.empty()) {
                sections.back().values.push_back(line);
            }
        }
    }
    return sections;
}

// An alias key of a .reg file: its root, the alias and the path below the alias key.
struct Target {
    HKEY root;
    std::string alias; // empty for the aliases key itself
    std::vector<std::string> below;
};

std::vector<std::u16string> split(std::u16string_view path) {
    std::vector<std::u16string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find(u'\\', start), path.size());
        parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool sameName(std::u16string_view a, std::string_view b) {
    return regtext::lowerName(a) == regtext::lowerName(cp1252ToUtf16(b));
}

std::optional<Target> targetOf(std::u16string_view path) {
    const auto key = splitRegeditPath(path);
    if (!key || (key->root != RegeditRoot::LocalMachine && key->root != RegeditRoot::CurrentUser)) {
        return std::nullopt;
    }
    const HKEY root =
        key->root == RegeditRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    std::vector<std::u16string> parts = split(key->subkey);
    // A 64-bit Windows' regedit names the 32-bit view of the machine's keys this way.
    if (root == HKEY_LOCAL_MACHINE && parts.size() > 1 && sameName(parts[1], "Wow6432Node")) {
        parts.erase(parts.begin() + 1);
    }
    const char* const prefix[] = {"Software", "Vorn", "TrevantLinks", "Configuration", "Aliases"};
    if (parts.size() < std::size(prefix)) {
        return std::nullopt;
    }
    for (size_t i = 0; i < std::size(prefix); ++i) {
        if (!sameName(parts[i], prefix[i])) {
            return std::nullopt;
        }
    }
    Target target{root, {}, {}};
    for (size_t i = std::size(prefix); i < parts.size(); ++i) {
        const std::string part = utf16ToCp1252(parts[i]);
        if (cp1252ToUtf16(part) != parts[i]) {
            throw CommandError(kRefused, "the key name \"" + cp1252ToUtf8(part) +
                                             "\" holds characters the registry of this "
                                             "program cannot keep");
        }
        (target.alias.empty() ? target.alias : target.below.emplace_back()) = part;
    }
    return target;
}

std::string keyOf(const Target& target) {
    std::string key = kAliasesKey + "\\" + target.alias;
    for (const auto& part : target.below) {
        key += "\\" + part;
    }
    return key;
}

// One change an import makes, for the report.
struct Change {
    HKEY root;
    std::string key; // below the aliases key: the alias, and any subkey
    std::string what;
};

} // namespace

void ExportCommand(const std::vector<std::string>& names, const std::vector<HKEY>& roots,
                   const std::optional<std::filesystem::path>& file, std::ostream& out) {
    RegeditFile reg;
    AliasStore store;
    std::vector<bool> found(names.size(), false);
    RegistryOperation operation; // one consistent view of the registry
    for (HKEY root : roots) {
        std::vector<std::string> aliases;
        for (const auto& entry : store.ListAliases(root)) {
            aliases.push_back(entry.Name);
        }
        SortByLstrcmp(aliases, [](const std::string& name) -> const std::string& { return name; });
        TRegistry registry;
        registry.SetRootKey(root);
        for (const std::string& alias : aliases) {
            bool wanted = names.empty();
            for (size_t i = 0; i < names.size(); ++i) {
                if (cp1252EqualsNoCase(names[i], alias)) {
                    wanted = found[i] = true;
                }
            }
            if (!wanted || !registry.OpenKey(kAliasesKey + "\\" + alias, false)) {
                continue;
            }
            RegeditSection section{regPath(root, alias), false, {}};
            for (const char* name : kValueNames) {
                if (!registry.ValueExists(name)) {
                    continue;
                }
                std::string text;
                try {
                    text = registry.ReadString(name);
                } catch (const ERegistryException& error) {
                    throw CommandError(kFailed, "The alias \"" + cp1252ToUtf8(alias) + "\" in " +
                                                    AliasesKeyText(root) +
                                                    " cannot be exported: " + error.what());
                }
                section.values.push_back({{cp1252ToUtf16(name), regtext::REG_SZ,
                                           regtext::stringData(cp1252ToUtf16(text))},
                                          false});
            }
            reg.sections.push_back(std::move(section));
        }
    }
    for (size_t i = 0; i < names.size(); ++i) {
        if (!found[i]) {
            throw CommandError(kNotFound, "No alias \"" + cp1252ToUtf8(names[i]) +
                                              "\" to export; \"kvtconfig alias list\" shows the "
                                              "aliases.");
        }
    }
    if (file) {
        writeRegeditFile(*file, reg);
    } else {
        out << formatRegeditFile(reg);
    }
}

void ImportCommand(const std::filesystem::path& file, bool dryRun, bool json, std::ostream& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw CommandError(kFailed, "Cannot open file " + file.string() + ".");
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string bytes = buffer.str();
    RegeditFile reg;
    try {
        reg = parseRegeditFile(bytes);
    } catch (const RegeditFileError& error) {
        throw CommandError(kFailed, file.string() + ": " + error.what());
    }
    const std::vector<SectionLines> lines = linesOf(bytes);
    const auto lineOf = [&](size_t section, std::optional<size_t> value = std::nullopt) {
        if (section >= lines.size()) {
            return std::string();
        }
        const SectionLines& at = lines[section];
        const int line = value && *value < at.values.size() ? at.values[*value] : at.key;
        return ":" + std::to_string(line);
    };
    const auto refuse = [&](const std::string& where, const std::string& why) {
        throw CommandError(kRefused,
                           file.string() + where + ": " + why + ". Nothing was imported.");
    };

    // Every key and value is checked before anything is written.
    std::vector<Target> targets;
    for (size_t s = 0; s < reg.sections.size(); ++s) {
        const RegeditSection& section = reg.sections[s];
        std::optional<Target> target;
        try {
            target = targetOf(section.path);
        } catch (const CommandError& error) {
            refuse(lineOf(s), error.what());
        }
        if (!target) {
            refuse(lineOf(s), "the key " + cp1252ToUtf8(utf16ToCp1252(section.path)) +
                                  " is not an alias key; only keys below " +
                                  AliasesKeyText(HKEY_LOCAL_MACHINE) + " or " +
                                  AliasesKeyText(HKEY_CURRENT_USER) + " are imported");
        }
        if (target->alias.empty() && (section.deleted || !section.values.empty())) {
            refuse(lineOf(s), "the aliases key itself is not changed by an import; name the "
                              "alias keys below it");
        }
        if (!target->alias.empty()) {
            if (auto why = InvalidAliasName(target->alias)) {
                refuse(lineOf(s), *why);
            }
        }
        for (size_t v = 0; v < section.values.size(); ++v) {
            const RegeditValue& value = section.values[v];
            const std::string name = utf16ToCp1252(value.value.name);
            if (cp1252ToUtf16(name) != value.value.name) {
                refuse(lineOf(s, v), "the value name holds characters the registry of this "
                                     "program cannot keep");
            }
            if (value.deleted) {
                continue;
            }
            const auto type = value.value.type;
            if (type == regtext::REG_SZ) {
                std::u16string units = regtext::dataUnits(value.value.data);
                while (!units.empty() && units.back() == u'\0') {
                    units.pop_back();
                }
                if (cp1252ToUtf16(utf16ToCp1252(units)) != units) {
                    refuse(lineOf(s, v), "the text of \"" + cp1252ToUtf8(name) +
                                             "\" holds characters outside the Windows "
                                             "Western code page (1252)");
                }
            } else if (!(type == regtext::REG_DWORD && value.value.data.size() == 4)) {
                refuse(lineOf(s, v), "the value \"" + cp1252ToUtf8(name) +
                                         "\" is neither a string nor a dword; aliases hold "
                                         "only those");
            }
        }
        targets.push_back(*target);
    }

    std::vector<Change> changes;
    RegistryOperation operation; // all of the file, or nothing
    TRegistry registry;
    for (size_t s = 0; s < reg.sections.size(); ++s) {
        const RegeditSection& section = reg.sections[s];
        const Target& target = targets[s];
        if (target.alias.empty()) {
            continue;
        }
        registry.SetRootKey(target.root);
        const std::string key = keyOf(target);
        const std::string shownKey = key.substr(kAliasesKey.size() + 1);
        if (section.deleted) {
            if (registry.KeyExists(key)) {
                changes.push_back({target.root, shownKey, "delete key"});
                if (!dryRun && !registry.DeleteKey(key)) {
                    throw CommandError(kFailed, file.string() + lineOf(s) + ": the key " +
                                                    cp1252ToUtf8(key) +
                                                    " cannot be deleted. Nothing was imported.");
                }
            }
            continue;
        }
        const bool exists = registry.OpenKey(key, false);
        if (!exists) {
            changes.push_back({target.root, shownKey, "create key"});
            if (!dryRun && !registry.OpenKey(key, true)) {
                throw CommandError(kFailed, file.string() + lineOf(s) + ": the key " +
                                                cp1252ToUtf8(key) +
                                                " cannot be created. Nothing was imported.");
            }
        }
        for (const RegeditValue& value : section.values) {
            const std::string name = utf16ToCp1252(value.value.name);
            const std::string shownName = "\"" + cp1252ToUtf8(name) + "\"";
            const bool present = exists && registry.ValueExists(name);
            if (value.deleted) {
                if (present) {
                    changes.push_back({target.root, shownKey, "delete " + shownName});
                    if (!dryRun) {
                        registry.DeleteValue(name);
                    }
                }
                continue;
            }
            if (value.value.type == regtext::REG_DWORD) {
                const auto& d = value.value.data;
                const int32_t number = static_cast<int32_t>(d[0] | (d[1] << 8) | (d[2] << 16) |
                                                            (uint32_t(d[3]) << 24));
                bool same = false;
                try {
                    same = present && registry.ReadInteger(name) == number;
                } catch (const ERegistryException&) {
                }
                if (!same) {
                    changes.push_back({target.root, shownKey,
                                       "set " + shownName + " = dword " + std::to_string(number)});
                    if (!dryRun) {
                        registry.WriteInteger(name, number);
                    }
                }
                continue;
            }
            std::u16string units = regtext::dataUnits(value.value.data);
            while (!units.empty() && units.back() == u'\0') {
                units.pop_back();
            }
            const std::string text = utf16ToCp1252(units);
            bool same = false;
            try {
                same = present && registry.ReadString(name) == text;
            } catch (const ERegistryException&) {
            }
            if (!same) {
                changes.push_back({target.root, shownKey,
                                   "set " + shownName + " = \"" + cp1252ToUtf8(text) + "\""});
                if (!dryRun) {
                    registry.WriteString(name, text);
                }
            }
        }
    }
    if (!dryRun) {
        operation.commit();
    }
    if (json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& change : changes) {
            list.push_back({{"scope", ScopeName(change.root)},
                            {"key", cp1252ToUtf8(change.key)},
                            {"change", change.what}});
        }
        out << nlohmann::ordered_json{{"dry_run", dryRun},
                                      {"changed", !changes.empty()},
                                      {"changes", list}}
                   .dump(2)
            << '\n';
        return;
    }
    for (const auto& change : changes) {
        out << ScopeName(change.root) << "  " << cp1252ToUtf8(change.key) << "  " << change.what
            << '\n';
    }
    out << (changes.empty() ? "unchanged" : dryRun ? "would change" : "changed") << '\n';
}

} // namespace kvt::cli
