/*
 * Takes the inventory of the prefixes under the given folders once and prints it, as one JSON
 * object or as a block of lines for each prefix. Small helpers turn optional counts and the setup
 * record into output, so that what is not known stays apart from zero or none. PrefixesReport runs
 * the same code on the folders taken from the environment, in the signature that ReportCli::Report
 * asks for.
 */
#include "cli/prefixes_command.h"

#include "admin/prefix_inventory.h"
#include "cli/exit_status.h"
#include "cli/utf8_output.h"

#include <nlohmann/json.hpp>

namespace kvt::cli {

namespace {

using nlohmann::ordered_json;

// An absent count becomes null rather than 0, so that a reader can tell "not known" from "no
// aliases"; countText prints "?" for the same case.
ordered_json count(const std::optional<size_t>& n) {
    return n ? ordered_json(*n) : ordered_json(nullptr);
}

std::string countText(const std::optional<size_t>& n) {
    return n ? std::to_string(*n) : "?";
}

// The record error is tested first, so an unreadable record does not pass for "-", no setup run.
// For the environment "E" and the design "install", undone, at the time "T", the result is "E
// install, undone (T)". "undone" hides "unfinished" for a run that is both; the JSON form gives
// both flags.
std::string setupText(const PrefixInventory& p) {
    if (p.SetupRecordError) {
        return "(record cannot be read)";
    }
    if (!p.LastSetup) {
        return "-";
    }
    const LastSetupRun& run = *p.LastSetup;
    std::string text = run.Environment.empty() ? "(no environment)" : run.Environment;
    text += " " + run.Design;
    if (run.Undone) {
        text += ", undone";
    } else if (!run.Finished) {
        text += ", unfinished";
    }
    return text + " (" + run.Time + ")";
}

} // namespace

void PrefixesCommand(const UserFolders& folders, bool json, std::ostream& rawOut) {
    // The engine's folder comes from the registry (code page 1252), the rest from the host.
    Utf8Output out(rawOut);
    const std::vector<PrefixInventory> all = TakeInventory(folders);
    if (json) {
        ordered_json list = ordered_json::array();
        for (const PrefixInventory& p : all) {
            ordered_json libraries = ordered_json::array();
            for (const auto& [file, version] : p.Engine.libraries) {
                libraries.push_back({{"file", file}, {"version", version}});
            }
            // Stays null when no server is running; a server whose program name is empty keeps its
            // pid and gets null for the program alone.
            ordered_json server = nullptr;
            if (p.Server) {
                server = {{"pid", p.Server->Pid},
                          {"program", p.Server->Program.empty() ? ordered_json(nullptr)
                                                                : ordered_json(p.Server->Program)}};
            }
            // Null both for no recorded run and for a record without a readable run;
            // "setup_record_error" below tells the two apart.
            ordered_json setup = nullptr;
            if (p.LastSetup) {
                setup = {{"environment", p.LastSetup->Environment},
                         {"design", p.LastSetup->Design},
                         {"tools", p.LastSetup->Tools},
                         {"time", p.LastSetup->Time},
                         {"finished", p.LastSetup->Finished},
                         {"undone", p.LastSetup->Undone}};
            }
            list.push_back(
                {{"path", p.Prefix.path.string()},
                 {"source", PrefixSourceName(p.Prefix.source)},
                 {"label", p.Prefix.label},
                 {"architecture", p.Architecture},
                 {"engine",
                  {{"installed", p.Engine.installed},
                   {"folder",
                    p.Engine.installed ? ordered_json(p.Engine.folder) : ordered_json(nullptr)},
                   {"libraries", libraries}}},
                 {"wine_server", server},
                 {"aliases", {{"global", count(p.GlobalAliases)}, {"user", count(p.UserAliases)}}},
                 {"last_setup", setup},
                 {"setup_record_error",
                  p.SetupRecordError ? ordered_json(*p.SetupRecordError) : ordered_json(nullptr)}});
        }
        PrintJson(out, ordered_json{{"prefixes", std::move(list)}});
        return;
    }
    // Only the text form gets here: with --json an empty inventory has already been printed as an
    // empty "prefixes" array.
    if (all.empty()) {
        out << "No prefix found (WINEPREFIX, ~/.wine, Bottles, PlayOnLinux, Lutris).\n";
        return;
    }
    for (const PrefixInventory& p : all) {
        out << p.Prefix.path.string() << '\n';
        out << "    found in:    " << PrefixSourceName(p.Prefix.source)
            << (p.Prefix.label.empty() ? "" : " (" + p.Prefix.label + ")") << '\n';
        out << "    arch:        " << p.Architecture << '\n';
        out << "    engine:      " << p.Engine.summary() << '\n';
        out << "    wine server: "
            << (p.Server ? "running, pid " + std::to_string(p.Server->Pid) +
                               (p.Server->Program.empty() ? "" : ", " + p.Server->Program)
                         : std::string("not running"))
            << '\n';
        out << "    aliases:     " << countText(p.GlobalAliases) << " global, "
            << countText(p.UserAliases) << " user\n";
        out << "    last setup:  " << setupText(p) << '\n';
    }
}

int PrefixesReport(bool json, std::ostream& out) {
    PrefixesCommand(UserFolders::fromEnvironment(), json, out);
    return kDone;
}

} // namespace kvt::cli
