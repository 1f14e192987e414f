/*
 * Brings the registry's aliases in line with a JSON document and reports each difference, as text
 * or JSON. The option object registers the subcommand, checks that the file is there and passes
 * the parsed flags on; the command then reads the whole document, parses it, and only then applies
 * it. That order is what lets a parse error promise that nothing was changed. A document can also
 * be produced from the current aliases.
 */
#include "cli/apply_command.h"

#include "cli/alias_commands.h"
#include "cli/exit_status.h"
#include "config/alias_apply.h"
#include "platform/codepage.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace kvt::cli {

namespace {

using nlohmann::ordered_json;

// The largest document read: far beyond any prefix's aliases, small enough that a wrong
// file (an image, a device) is refused instead of read whole.
constexpr std::streamsize kMaxDocument = 64 << 20;

// Takes the document from `in` when the file is "-", otherwise from the file, and returns at most
// kMaxDocument bytes.
std::string readDocument(const std::filesystem::path& file, std::istream& in) {
    std::ifstream opened;
    std::istream* source = &in;
    if (file != "-") {
        std::error_code ec;
        // Opening a folder for reading can succeed on Linux and fail only at the first read, which
        // would look like an empty document. If the query itself fails, the open below reports the
        // problem.
        if (std::filesystem::is_directory(file, ec)) {
            throw CommandError(kFailed, "Cannot read " + file.string() + ": it is a folder.");
        }
        opened.open(file, std::ios::binary);
        if (!opened) {
            throw CommandError(kFailed, "Cannot open file " + file.string() + ".");
        }
        source = &opened;
    }
    // One byte more than the limit is asked for: 67108864 bytes read is a document of exactly 64
    // MB and passes, 67108865 means there is more. An endless source is cut off here too.
    std::string text(kMaxDocument + 1, '\0');
    source->read(text.data(), kMaxDocument + 1);
    text.resize(static_cast<size_t>(source->gcount()));
    if (static_cast<std::streamsize>(text.size()) > kMaxDocument) {
        throw CommandError(kRefused, (file == "-" ? std::string("The document") : file.string()) +
                                         " is larger than 64 MB; it is not an alias document.");
    }
    return text;
}

// No value becomes null, a flag becomes a JSON boolean, and anything else stays text. A setting
// whose Flag member pointer is set is a flag.
ordered_json valueJson(const AliasSetting& setting, const std::optional<std::string>& value) {
    if (!value) {
        return nullptr;
    }
    if (setting.Flag) {
        return *value == "True";
    }
    return *value;
}

const char* actionName(AliasAction action) {
    switch (action) {
    case AliasAction::Create:
        return "create";
    case AliasAction::Delete:
        return "delete";
    default:
        return "change";
    }
}

// Unreadable is tested first, so it is shown whatever `value` holds. Text is quoted, which keeps
// an empty value, shown as "", apart from a missing one, shown as (none).
std::string shownSide(const AliasSetting& setting, const std::optional<std::string>& value,
                      bool unreadable) {
    if (unreadable) {
        return "(cannot be read)";
    }
    if (!value) {
        return "(none)";
    }
    return setting.Flag ? *value : "\"" + *value + "\"";
}

} // namespace

