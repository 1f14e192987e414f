#include "cli/setup_command.h"

#include "cli/alias_commands.h"
#include "cli/commands.h"
#include "platform/codepage.h"
#include "platform/file_api.h"
#include "platform/prefix.h"
#include "platform/registry/registry.h"
#include "setup/design_install.h"
#include "setup/environment_profile.h"
#include "setup/setup_manifest.h"
#include "setup/setup_run.h"
#include "tools/kvt_tools.h"

#include <nlohmann/json.hpp>

namespace kvt::cli {

namespace {

// Questions have nobody to ask: the answer is the one given on the command line, and the
// question and its answer are shown on standard error.
class CommandHost : public SetupHost {
  public:
    CommandHost(bool yes, bool json, std::ostream& out, std::ostream& err)
        : FYes(yes), FJson(json), FOut(out), FErr(err) {}

    bool ConfirmDlg(const std::string& text, const std::string& caption) override {
        FErr << "kvtconfig: " << caption << ": " << oneLine(text)
             << (FYes ? " Answered yes (--yes)." : " Answered no: --yes answers yes.") << '\n';
        Declined = Declined || !FYes;
        return FYes;
    }
    void ErrorDlg(const std::string& text, const std::string& caption) override {
        FErr << "kvtconfig: " << (caption.empty() ? "" : caption + ": ") << oneLine(text) << '\n';
        Failed = true;
    }
    void ShowMessage(const std::string& text) override {
        FErr << "kvtconfig: " << oneLine(text) << '\n';
    }
    void LogProgress(const std::string& line) override {
        Log.push_back(line);
        if (!FJson) {
            FOut << line << '\n';
            FOut.flush();
        }
    }

    static std::string oneLine(std::string text) {
        text = ReplaceAll(text, "\r\n", " ");
        return ReplaceAll(text, "\n", " ");
    }

