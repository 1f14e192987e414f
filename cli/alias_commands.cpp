/*
 * Shows, sets, renames and deletes aliases in the registry and reports the outcome as text or as
 * indented JSON. Each command unescapes the typed name, checks it, and lets locate choose the
 * root; locate also leaves the store on that root, and the reads and writes that follow depend on
 * it. Names and values are held in code page 1252 and become UTF-8 on the way out. What a command
 * cannot do leaves as a CommandError that carries the exit status.
 */
#include "cli/alias_commands.h"

#include "cli/exit_status.h"
#include "config/alias_store.h"
#include "platform/codepage.h"
#include "platform/text_compare.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace kvt::cli {

namespace {

using nlohmann::ordered_json;

// The name rule's messages are in code page 1252, as the store's are.
void checkNewName(const std::string& name) {
    if (auto why = InvalidAliasName(name)) {
        throw CommandError(kRefused, cp1252ToUtf8(*why));
    }
}

// The weaker check, for an alias that is already there. A name that breaks the rule for new names
// can still be shown, deleted or renamed away as long as it can be addressed.
void checkAddress(const std::string& name) {
    if (auto why = UnaddressableAliasName(name)) {
        throw CommandError(kRefused, cp1252ToUtf8(*why));
    }
}

// A text of the registry for the terminal: UTF-8, control characters escaped.
std::string printable(const std::string& text) {
    return cp1252ToUtf8(EscapedAliasName(text));
}

std::string shown(const std::string& name) {
    return "\"" + printable(name) + "\"";
}

// Prints rows as a plain table, columns padded to their widest cell.
void printTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    // UTF-8 continuation bytes have the top bits 10 and are not counted: an e with an acute accent
    // is C3 A9, A9 & C0 is 80, so the two bytes count as one column.
    const auto width = [](const std::string& text) {
        // Characters, not bytes, so that accented names still line up.
        return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    };
    for (const auto& row : rows) {
        // Rows may differ in length; the list of widths grows to the longest and new columns start
        // at 0.
        widths.resize(std::max(widths.size(), row.size()));
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], width(row[i]));
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // The last cell gets no padding, so lines do not end in blanks. The first pass made
            // widths[i] at least as wide as this cell, so the subtraction cannot wrap: a cell of 4
            // in a column of 9 gets 9 - 4 + 2 = 7 blanks.
            if (i + 1 < row.size()) {
                line += std::string(widths[i] - width(row[i]) + 2, ' ');
            }
        }
        out << line << '\n';
    }
}

// The root that holds the alias: the one named, else the only one that has it.
HKEY locate(AliasStore& store, const std::string& name, std::optional<HKEY> root) {
    // Every candidate root is tried, rather than stopping at the first hit, so that a name present
    // in both can be told apart from a name present in one.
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
    // Only possible when no root was named, since a named root is the single candidate. Guessing
    // here could change or delete the wrong one of two aliases.
    if (found.size() > 1) {
        throw CommandError(kUsage, "The alias " + shown(name) +
                                       " exists both globally and for the current user: say "
                                       "--global or --user.");
    }
    // The loop leaves the store on the last root it tried. For an alias found only globally that
    // is the current user's root, so the store has to be set back before the caller reads or
    // writes.
    store.UseRoot(found.front());
    return found.front();
}

// The settings as far as they can be read; a value that cannot be read (a type that is not a
// string) reads as empty or clear, its error added to `errors`, and stays as it is unless it
// is changed.
AliasSettings readSettings(AliasStore& store, const std::string& name,
                           std::vector<std::string>& errors) {
    return store.ReadAlias(name, &errors).value_or(AliasSettings{});
}

} // namespace

// Gives either a colon with the reason or just a full stop, so callers append it to a sentence
// that has no punctuation of its own.
std::string WhyKeysCannotBeMade(HKEY root) {
    const auto blocker = TRegistry::WriteBlocker(root);
    return blocker ? ": " + *blocker : ".";
}

std::string RegistryRoute() {
    return RegistryFiles::current().route();
}

const char* ScopeName(HKEY root) {
    // Any root other than HKEY_LOCAL_MACHINE is reported as the user's.
    return root == HKEY_LOCAL_MACHINE ? "global" : "user";
}

