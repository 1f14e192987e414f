/*
 * Runs a setup, or the undo of one, from command-line options instead of a window. SetupCommand
 * fills a profile and proposals for the environment, lays the options over them, makes a plan and
 * shows it; the steps run only when the plan has changes, lacks nothing and is not blocked. The
 * same profile, proposals and choices feed both plan and run, so they must not change in between.
 * CommandHost answers the questions asked on the way and collects the log. Failures leave as a
 * CommandError carrying the exit status.
 */
#include "cli/setup_command.h"

#include "cli/alias_commands.h"
#include "cli/exit_status.h"
#include "cli/utf8_output.h"
#include "platform/codepage.h"
#include "platform/file_api.h"
#include "platform/prefix.h"
#include "platform/registry/registry.h"
#include "setup/design_install.h"
#include "setup/environment_profile.h"
#include "setup/setup_manifest_undo.h"
#include "setup/setup_plan.h"
#include "setup/setup_run.h"
#include "tools/kvt_tools.h"

#include <nlohmann/json.hpp>

namespace kvt::cli {

namespace {

// Questions have nobody to ask: the answer is the one given on the command line, and the
// question and its answer are shown on standard error.
class CommandHost : public SetupHost {
  public:
    // Both streams are kept by reference and must outlive the host.
    CommandHost(bool yes, bool json, std::ostream& out, std::ostream& err)
        : FYes(yes), FJson(json), FOut(out), FErr(err) {}

    // Never waits for input: every question of a run gets the same answer, and what was asked is
    // still on record on the error stream.
    bool ConfirmDlg(const std::string& text, const std::string& caption) override {
        FErr << "kvtconfig: " << caption << ": " << oneLine(text)
             << (FYes ? " Answered yes (--yes)." : " Answered no: --yes answers yes.") << '\n';
        return FYes;
    }
    void ErrorDlg(const std::string& text, const std::string& caption) override {
        FErr << "kvtconfig: " << (caption.empty() ? "" : caption + ": ") << oneLine(text) << '\n';
    }
    void ShowMessage(const std::string& text) override {
        FErr << "kvtconfig: " << oneLine(text) << '\n';
    }
    // The line is kept in both forms, but printed at once only for text: under --json it would
    // break the single JSON document on the output, so it goes out later as "log". The flush lets
    // a long run be followed step by step.
    void LogProgress(const std::string& line) override {
        Log.push_back(line);
        if (!FJson) {
            FOut << line << '\n';
            FOut.flush();
        }
    }

    // The pair must be replaced first: "a\r\nb" becomes "a b", while the other order would leave
    // "a\r b", whose carriage return moves a terminal's cursor.
    static std::string oneLine(std::string text) {
        text = ReplaceAll(text, "\r\n", " ");
        return ReplaceAll(text, "\n", " ");
    }

    std::vector<std::string> Log;

