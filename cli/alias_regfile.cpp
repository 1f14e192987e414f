/*
 * Puts the alias export and import behind the command line: it hands the names, roots or file to
 * the config layer, turns that layer's EAliasFile errors into exit statuses, and prints the
 * result. Registry text in the import report is converted to UTF-8 for printing.
 */
#include "cli/alias_regfile.h"

#include "cli/alias_commands.h"
#include "cli/exit_status.h"
#include "config/alias_regfile.h"
#include "config/alias_rules.h"
#include "platform/codepage.h"

#include <nlohmann/json.hpp>

namespace kvt::cli {

namespace {

// Failed leaves the switch by break and shares the final return, so a kind outside the listed ones
// also ends as a plain failure.
int exitCode(const EAliasFile& error) {
    switch (error.kind()) {
    case EAliasFile::Refused:
        return kRefused;
    case EAliasFile::NotFound:
        return kNotFound;
    case EAliasFile::Failed:
        break;
    }
    return kFailed;
}

} // namespace

void ExportCommand(const std::vector<std::string>& names, const std::vector<HKEY>& roots,
                   const std::optional<std::filesystem::path>& file, std::ostream& out,
                   std::ostream& err) {
    std::vector<std::string> unescaped;
    for (const std::string& name : names) {
        unescaped.push_back(UnescapedAliasName(name));
    }
    AliasExport exported;
    try {
        exported = ExportAliases(unescaped, roots);
    } catch (const EAliasFile& error) {
        throw CommandError(exitCode(error), error.what());
    }
    // The export is complete by now, so an EAliasFile error from collecting the aliases ends the
    // command before the file is touched.
    if (file) {
        writeRegeditFile(*file, exported.file);
    } else {
        out << formatRegeditFile(exported.file);
    }
    // Notes go to the error stream, so that a .reg text sent to `out` is not mixed with them.
    for (const std::string& note : exported.leftOut) {
        err << "kvtconfig: " << note << '\n';
    }
}

void ImportCommand(const std::filesystem::path& file, bool dryRun, bool json, std::ostream& out) {
    std::vector<AliasFileChange> changes;
    try {
        // The second argument says whether to apply the changes. Both modes return a list of
        // changes and share the printing below.
        changes = ImportAliases(file, !dryRun);
    } catch (const EAliasFile& error) {
        throw CommandError(exitCode(error), error.what());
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
                                      {"changes", list},
                                      {"route", RegistryRoute()}}
                   .dump(2)
            << '\n';
        return;
    }
    for (const auto& change : changes) {
        out << ScopeName(change.root) << "  " << cp1252ToUtf8(change.key) << "  " << change.what
            << '\n';
    }
    // An empty list is tested first, so a dry run that finds nothing to do says unchanged.
    out << (changes.empty() ? "unchanged" : dryRun ? "would change" : "changed") << '\n';
}

} // namespace kvt::cli