std::vector<HKEY> RootsOf(std::optional<HKEY> root) {
    if (root) {
        return {*root};
    }
    return {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
}

// The check comes before the conversion, so text that cannot be stored is refused with a message
// instead of being altered. `what` opens that message, followed by the text in quotes.
std::string FromArgument(const std::string& text, const std::string& what) {
    if (auto why = UnstorableUtf8Text(text, what + " \"" + text + "\"")) {
        throw CommandError(kRefused, *why);
    }
    return utf8ToCp1252(text);
}

// ListCommand: cli/list_command.cpp.

void ShowCommand(const std::string& typed, std::optional<HKEY> root, bool json, std::ostream& out) {
    const std::string name = UnescapedAliasName(typed);
    checkAddress(name);
    AliasStore store;
    const HKEY where = locate(store, name, root);
    std::vector<std::string> errors;
    const AliasSettings settings = readSettings(store, name, errors);
    // A bad name is only reported here, as a note or in name_problem, because the alias exists and
    // its settings can still be read.
    const auto nameProblem = InvalidAliasName(name);
    if (json) {
        ordered_json values = ordered_json::object();
        for (const AliasValue& value : kAliasValues) {
            // The table of values drives the output: each entry holds a pointer to the member of
            // AliasSettings it stands for, Flag or Text according to Kind. Both branches are
            // wrapped in ordered_json because the conditional needs one common type.
            values[value.Name] = value.Kind == AliasValueKind::Flag
                                     ? ordered_json(settings.*value.Flag)
                                     : ordered_json(cp1252ToUtf8(settings.*value.Text));
        }
        // Made as an array from the start, so that having no errors prints as [] and not as null.
        ordered_json unreadable = ordered_json::array();
        for (const auto& error : errors) {
            unreadable.push_back(cp1252ToUtf8(error));
        }
        out << ordered_json{{"name", cp1252ToUtf8(name)},
                            {"scope", ScopeName(where)},
                            {"settings", values},
                            {"errors", unreadable},
                            {"name_problem", nameProblem ? ordered_json(cp1252ToUtf8(*nameProblem))
                                                         : ordered_json(nullptr)},
                            {"route", RegistryRoute()}}
                   .dump(2)
            << '\n';
        return;
    }
    std::vector<std::vector<std::string>> table{{"SETTING", "VALUE"}};
    for (const AliasValue& value : kAliasValues) {
        table.push_back({value.Name, value.Kind == AliasValueKind::Flag
                                         ? (settings.*value.Flag ? "True" : "False")
                                         : printable(settings.*value.Text)});
    }
    out << "Alias " << shown(name) << " (" << ScopeName(where) << ")\n";
    printTable(out, table);
    if (nameProblem) {
        out << "Note: " << cp1252ToUtf8(*nameProblem) << '\n';
    }
    for (const auto& error : errors) {
        out << "Cannot be read (shown empty or False, kept unless set): " << printable(error)
            << '\n';
    }
}

// Works in three steps: check every assignment, find the alias or settle where to create it, then
// compare the settings before and after and write if they differ. A dry run takes the same path
// and stops just short of the write, so its answer comes from the same comparison.
void SetCommand(const std::string& typed, std::optional<HKEY> root,
                const std::vector<std::string>& assignments, bool json, std::ostream& out,
                bool dryRun) {
    const std::string name = UnescapedAliasName(typed);
    checkNewName(name);
    // Every assignment is checked before anything is written.
    struct Assignment {
        const AliasValue* setting;
        std::string value;
    };
    std::vector<Assignment> parsed;
    for (const std::string& assignment : assignments) {
        // The first equals sign splits the text, so a value may contain more of them: Path=C:\a=b
        // gives the key Path and the value C:\a=b.
        const size_t equals = assignment.find('=');
        if (equals == std::string::npos) {
            throw CommandError(kUsage, "\"" + assignment +
                                           "\" is not NAME=VALUE, for example \"Read "
                                           "Only=True\" (quoted, since names hold blanks).");
        }
        const std::string key = assignment.substr(0, equals);
        const AliasValue* setting = AliasValueNamed(key);
        if (!setting) {
            throw CommandError(kUsage, "Unknown setting \"" + key + "\". The settings are " +
                                           AliasValueNames() + ".");
        }
        // Converted first, because the value rule below and the settings work on the stored form
        // of the text.
        std::string value = FromArgument(assignment.substr(equals + 1),
                                         "The value of \"" + std::string(setting->Name) + "\"");
        if (auto why = InvalidAliasValue(*setting, value)) {
            throw CommandError(kRefused, cp1252ToUtf8(*why));
        }
        parsed.push_back({setting, std::move(value)});
    }

    AliasStore store;
    HKEY where;
    bool exists = true;
    try {
        where = locate(store, name, root);
    } catch (const CommandError& error) {
        // Only a missing alias leads on to creating one. An alias that exists in both roots is
        // also raised by locate, as a usage error, and must still stop the command.
        if (error.code() != kNotFound) {
            throw;
        }
        // Without a named root there is nothing to say where the new alias belongs, so it is not
        // created in a default place.
        if (!root) {
            throw CommandError(kUsage, "No alias " + shown(name) +
                                           " exists yet: say --global or --user to create it.");
        }
        where = *root;
        exists = false;
        // locate threw before it settled the store on a root, so that is done here for the write
        // below.
        store.UseRoot(where);
    }
    // A value that cannot be read stays as it is unless it is one of those set.
    std::vector<std::string> unreadable;
    const AliasSettings before = exists ? readSettings(store, name, unreadable) : AliasSettings{};
    AliasSettings after = before;
    // Applied in the order given, so the last one wins when a setting is named twice: Read
    // Only=True followed by Read Only=False ends as False.
    for (const auto& [setting, value] : parsed) {
        if (setting->Kind == AliasValueKind::Flag) {
            // The result is used without a test because InvalidAliasValue has already turned away
            // values that do not fit the setting. Keep that check ahead of this loop.
            after.*setting->Flag = *ParseAliasFlag(value);
        } else {
            after.*setting->Text = value;
        }
    }
    // A new alias counts as changed even with no assignments, when before and after are both the
    // defaults, since its key still has to be made.
    const bool changed = !exists || after != before;
    // The order of the conditions matters: the write is reached only for a real change outside a
    // dry run. The store gets both states, so it can tell the values that were set from those to
    // leave alone.
    if (changed && !dryRun && !store.WriteAliasChanges(name, before, after)) {
        throw CommandError(kFailed, "The alias key " + AliasesKeyText(where) + "\\" +
                                        printable(name) + " cannot be opened or created" +
                                        WhyKeysCannotBeMade(where));
    }
    if (json) {
        out << ordered_json{{"name", cp1252ToUtf8(name)}, {"scope", ScopeName(where)},
                            {"created", !exists},         {"changed", changed},
                            {"dry_run", dryRun},          {"route", RegistryRoute()}}
                   .dump(2)
            << '\n';
    } else if (dryRun) {
        out << (exists ? "" : "would create; ") << (changed ? "would change" : "unchanged") << '\n';
    } else {
        out << (exists ? "" : "created; ") << (changed ? "changed" : "unchanged") << '\n';
    }
}

// The old name needs only to be addressable while the new one must pass the full rule, so a rename
// can repair a bad name.
void RenameCommand(const std::string& typedOld, const std::string& typedNew,
                   std::optional<HKEY> root, bool json, std::ostream& out) {
    const std::string oldName = UnescapedAliasName(typedOld);
    const std::string newName = UnescapedAliasName(typedNew);
    checkAddress(oldName);
    checkNewName(newName);
    AliasStore store;
    const HKEY where = locate(store, oldName, root);
    // Compared exactly, so going from Sales to sales counts as a change and is passed to the
    // store. The same name twice skips the store and reports unchanged.
    const bool changed = oldName != newName;
    if (changed && !store.RenameAlias(oldName, newName)) {
        throw CommandError(kRefused, "An alias named " + shown(newName) + " already exists in " +
                                         AliasesKeyText(where) +
                                         ": delete it first or choose another name.");
    }
    if (json) {
        out << ordered_json{{"name", cp1252ToUtf8(newName)},
                            {"scope", ScopeName(where)},
                            {"changed", changed},
                            {"route", RegistryRoute()}}
                   .dump(2)
            << '\n';
    } else {
        out << (changed ? "changed" : "unchanged") << '\n';
    }
}

void DeleteCommand(const std::string& typed, std::optional<HKEY> root, bool json, std::ostream& out,
                   bool missingOk) {
    const std::string name = UnescapedAliasName(typed);
    checkAddress(name);
    AliasStore store;
    std::optional<HKEY> where;
    try {
        where = locate(store, name, root);
    } catch (const CommandError& error) {
        // missingOk excuses only an alias that is not found. One that exists in both roots still
        // fails, because it is unclear which to delete.
        if (!missingOk || error.code() != kNotFound) {
            throw;
        }
    }
    if (where) {
        store.DeleteAlias(name);
    }
    if (json) {
        // The scope is the root the alias was deleted from, else the root the user named, else
        // null when nothing was found and no root was given.
        out << ordered_json{{"name", cp1252ToUtf8(name)},
                            {"scope", where  ? ordered_json(ScopeName(*where))
                                      : root ? ordered_json(ScopeName(*root))
                                             : ordered_json(nullptr)},
                            {"changed", where.has_value()},
                            {"route", RegistryRoute()}}
                   .dump(2)
            << '\n';
    } else {
        out << (where ? "changed\n" : "unchanged\n");
    }
}

} // namespace kvt::cli
