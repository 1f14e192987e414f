/*
 * Lists the setup runs kept for the current prefix, as text lines or as one JSON document, from a
 * single read of the history. The undo check is made at most once, before either form is printed,
 * and its outcome is an optional list: unset means not checked, an empty list means that nothing
 * stands in the way, a filled one says what does. Both forms attach that outcome to the first
 * entry alone.
 */
#include "cli/setup_status_command.h"

#include "cli/utf8_output.h"
#include "platform/prefix.h"
#include "setup/setup_manifest_undo.h"

#include <nlohmann/json.hpp>

namespace kvt::cli {

namespace {

using nlohmann::ordered_json;

// Undone is tested first, so a run that was put back reads "undone" whether or not it had
// finished.
const char* resultName(const SetupRecord& r) {
    return r.Undone ? "undone" : r.Finished ? "finished" : "unfinished";
}

// Whether the files and values still hold what the newest run left: what keeps its undo
// from putting it back, or nothing. Checked as the undo checks, in a dry run.
std::vector<std::string> conflictsOf(const SetupRecord& newest) {
    try {
        return UndoSetupRun(newest, true).Conflicts;
    } catch (const std::exception& error) {
        // A check that throws counts as one conflict with the error's text: the listing still
        // prints, and the run is not shown as one that can be undone.
        return {error.what()};
    }
}

} // namespace

void SetupStatusCommand(bool json, std::ostream& rawOut) {
    // The records' texts (the compiler's paths and values) are in code page 1252.
    Utf8Output out(rawOut);
    const std::string prefix = currentPrefix().root().string();
    const std::vector<KeptSetupRecord> kept = ReadSetupHistory();
    // Only the newest can be undone now; one undone already has nothing left to check.
    std::optional<std::vector<std::string>> conflicts;
    // An unreadable newest record leaves the conflicts unset; no older run is checked in its
    // place.
    if (!kept.empty() && kept.front().Record && !kept.front().Record->Undone) {
        conflicts = conflictsOf(*kept.front().Record);
    }
    if (json) {
        // Made an array up front, so that a prefix without records prints [] and not null.
        ordered_json runs = ordered_json::array();
        for (size_t i = 0; i < kept.size(); ++i) {
            const KeptSetupRecord& k = kept[i];
            ordered_json run = {{"record", (currentPrefix().root() / k.Folder).string()},
                                {"readable", k.Record.has_value()}};
            // An unreadable record ends here with "record", "readable" and "problem" only, so a
            // reader of the JSON must look at "readable" before asking for the other fields.
            if (!k.Record) {
                run["problem"] = k.Problem;
                runs.push_back(std::move(run));
                continue;
            }
            const SetupRecord& r = *k.Record;
            run["time"] = r.Time;
            run["environment"] =
                r.Environment.empty() ? ordered_json() : ordered_json(r.Environment);
            run["design"] = r.Design;
            run["tools"] = r.Tools;
            run["result"] = resultName(r);
            run["undone_time"] = r.Undone ? ordered_json(r.UndoneTime) : ordered_json();
            if (i == 0 && conflicts) {
                run["matches_files"] = conflicts->empty();
                run["conflicts"] = *conflicts;
            } else {
                // Null stands for "not checked", which is not the same as false; "conflicts" is
                // left out altogether.
                run["matches_files"] = nullptr;
            }
            runs.push_back(std::move(run));
        }
        PrintJson(out, ordered_json{{"prefix", prefix}, {"runs", std::move(runs)}});
        return;
    }
    if (kept.empty()) {
        out << "No setup run is recorded in " << prefix << ".\n";
        return;
    }
    out << "Setup runs recorded in " << prefix << ", newest first:\n";
    for (size_t i = 0; i < kept.size(); ++i) {
        const KeptSetupRecord& k = kept[i];
        if (!k.Record) {
            out << "  unreadable  " << k.Problem << '\n';
            continue;
        }
        const SetupRecord& r = *k.Record;
        out << "  " << r.Time << "  "
            << (r.Environment.empty() ? "(no environment)" : r.Environment) << ": design "
            << r.Design << ", tools " << r.Tools << "; " << resultName(r)
            << (r.Undone ? " at " + r.UndoneTime : "") << '\n';
        if (i == 0 && conflicts) {
            if (conflicts->empty()) {
                out << "      the files and values hold what it left: \"kvtconfig setup "
                       "--undo\" puts it back\n";
            } else {
                out << "      changed since, so \"kvtconfig setup --undo\" refuses:\n";
                for (const std::string& conflict : *conflicts) {
                    out << "        " << conflict << '\n';
                }
            }
        }
    }
}

} // namespace kvt::cli
