/*
 * Turns aliases into the sections of a .reg file and applies such a file to the registry. Export
 * walks the roots, reads each wanted alias through the store and collects what it had to leave
 * out. Import parses the file, checks every section and resolves it to a root, an alias and a path
 * below, and only then goes through the sections again to compare them with the registry and, when
 * asked, write. Both work inside a RegistryOperation, and an import that applies has to reach
 * commit() at its end. Text is UTF-16 in the file, code page 1252 in the store and UTF-8 in
 * messages.
 */
#include "config/alias_regfile.h"

#include "config/alias_store.h"
#include "platform/codepage.h"
#include "platform/host_io.h"
#include "platform/prefix.h"

#include <system_error>

namespace kvt {

namespace {

namespace fs = std::filesystem;

std::string utf8(std::string_view cp1252) {
    return cp1252ToUtf8(cp1252);
}

// A name or text for a message: UTF-8, control characters escaped.
std::string printable(std::string_view cp1252) {
    return cp1252ToUtf8(EscapedAliasName(cp1252));
}

// An alias key of a .reg file: its root, the alias and the path below the alias key.
struct Target {
    HKEY root;
    std::string alias; // empty for the aliases key itself
    std::vector<std::string> below;
};

// Gives one part more than there are backslashes: "a\b" yields "a" and "b", an empty path yields
// one empty part, and a trailing backslash yields an empty last part. The loop runs while start <=
// size for the sake of those empty parts.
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

// Both sides are lowered as UTF-16 by the same function, so letter case does not matter.
bool sameName(std::u16string_view a, std::string_view b) {
    return regtext::lowerName(a) == regtext::lowerName(cp1252ToUtf16(b));
}

// Raised while a file is checked: the reason, the line is added by the caller.
struct Refusal {
    std::string why;
};

// Null when the key is not below either aliases key.
std::optional<Target> targetOf(std::u16string_view path) {
    // Other roots give null like any foreign key, while a bad name below an aliases key throws
    // Refusal; the caller words the two cases differently.
    const auto key = splitRegeditPath(path);
    if (!key || (key->root != RegeditRoot::LocalMachine && key->root != RegeditRoot::CurrentUser)) {
        return std::nullopt;
    }
    const HKEY root =
        key->root == RegeditRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    std::vector<std::u16string> parts = split(key->subkey);
    // The explicit path of the 32-bit view, as our exports from a 64-bit prefix and a 64-bit
    // Windows' regedit write it: the same keys as the plain path.
    if (root == HKEY_LOCAL_MACHINE && parts.size() > 1 && sameName(parts[1], "Wow6432Node")) {
        // "Software\Wow6432Node\X" becomes "Software\X", so the prefix comparison below needs only
        // one form. Under HKEY_CURRENT_USER the part stays, and such a path does not match.
        parts.erase(parts.begin() + 1);
    }
    const std::vector<std::u16string> prefix = split(cp1252ToUtf16(kAliasesKeyPath));
    if (parts.size() < prefix.size()) {
        return std::nullopt;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (regtext::lowerName(parts[i]) != regtext::lowerName(prefix[i])) {
            return std::nullopt;
        }
    }
    Target target{root, {}, {}};
    // The first part after the prefix becomes the alias and must pass InvalidAliasName; later
    // parts are subkeys, checked only for being storable. With no part left, the alias stays
    // empty, which means the aliases key itself.
    for (size_t i = prefix.size(); i < parts.size(); ++i) {
        // The check works on the UTF-16 text and so has to come before the conversion to code page
        // 1252.
        if (auto why = UnstorableText(parts[i], "The key name \"" + utf16ToUtf8(parts[i]) + "\"")) {
            throw Refusal{*why};
        }
        const std::string part = utf16ToCp1252(parts[i]);
        if (target.alias.empty()) {
            if (auto why = InvalidAliasName(part)) {
                throw Refusal{utf8(*why)};
            }
            target.alias = part;
        } else {
            target.below.push_back(part);
        }
    }
    return target;
}

// The path is relative to the root, which the caller sets on the registry separately.
std::string keyOf(const Target& target) {
    std::string key = AliasKeyPath(target.alias);
    for (const auto& part : target.below) {
        key += "\\" + part;
    }
    return key;
}

// Drops every trailing NUL, so "a" stored with one or two terminators gives the same text and
// compares equal to what ReadString returns. A NUL inside the text is kept.
std::string stringOf(const regtext::Value& value) {
    std::u16string units = regtext::dataUnits(value.data);
    while (!units.empty() && units.back() == u'\0') {
        units.pop_back();
    }
    return utf16ToCp1252(units);
}

// The words complete the sentence "the value ... is ..." in refusedValue, which calls this only
// for types other than REG_SZ.
const char* typeName(uint32_t type) {
    switch (type) {
    case regtext::REG_DWORD:
        return "a dword";
    case regtext::REG_BINARY:
        return "binary data (hex)";
    case regtext::REG_EXPAND_SZ:
        return "an expandable string (hex(2))";
    case regtext::REG_MULTI_SZ:
        return "a multi-string (hex(7))";
    case regtext::REG_NONE:
        return "untyped data (hex(0))";
    default:
        return "data of another type";
    }
}

// Why a value line cannot be imported: the alias store reads every value as text, of the
// kind its table says.
std::optional<std::string> refusedValue(const RegeditValue& value) {
    const std::u16string& name = value.value.name;
    // The name is checked even for a deletion, since it is converted to code page 1252 in either
    // case. A deletion carries no data, so the type and text checks come after the early return.
    if (auto why = UnstorableText(name, "The value name \"" + utf16ToUtf8(name) + "\"")) {
        return why;
    }
    if (value.deleted) {
        return std::nullopt;
    }
    const std::string shownName = "\"" + utf16ToUtf8(name) + "\"";
    if (value.value.type != regtext::REG_SZ) {
        return "the value " + shownName + " is " + typeName(value.value.type) +
               "; alias values are strings, and the alias store could not read it back";
    }
    std::u16string units = regtext::dataUnits(value.value.data);
    while (!units.empty() && units.back() == u'\0') {
        units.pop_back();
    }
    if (auto why = UnstorableText(units, "The text of " + shownName)) {
        return why;
    }
    // A name outside the alias table is accepted as long as it is a storable string; only known
    // settings have their text checked against their kind.
    if (const AliasValue* known = AliasValueNamed(utf16ToCp1252(name))) {
        if (auto why = InvalidStoredAliasText(*known, utf16ToCp1252(units))) {
            return utf8(*why);
        }
    }
    return std::nullopt;
}

// Fits a whole sentence into the middle of a message: "The key name is bad." becomes "the key name
// is bad". A word that starts with two capitals, such as "DWORD", keeps its first letter. The
// final dots go because the caller adds its own.
std::string lowerFirst(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
        !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
        text[0] = static_cast<char>(text[0] + 32);
    }
    while (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

} // namespace

std::u16string AliasExportPath(HKEY root, const std::string& alias) {
    std::string path = AliasesKeyText(root);
    if (root == HKEY_LOCAL_MACHINE && currentPrefix().is64Bit()) {
        const std::string software = "HKEY_LOCAL_MACHINE\\Software\\";
        // Inserts after the 28 characters of "HKEY_LOCAL_MACHINE\Software\", so the text from
        // AliasesKeyText has to begin with them. targetOf removes the part again, which lets a
        // file exported from a 64-bit prefix be imported into a 32-bit one.
        path.insert(software.size(), "Wow6432Node\\");
    }
    return cp1252ToUtf16(alias.empty() ? path : path + "\\" + alias);
}

// An empty list of names means all aliases. Problems with single aliases or values are collected
// in leftOut, while a requested name found in none of the roots throws after the walk.
AliasExport ExportAliases(const std::vector<std::string>& names, const std::vector<HKEY>& roots) {
    AliasExport result;
    AliasStore store;
    std::vector<bool> found(names.size(), false);
    RegistryOperation operation; // one consistent view of the registry
    for (HKEY root : roots) {
        ListedAliases aliases = store.ListAliases(root);
        aliases.SortByName();
        for (const ListedAliases::Entry& alias : aliases) {
            const std::string name(alias.Name);
            bool wanted = names.empty();
            for (size_t i = 0; i < names.size(); ++i) {
                // The loop does not stop at the first match: names may hold "Foo" and "foo", and
                // both must be marked as found, or the second would be reported as missing.
                if (cp1252EqualsNoCase(names[i], name)) {
                    wanted = found[i] = true;
                }
            }
            if (!wanted) {
                continue;
            }
            const std::string where = " of " + AliasesKeyText(root);
            if (alias.NameProblem) {
                result.leftOut.push_back("The alias \"" + printable(name) + "\"" + where +
                                         " was left out: " + utf8(*alias.NameProblem));
                continue;
            }
            std::vector<std::string> unreadable;
            const auto settings = store.ReadAlias(name, &unreadable);
            if (!settings) {
                continue; // gone since the listing
            }
            RegeditSection section{AliasExportPath(root, name), false, {}};
            for (const AliasValue& value : kAliasValues) {
                const std::string text = AliasValueText(value, *settings);
                // Empty settings are not written, so importing the file over an existing alias
                // leaves its own values for them untouched.
                if (!text.empty()) {
                    section.values.push_back({{cp1252ToUtf16(value.Name), regtext::REG_SZ,
                                               regtext::stringData(cp1252ToUtf16(text))},
                                              false});
                }
            }
            for (const auto& error : unreadable) {
                result.leftOut.push_back("A value of the alias \"" + printable(name) + "\"" +
                                         where + " was left out: " + utf8(error));
            }
            // Added even without values, so that an import still creates the key of an alias whose
            // settings are all empty.
            result.file.sections.push_back(std::move(section));
        }
    }
    // Checked after all roots, because an alias in just one of them is enough.
    for (size_t i = 0; i < names.size(); ++i) {
        if (!found[i]) {
            throw EAliasFile(EAliasFile::NotFound,
                             "No alias \"" + printable(names[i]) +
                                 "\" to export; \"kvtconfig alias list\" shows the aliases.");
        }
    }
    return result;
}

std::vector<AliasFileChange> ImportAliases(const fs::path& file, bool apply) {
    std::error_code ec;
    // symlink_status does not follow the link, so a link with a missing target passes this test
    // and is reported by the read below instead.
    if (!fs::exists(fs::symlink_status(file, ec))) {
        throw EAliasFile(EAliasFile::NotFound, "There is no file " + file.string() + ".");
    }
    std::string bytes;
    if (auto why = hostio::readInputFile(file, bytes)) {
        const bool regular = fs::is_regular_file(file, ec);
        // Failed is for a regular file that gave no bytes for a reason other than its size;
        // anything else, such as a directory, is Refused. The size case is recognised by the word
        // "larger" in the message of readInputFile, so that word must stay in it.
        throw EAliasFile(regular && bytes.empty() && why->find("larger") == std::string::npos
                             ? EAliasFile::Failed
                             : EAliasFile::Refused,
                         "Cannot read " + file.string() + ": " + *why + ". Nothing was imported.");
    }
    RegeditFile reg;
    try {
        reg = parseRegeditFile(bytes);
    } catch (const RegeditFileError& error) {
        throw EAliasFile(EAliasFile::Refused, file.string() + ":" + std::to_string(error.line()) +
                                                  ": " + error.detail() +
                                                  ". Nothing was imported.");
    }
    return ImportAliases(reg, file.string(), apply);
}

// Works in two passes: the first fills targets and refuses the file at the first bad line, the
// second compares with the registry. With apply false the second pass only records changes, as
// every write is behind that flag.
std::vector<AliasFileChange> ImportAliases(const RegeditFile& reg, const std::string& fileName,
                                           bool apply) {
    // Always throws, so the code after a call can rely on the tested condition, as the use of
    // *target below does.
    const auto refuse = [&](int line, const std::string& why) {
        throw EAliasFile(EAliasFile::Refused, fileName + ":" + std::to_string(line) + ": " +
                                                  lowerFirst(why) + ". Nothing was imported.");
    };

    // Every key and value is checked before anything is written.
    std::vector<Target> targets;
    for (const RegeditSection& section : reg.sections) {
        std::optional<Target> target;
        try {
            target = targetOf(section.path);
        } catch (const Refusal& refusal) {
            refuse(section.line, refusal.why);
        }
        if (!target) {
            refuse(section.line, "the key " + utf16ToUtf8(section.path) +
                                     " is not an alias key; only keys below " +
                                     AliasesKeyText(HKEY_LOCAL_MACHINE) + " or " +
                                     AliasesKeyText(HKEY_CURRENT_USER) + " are imported");
        }
        // A bare header of the aliases key is accepted and skipped in the second pass.
        if (target->alias.empty() && (section.deleted || !section.values.empty())) {
            refuse(section.line, "the aliases key itself is not changed by an import; name the "
                                 "alias keys below it");
        }
        for (const RegeditValue& value : section.values) {
            if (auto why = refusedValue(value)) {
                // A value without a line of its own (0) is reported at the line of its section.
                refuse(value.line ? value.line : section.line, *why);
            }
        }
        // Each section adds exactly one target, so the second pass can use the same index for both
        // lists.
        targets.push_back(*target);
    }

    std::vector<AliasFileChange> changes;
    // A throw from here on leaves the function before commit().
    RegistryOperation operation; // all of the file, or nothing
    TRegistry registry;
    const auto failed = [&](const RegeditSection& section, const std::string& key,
                            const char* what) {
        throw EAliasFile(EAliasFile::Failed, fileName + ":" + std::to_string(section.line) +
                                                 ": the key " + printable(key) + " cannot be " +
                                                 what + ". Nothing was imported.");
    };
    for (size_t s = 0; s < reg.sections.size(); ++s) {
        const RegeditSection& section = reg.sections[s];
        const Target& target = targets[s];
        if (target.alias.empty()) {
            continue;
        }
        registry.SetRootKey(target.root);
        const std::string key = keyOf(target);
        // Cuts the common path so that changes show the key from the alias name on.
        const std::string shownKey = key.substr(AliasKeyPath("").size());
        if (section.deleted) {
            // Deleting a key that is not there is not a change and is not listed.
            if (registry.KeyExists(key)) {
                changes.push_back({target.root, shownKey, "delete key"});
                if (apply && !registry.DeleteKey(key)) {
                    failed(section, key, "deleted");
                }
            }
            continue;
        }
        // Opened without creating, so a dry run can tell a missing key from an existing one and
        // leaves nothing behind.
        const bool exists = registry.OpenKey(key, false);
        if (!exists) {
            changes.push_back({target.root, shownKey, "create key"});
            if (apply && !registry.OpenKey(key, true)) {
                failed(section, key, "created");
            }
        }
        for (const RegeditValue& value : section.values) {
            const std::string name = utf16ToCp1252(value.value.name);
            const std::string shownName = "\"" + printable(name) + "\"";
            // In a dry run a missing key was never opened, so exists must be tested before the
            // registry is asked for a value. In a new key every value counts as absent: a name
            // listed twice is set twice, and the last text stands.
            const bool present = exists && registry.ValueExists(name);
            if (value.deleted) {
                if (present) {
                    changes.push_back({target.root, shownKey, "delete " + shownName});
                    if (apply) {
                        registry.DeleteValue(name);
                    }
                }
                continue;
            }
            const std::string text = stringOf(value.value);
            bool same = false;
            try {
                // The comparison is exact, so a difference in letter case alone is written and
                // listed as a change.
                same = present && registry.ReadString(name) == text;
            } catch (const ERegistryException&) {
                // another type: replaced by the text
            }
            if (!same) {
                changes.push_back(
                    {target.root, shownKey, "set " + shownName + " = \"" + printable(text) + "\""});
                if (apply) {
                    registry.WriteString(name, text);
                }
            }
        }
    }
    // Reached only when every section went through; the list of changes is returned in either
    // mode.
    if (apply) {
        operation.commit();
    }
    return changes;
}

} // namespace kvt