int ApplyCommand(const ApplyCommandOptions& options, std::istream& in, std::ostream& out) {
    const std::string text = readDocument(options.file, in);
    std::vector<DesiredAlias> aliases;
    try {
        aliases = ParseAliasDocument(text, options.scope);
    } catch (const EAliasDocument& error) {
        throw CommandError(kRefused, (options.file == "-" ? std::string("standard input")
                                                          : options.file.string()) +
                                         ": " + error.what() + " Nothing was changed.");
    }
    ApplyOptions apply;
    // With no scope given, both roots are handed over, global first.
    apply.Scopes = RootsOf(options.scope);
    apply.Exact = options.exact;
    apply.DryRun = options.dryRun;
    const std::vector<AliasChange> changes = ApplyAliases(aliases, apply);

    if (options.json) {
        ordered_json list = ordered_json::array();
        for (const AliasChange& change : changes) {
            ordered_json values = ordered_json::object();
            for (const AliasValueChange& value : change.Values) {
                ordered_json entry = {{"before", valueJson(*value.Setting, value.Before)},
                                      {"after", valueJson(*value.Setting, value.After)}};
                // The key is added only when it is true; readers of the JSON must take its absence
                // as false.
                if (value.Unreadable) {
                    entry["before_unreadable"] = true;
                }
                values[value.Setting->Name] = entry;
            }
            list.push_back({{"name", cp1252ToUtf8(change.Name)},
                            {"scope", ScopeName(change.Scope)},
                            {"action", actionName(change.Action)},
                            {"renamed_from", change.RenamedFrom
                                                 ? ordered_json(cp1252ToUtf8(*change.RenamedFrom))
                                                 : ordered_json(nullptr)},
                            {"settings", values}});
        }
        out << ordered_json{{"dry_run", options.dryRun},
                            {"changed", !changes.empty()},
                            {"changes", list},
                            {"route", RegistryRoute()}}
                   .dump(2)
            << '\n';
    } else {
        for (const AliasChange& change : changes) {
            out << ScopeName(change.Scope) << "  \"" << cp1252ToUtf8(change.Name) << "\"  "
                << actionName(change.Action);
            if (change.RenamedFrom) {
                out << " (renamed from \"" << cp1252ToUtf8(*change.RenamedFrom) << "\")";
            }
            out << '\n';
            for (const AliasValueChange& value : change.Values) {
                out << "    " << value.Setting->Name << ": "
                    << shownSide(*value.Setting, value.Before, value.Unreadable) << " -> "
                    << shownSide(*value.Setting, value.After, false) << '\n';
            }
        }
        out << (changes.empty()  ? "unchanged"
                : options.dryRun ? "would change"
                                 : "changed")
            << '\n';
    }
    // The exit status tells whether there were differences, and a dry run returns kChanged for
    // them too, so a script can test for drift without writing.
    return changes.empty() ? kDone : kChanged;
}

// CLI11 keeps references to these fields and fills them during parsing, so this object must stay
// in place until then. Calling set_help_flag without arguments removes the subcommand's own help
// flag. Because of excludes, --user together with --global is a parse error.
void ApplyCli::addTo(CLI::App& alias) {
    FCommand = alias.add_subcommand("apply");
    FCommand->set_help_flag();
    FCommand->add_option("FILE", FFile)->required();
    auto* user = FCommand->add_flag("--user", FUser);
    FCommand->add_flag("--global", FGlobal)->excludes(user);
    FCommand->add_flag("--exact", FOptions.exact);
    FCommand->add_flag("--dry-run", FOptions.dryRun);
    FCommand->add_flag("--json", FOptions.json);
}

// Standard input needs no check. symlink_status does not follow links, so a link to a missing
// target passes here and fails when it is opened; a path that cannot be examined for another
// reason passes as well.
void ApplyCli::check() const {
    std::error_code ec;
    if (FFile != "-" && std::filesystem::symlink_status(FFile, ec).type() ==
                            std::filesystem::file_type::not_found) {
        throw CommandError(kNotFound, "The file " + FFile + " does not exist.");
    }
}

// The pointer is tested too, so that asking before addTo has registered the subcommand gives
// false.
bool ApplyCli::chosen() const {
    return FCommand && FCommand->parsed();
}

int ApplyCli::run(std::ostream& out) {
    FOptions.file = FFile;
    // With neither flag the scope stays unset, which the command treats as both roots. The flags
    // exclude each other, so testing FUser alone decides between them.
    if (FUser || FGlobal) {
        FOptions.scope = FUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    }
    return ApplyCommand(FOptions, std::cin, out);
}

void ExportJsonCommand(const std::vector<std::string>& names, const std::vector<HKEY>& roots,
                       std::ostream& out) {
    out << AliasDocumentOf(roots, names) << '\n';
}

} // namespace kvt::cli