  private:
    bool FYes;
    bool FJson;
    std::ostream& FOut;
    std::ostream& FErr;
};

std::string environmentList() {
    std::string list;
    for (Environment env : kAllEnvironments) {
        list += std::string(list.empty() ? "" : ", ") + "\"" + EnvironmentRadioCaption(env) + "\"";
    }
    return list;
}

// There is no default case, so a compiler can warn when an enumerator is added; until it gets a
// case of its own it would be reported as "skip". The strings are part of the JSON output that
// scripts read.
const char* designName(DesignChoice choice) {
    switch (choice) {
    case DesignChoice::Install:
        return "install";
    case DesignChoice::Remove:
        return "remove";
    case DesignChoice::Skip:
        break;
    }
    return "skip";
}

// Built as designName is: a new kind without its own case would be reported as "folder".
const char* kindName(UndoKind kind) {
    switch (kind) {
    case UndoKind::File:
        return "file";
    case UndoKind::Value:
        return "value";
    case UndoKind::Key:
        return "key";
    case UndoKind::Folder:
        break;
    }
    return "folder";
}

// Null stands for a value that does not exist, which differs from one that exists and is empty.
// "text" is there only when ValueText gives one, so a reader must treat that member as optional.
nlohmann::json valueJson(const RecordedValue& v) {
    if (!v.Exists) {
        return nullptr;
    }
    nlohmann::json j = {{"type", v.Type}, {"description", DescribeValue(v)}};
    if (const auto text = ValueText(v)) {
        j["text"] = *text;
    }
    return j;
}

// "kvtconfig setup --undo": the newest recorded run, checked and put back.
void UndoCommand(const SetupCommandOptions& o, std::ostream& out, std::ostream& err) {
    std::optional<SetupRecord> record;
    try {
        record = LoadSetupRecord();
    } catch (const SetupRecordError& e) {
        throw CommandError(kRefused, e.what() + std::string(" Nothing was changed."));
    }
    // With a record this is the manifest in that run's own folder under the prefix; without one it
    // points into the general record folder, so that "record" holds a path even when there is
    // nothing to undo.
    const std::string manifest =
        ((record ? currentPrefix().root() / record->Folder : SetupRecordFolder()) / "manifest.json")
            .string();
    // Stays empty when there is a run to undo. Both reasons for having none end in a plain return
    // and not an error, so running the undo a second time does no harm to a script that checks the
    // status.
    std::string nothing;
    if (!record) {
        nothing = "no setup run is recorded in " + currentPrefix().root().string() + ".";
    } else if (record->Undone) {
        nothing = "the setup run of " + record->Time + " was undone at " + record->UndoneTime +
                  " already.";
    }
    if (!nothing.empty()) {
        if (o.json) {
            PrintJson(out, nlohmann::json{{"undo", true},
                                          {"dry_run", o.dryRun},
                                          {"record", manifest},
                                          {"nothing_to_undo", true},
                                          {"reason", "Nothing to undo: " + nothing}});
        } else {
            out << "Nothing to undo: " << nothing << '\n';
        }
        return;
    }

    UndoResult result;
    try {
        // A dry run takes the same call, so it reports the same kind of steps and conflicts as a
        // real undo.
        result = UndoSetupRun(*record, o.dryRun);
    } catch (const SetupRecordError& e) {
        throw CommandError(kRefused, e.what() + std::string(" Nothing was changed."));
    }
    const std::string run = "the setup run of " + record->Time +
                            (record->Environment.empty() ? "" : " (" + record->Environment + ")");
    // Printed before the conflicts and failures below are thrown, so a script gets the full
    // document along with the status kRefused or kFailed.
    if (o.json) {
        nlohmann::json json;
        json["undo"] = true;
        json["dry_run"] = o.dryRun;
        json["record"] = manifest;
        json["nothing_to_undo"] = false;
        json["run"] = {{"time", record->Time},
                       {"environment", record->Environment.empty()
                                           ? nlohmann::json()
                                           : nlohmann::json(record->Environment)},
                       {"design", record->Design},
                       {"tools", record->Tools},
                       {"finished", record->Finished}};
        json["steps"] = nlohmann::json::array();
        for (const UndoStep& step : result.Steps) {
            // Folder names go in as they are while the other names are converted from code page
            // 1252: converting text that is UTF-8 already would garble its accented letters.
            nlohmann::json s = {
                {"kind", kindName(step.Kind)},
                {"name", step.Kind == UndoKind::Folder ? step.Name : cp1252ToUtf8(step.Name)},
                {"action", step.Action},
                {"already_done", step.AlreadyDone}};
            // Before is the state that the undo goes back to, so a null hash means that the file
            // did not exist before the run.
            if (step.FileEntry) {
                s["sha256"] = step.FileEntry->Before.Exists
                                  ? nlohmann::json(step.FileEntry->Before.Sha256)
                                  : nlohmann::json();
            }
            // The undo goes backwards: a value the run changed from "A" to "B" is listed here from
            // "B" to "A".
            if (step.ValueEntry) {
                s["from"] = valueJson(step.ValueEntry->After);
                s["to"] = valueJson(step.ValueEntry->Before);
            }
            json["steps"].push_back(std::move(s));
        }
        json["conflicts"] = result.Conflicts;
        json["failures"] = result.Failures;
        json["done"] = result.Applied;
        // With conflicts the text form prints no steps, since none was carried out; the conflicts
        // go to the error stream below instead.
        PrintJson(out, std::move(json));
    } else if (result.Conflicts.empty()) {
        out << (o.dryRun ? "Would undo " : "Undoing ") << run << ":\n";
        for (const UndoStep& step : result.Steps) {
            out << step.Action
                << (step.Kind == UndoKind::Key      ? " key "
                    : step.Kind == UndoKind::Folder ? " folder "
                                                    : " ")
                << step.Name;
            // A step that is already done has nothing to move, so an arrow between two values
            // would announce a change that does not happen.
            if (step.ValueEntry && !step.AlreadyDone) {
                out << ": " << DescribeValue(step.ValueEntry->After) << " -> "
                    << DescribeValue(step.ValueEntry->Before);
            }
            if (step.Kind == UndoKind::Folder) {
                out << " (when empty)";
            }
            out << (step.AlreadyDone ? " (holds its former state already)" : "") << '\n';
        }
        // The dry run is tested first, so it never prints "Undone.". When neither applies nothing
        // is printed here, and the failures below explain why. The flush puts this text ahead of
        // the error lines when both streams go to one terminal.
        out << (o.dryRun         ? "Dry run: nothing was changed.\n"
                : result.Applied ? "Undone.\n"
                                 : "")
            << std::flush;
    }
    // Conflicts come before failures because the two messages promise different things: here
    // nothing was changed, there everything but the listed files was put back. A dry run that
    // finds conflicts ends with kRefused as well.
    if (!result.Conflicts.empty()) {
        for (const std::string& conflict : result.Conflicts) {
            err << "kvtconfig: " << conflict << '\n';
        }
        throw CommandError(kRefused, "The undo of " + run + " was refused: what is listed above " +
                                         "was changed since. Nothing was changed; put it back " +
                                         "as the run left it, or make the changes by hand.");
    }
    if (!result.Failures.empty()) {
        for (const std::string& failure : result.Failures) {
            err << "kvtconfig: not restored: " << failure << '\n';
        }
        throw CommandError(kFailed, "The registry values and every other file were put back; " +
                                        std::string("the files listed above were not. Run "
                                                    "\"kvtconfig setup --undo\" again once "
                                                    "they can be written."));
    }
}

} // namespace

// Once this returns for a setup, EnvironmentByCaption is known to find the environment, which
// SetupCommand relies on when it dereferences env. For an undo the other options are not looked
// at.
void CheckSetupOptions(const SetupCommandOptions& o) {
    if (o.undo) {
        return;
    }
    if (!EnvironmentByCaption(o.environment)) {
        throw CommandError(kUsage, "unknown environment \"" + o.environment + "\": choose one of " +
                                       environmentList() + ".");
    }
    if (o.install && o.remove) {
        throw CommandError(kUsage, "--install and --remove exclude each other.");
    }
    // Without this, --tools alone would mean removal: SetupCommand chooses ToolsChoice::Remove
    // whenever tools is set and install is not.
    if (o.tools && !o.install && !o.remove) {
        throw CommandError(kUsage, "--tools goes with --install or --remove.");
    }
}

void SetupCommand(const SetupCommandOptions& o, std::ostream& rawOut, std::ostream& rawErr) {
    // The setup's texts (the compiler's paths and values, the log) are in code page 1252.
    Utf8Output out(rawOut);
    Utf8Output err(rawErr);
    CheckSetupOptions(o);
    if (o.undo) {
        UndoCommand(o, out, err);
        return;
    }
    const auto env = EnvironmentByCaption(o.environment);
    CommandHost host(o.yes, o.json, out, err);
    TEnvironmentProfile profile;
    SetupProposals proposals;
    // Has to come before the options are applied, because it fills in the profile and proposals
    // that they then override.
    SelectEnvironment(env, profile, proposals, host);

    // The choices the user would make on the pages, made as the wizard's controls make them.
    const DesignChoice design = o.install  ? DesignChoice::Install
                                : o.remove ? DesignChoice::Remove
                                           : DesignChoice::Skip;
    // A choice equal to the proposed one leaves the proposals as they are. Otherwise the design is
    // stored first, since UpdateDesignChoice gets it only through the proposals; for Skip there is
    // nothing to work out anew.
    if (design != proposals.Design) {
        proposals.Design = design;
        if (design != DesignChoice::Skip) {
            UpdateDesignChoice(profile, proposals, host);
        }
    }
    proposals.InstallDemo = !o.noDemo;
    // Naming a folder is what turns the generating on; without one the proposed folder stays in
    // the text but the step is off.
    proposals.GenerateInterface = o.generateFolder.has_value();
    if (o.generateFolder) {
        proposals.PatchedFolder.Text = *o.generateFolder;
    }
    SetupChoices choices;
    // "--tools --install" gives Install and "--tools --remove" gives Remove; the last branch can
    // count on --remove because CheckSetupOptions refuses --tools without either.
    choices.Tools = !o.tools    ? ToolsChoice::Skip
                    : o.install ? ToolsChoice::Install
                                : ToolsChoice::Remove;
    choices.LastEnvironment = env;

    // Made after the last override. Anything set in these three objects below this line would
    // reach RunSetupSteps without having been shown in the plan.
    const SetupPlan plan = PlanSetupRun(profile, proposals, choices);
    nlohmann::json json;
    if (o.json) {
        json["environment"] = EnvironmentRadioCaption(*env);
        json["dry_run"] = o.dryRun;
        // The two libraries that can be disabled are given as null then, whatever text their
        // fields still hold.
        json["proposals"] = {
            {"engine_root", profile.EngineRoot},
            {"compiler_root", profile.CompilerRoot},
            {"patched_folder", proposals.PatchedFolder.Text},
            {"original_files", proposals.OriginalFiles},
            {"design", designName(proposals.Design)},
            {"search_path", proposals.SearchPath.Text},
            {"component_library", proposals.ComponentLibrary.Enabled
                                      ? nlohmann::json(proposals.ComponentLibrary.Text)
                                      : nullptr},
            {"explorer", proposals.ExplorerLibrary.Text},
            {"query_builder", proposals.QueryBuilderLibrary.Enabled
                                  ? nlohmann::json(proposals.QueryBuilderLibrary.Text)
                                  : nullptr},
        };
        json["files"] = nlohmann::json::array();
        for (const PlannedFile& f : plan.Files) {
            json["files"].push_back(
                {{"action", f.Action},
                 {"path", f.Path},
                 {"from", f.From.empty() ? nlohmann::json() : nlohmann::json(f.From)},
                 {"why", f.Why}});
        }
        json["registry"] = nlohmann::json::array();
        for (const PlannedValue& v : plan.Values) {
            json["registry"].push_back(
                {{"key", "HKEY_CURRENT_USER\\" + v.Key},
                 {"value", v.Name},
                 {"before", v.Before ? nlohmann::json(*v.Before) : nlohmann::json()},
                 {"after", v.After},
                 {"why", v.Why}});
        }
        json["missing"] = plan.Missing;
        // The value for the ways out that run no step: something missing, a dry run, nothing to
        // change. A real run overwrites it and adds "log", "done" and "failures", which are
        // therefore absent from the document otherwise.
        json["changed"] = false;
    } else {
        out << "Environment: " << EnvironmentRadioCaption(*env) << '\n';
        out << "Design environment: " << designName(proposals.Design) << '\n';
        for (const PlannedFile& f : plan.Files) {
            out << f.Action << ' ' << f.Path << (f.From.empty() ? "" : " from " + f.From) << '\n'
                << "    " << f.Why << '\n';
        }
        for (const PlannedValue& v : plan.Values) {
            out << "set HKEY_CURRENT_USER\\" << v.Key << '\\' << v.Name << ": "
                << (v.Before ? "\"" + *v.Before + "\"" : std::string("(none)")) << " -> \""
                << v.After << "\"\n"
                << "    " << v.Why << '\n';
        }
        // The test for missing items matters: without it a plan with no changes could claim that
        // all is set up, just before the refusal below says what is not installed.
        if (!plan.Changes() && plan.Missing.empty()) {
            out << "Nothing to change: " << EnvironmentRadioCaption(*env)
                << " is set up as asked already.\n";
        }
    }
    // Takes json by reference, so it prints the members as they stand at the call, including those
    // added after the run.
    const auto printJson = [&] {
        if (o.json) {
            PrintJson(out, json);
        }
    };
    // A run that would fail step after step for want of its compiler changes nothing at all.
    if (!plan.Missing.empty()) {
        // Comes before the throw so that scripts can read "missing" as a list. As this block
        // precedes the test for a dry run, a dry run with something missing also ends with
        // kRefused.
        printJson();
        std::string list;
        for (const std::string& what : plan.Missing) {
            list += (list.empty() ? "" : "; ") + what;
        }
        throw CommandError(kRefused, "The setup of " + std::string(EnvironmentRadioCaption(*env)) +
                                         " needs what is not installed in the prefix " +
                                         currentPrefix().root().string() + ": " + list +
                                         ". Nothing was changed.");
    }
    // Having nothing to change is a success, so running the same setup again ends normally.
    // Returning here also means that a dry run shows its plan without asking whether a real run
    // would be blocked.
    if (o.dryRun || !plan.Changes()) {
        printJson();
        return;
    }

    // A run whose registry settings cannot be saved would change files and then lose its
    // settings.
    if (const auto blocker = SetupRunBlocker(profile, proposals)) {
        throw CommandError(kRefused, *blocker);
    }
    if (!o.json) {
        out << '\n';
    }
    const SetupRunResult result = RunSetupSteps(profile, proposals, choices, host);
    if (o.json) {
        // The host's log is complete only once RunSetupSteps has returned. "done" and "changed"
        // are independent: a run that stops halfway can have changed files without being done, and
        // one with a declined question does not count as done.
        json["log"] = host.Log;
        json["done"] = result.Succeeded() && !result.Declined;
        json["changed"] = result.Changed;
        json["failures"] = result.Failures;
        printJson();
    }
    // Only one error can be thrown, so the order sets the status: an error that ended the run
    // comes first, then failed steps, then a declined question. A run with both a failed step and
    // a declined one thus ends with kFailed, not kRefused.
    if (result.Error) {
        throw CommandError(kFailed, CommandHost::oneLine(*result.Error));
    }
    if (!result.Failures.empty()) {
        for (const std::string& failure : result.Failures) {
            err << "kvtconfig: failed: " << failure << '\n';
        }
        throw CommandError(
            kFailed,
            "The setup did not finish every step: " + std::to_string(result.Failures.size()) +
                (result.Failures.size() == 1 ? " step" : " steps") +
                " failed (listed above); \"kvtconfig setup --undo\" puts back "
                "what it changed.");
    }
    if (result.Declined) {
        throw CommandError(kRefused, "A step was skipped because its question was answered no; "
                                     "run again with --yes to answer yes.");
    }
}

} // namespace kvt::cli