    std::vector<std::string> Log;
    bool Failed = false;
    bool Declined = false;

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

struct FileStep {
    std::string action; // write, backup, copy, remove, restore
    std::string path;
    std::string from;
};

struct ValueStep {
    std::string key; // HKEY_CURRENT_USER\...
    std::string value;
    std::optional<std::string> before;
    std::string after;
};

std::optional<std::string> readValue(const std::string& key, const std::string& value) {
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    if (!reg.OpenKey(key, false) || !reg.ValueExists(value)) {
        return std::nullopt;
    }
    return reg.ReadString(value);
}

void addValue(std::vector<ValueStep>& steps, std::string key, const std::string& value,
              const std::string& after) {
    if (!key.empty() && key.front() == '\\') {
        key.erase(0, 1);
    }
    steps.push_back({"HKEY_CURRENT_USER\\" + key, value, readValue(key, value), after});
}

struct Plan {
    std::vector<FileStep> files;
    std::vector<ValueStep> values;
};

// What the run below will do, step by step, from the same records.
Plan makePlan(const TEnvironmentProfile& p, const SetupProposals& proposals, bool tools) {
    Plan plan;
    if (proposals.ChkGenerate) {
        for (const std::string& line : proposals.MemoOriginal) {
            const std::string value = ExtractPairValue(line);
            const std::string source = value.empty() ? line : ExtractPairName(line);
            const std::string target =
                proposals.EditPatched.Text + "\\" + (value.empty() ? ExtractFileName(line) : value);
            plan.files.push_back({"write", target, source});
        }
    }
    const bool install = proposals.Design == DesignChoice::Install;
    if (proposals.Design != DesignChoice::Skip) {
        addValue(plan.values, p.LibraryKey, p.SearchPathValue, proposals.EditLibraryPath.Text);
        if (!p.ComplibKey.empty()) {
            addValue(plan.values, p.ComplibKey, p.ComplibValue, proposals.EditComplib.Text);
        }
        if (install && proposals.ChkInstallDemo) {
            addValue(plan.values, p.CompilerKey + "\\Session", "Project",
                     p.EngineRoot + p.DemoProject);
        }
        for (const CopyItem& item : ExpandCopyList(p)) {
            if (install) {
                if (item.Marked && FileExists(item.Target) && !FileExists(item.Backup)) {
                    plan.files.push_back({"backup", item.Backup, item.Target});
                }
                plan.files.push_back({"copy", item.Target, item.Source});
            } else if (!item.Marked && FileExists(item.Target)) {
                plan.files.push_back({"remove", item.Target, ""});
            } else if (item.Marked && FileExists(item.Backup)) {
                if (FileExists(item.Target)) {
                    plan.files.push_back({"remove", item.Target, ""});
                }
                plan.files.push_back({"restore", item.Target, item.Backup});
            }
        }
    }
    if (tools) {
        for (const ControlProposal* tool :
             {&proposals.EditExplorerPath, &proposals.EditQueryBuilderPath}) {
            const std::string& path = tool->Text;
            if (!tool->Enabled || path.empty()) {
                continue;
            }
            if (install && FileExists(path)) {
                plan.files.push_back({"backup", path + ".old", path});
                plan.files.push_back({"write", path, path + ".old"});
            } else if (!install && FileExists(path + ".old")) {
                plan.files.push_back({"restore", path, path + ".old"});
            }
        }
    }
    addValue(plan.values, "Software\\Vorn\\TrevantLinks", "LastEnvironment",
             EnvironmentRadioCaption(*p.Selected));
    return plan;
}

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

// "kvtconfig setup --undo": the last recorded run, checked and put back.
void UndoCommand(const SetupCommandOptions& o, std::ostream& out, std::ostream& err) {
    const auto record = LoadSetupRecord();
    const std::string manifest = (SetupRecordFolder() / "manifest.json").string();
    std::string nothing;
    if (!record) {
        nothing = "no setup run is recorded in " + currentPrefix().root().string() + ".";
    } else if (record->Undone) {
        nothing = "the setup run of " + record->Time + " was undone at " + record->UndoneTime +
                  " already.";
    }
    if (!nothing.empty()) {
        if (o.json) {
            out << nlohmann::json{{"undo", true},
                                  {"dry_run", o.dryRun},
                                  {"record", manifest},
                                  {"nothing_to_undo", true},
                                  {"reason", "Nothing to undo: " + nothing}}
                       .dump(2)
                << '\n';
        } else {
            out << "Nothing to undo: " << nothing << '\n';
        }
        return;
    }

    const UndoResult result = UndoSetupRun(*record, o.dryRun);
    const std::string run = "the setup run of " + record->Time +
                            (record->Environment.empty() ? "" : " (" + record->Environment + ")");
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
            nlohmann::json s = {
                {"kind", kindName(step.Kind)},
                {"name", step.Kind == UndoKind::Folder ? step.Name : cp1252ToUtf8(step.Name)},
                {"action", step.Action},
                {"already_done", step.AlreadyDone}};
            if (step.FileEntry) {
                s["sha256"] = step.FileEntry->Before.Exists
                                  ? nlohmann::json(step.FileEntry->Before.Sha256)
                                  : nlohmann::json();
            }
            if (step.ValueEntry) {
                s["from"] = valueJson(step.ValueEntry->After);
                s["to"] = valueJson(step.ValueEntry->Before);
            }
            json["steps"].push_back(std::move(s));
        }
        json["conflicts"] = result.Conflicts;
        json["failures"] = result.Failures;
        json["done"] = result.Applied;
        out << json.dump(2) << '\n';
    } else if (result.Conflicts.empty()) {
        out << (o.dryRun ? "Would undo " : "Undoing ") << run << ":\n";
        for (const UndoStep& step : result.Steps) {
            out << step.Action
                << (step.Kind == UndoKind::Key      ? " key "
                    : step.Kind == UndoKind::Folder ? " folder "
                                                    : " ")
                << step.Name;
            if (step.ValueEntry && !step.AlreadyDone) {
                out << ": " << DescribeValue(step.ValueEntry->After) << " -> "
                    << DescribeValue(step.ValueEntry->Before);
            }
            if (step.Kind == UndoKind::Folder) {
                out << " (when empty)";
            }
            out << (step.AlreadyDone ? " (holds its former state already)" : "") << '\n';
        }
        out << (o.dryRun         ? "Dry run: nothing was changed.\n"
                : result.Applied ? "Undone.\n"
                                 : "")
            << std::flush;
    }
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

void SetupCommand(const SetupCommandOptions& o, std::ostream& out, std::ostream& err) {
    if (o.undo) {
        UndoCommand(o, out, err);
        return;
    }
    const auto env = EnvironmentByCaption(o.environment);
    if (!env) {
        throw CommandError(kUsage, "unknown environment \"" + o.environment + "\": choose one of " +
                                       environmentList() + ".");
    }
    if (o.install && o.remove) {
        throw CommandError(kUsage, "--install and --remove exclude each other.");
    }
    if (o.tools && !o.install && !o.remove) {
        throw CommandError(kUsage, "--tools goes with --install or --remove.");
    }
    CommandHost host(o.yes, o.json, out, err);
    TEnvironmentProfile profile;
    SetupProposals proposals;
    SelectEnvironment(env, profile, proposals, host);

    // The choices the user would make on the pages, made as the wizard's controls make them.
    const DesignChoice design = o.install  ? DesignChoice::Install
                                : o.remove ? DesignChoice::Remove
                                           : DesignChoice::Skip;
    if (design != proposals.Design) {
        proposals.Design = design;
        if (design != DesignChoice::Skip) {
            UpdateDesignChoice(profile, proposals, host);
        }
    }
    proposals.ChkInstallDemo = !o.noDemo;
    proposals.ChkGenerate = o.generateFolder.has_value();
    if (o.generateFolder) {
        proposals.EditPatched.Text = *o.generateFolder;
    }
    if (proposals.ChkGenerate && proposals.MemoOriginal.empty()) {
        throw CommandError(kFailed, "There are no original files of " + profile.DisplayName +
                                        " to generate from: is it installed in this prefix?");
    }

    const Plan plan = makePlan(profile, proposals, o.tools);
    nlohmann::json json;
    if (o.json) {
        json["environment"] = EnvironmentRadioCaption(*env);
        json["dry_run"] = o.dryRun;
        json["proposals"] = {
            {"engine_root", profile.EngineRoot},
            {"compiler_root", profile.CompilerRoot},
            {"patched_folder", proposals.EditPatched.Text},
            {"original_files", proposals.MemoOriginal},
            {"design", designName(proposals.Design)},
            {"search_path", proposals.EditLibraryPath.Text},
            {"component_library",
             proposals.EditComplib.Enabled ? nlohmann::json(proposals.EditComplib.Text) : nullptr},
            {"explorer", proposals.EditExplorerPath.Text},
            {"query_builder", proposals.EditQueryBuilderPath.Enabled
                                  ? nlohmann::json(proposals.EditQueryBuilderPath.Text)
                                  : nullptr},
        };
        json["files"] = nlohmann::json::array();
        for (const FileStep& f : plan.files) {
            json["files"].push_back(
                {{"action", f.action},
                 {"path", f.path},
                 {"from", f.from.empty() ? nlohmann::json() : nlohmann::json(f.from)}});
        }
        json["registry"] = nlohmann::json::array();
        for (const ValueStep& v : plan.values) {
            json["registry"].push_back(
                {{"key", v.key},
                 {"value", v.value},
                 {"before", v.before ? nlohmann::json(*v.before) : nlohmann::json()},
                 {"after", v.after}});
        }
    } else {
        out << "Environment: " << EnvironmentRadioCaption(*env) << '\n';
        out << "Design environment: " << designName(proposals.Design) << '\n';
        for (const FileStep& f : plan.files) {
            out << f.action << ' ' << f.path << (f.from.empty() ? "" : " from " + f.from) << '\n';
        }
        for (const ValueStep& v : plan.values) {
            out << "set " << v.key << '\\' << v.value << ": "
                << (v.before ? "\"" + *v.before + "\"" : std::string("(none)")) << " -> \""
                << v.after << "\"\n";
        }
    }
    if (o.dryRun) {
        if (o.json) {
            out << json.dump(2) << '\n';
        }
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
    SetupChoices choices;
    choices.Tools = !o.tools    ? ToolsChoice::Skip
                    : o.install ? ToolsChoice::Install
                                : ToolsChoice::Remove;
    choices.LastEnvironment = env;
    const auto error = RunSetupSteps(profile, proposals, choices, host);
    if (o.json) {
        json["log"] = host.Log;
        json["done"] = !error && !host.Failed;
        out << json.dump(2) << '\n';
    }
    if (error) {
        throw CommandError(kFailed, CommandHost::oneLine(*error));
    }
    if (host.Failed) {
        throw CommandError(kFailed, "The setup did not finish every step: see the errors above.");
    }
    if (host.Declined) {
        throw CommandError(kRefused, "A step was skipped because its question was answered no; "
                                     "run again with --yes to answer yes.");
    }
}

} // namespace kvt::cli
