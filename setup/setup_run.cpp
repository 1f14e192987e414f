/*
 * Runs the chosen setup steps in a fixed order and gathers what went wrong in one SetupRunResult.
 * The steps speak to the window through a RunHost, which adds refused questions and error boxes to
 * that result, while the design environment steps also return lists of failures that are appended
 * to it. A recorder is created before the first step and finished after the last, even when an
 * exception cuts the steps short. ReadSetupOpening and SetupRunBlocker only query the registry's
 * state beforehand; RunSetupSteps does not consult them, so asking is up to its caller.
 */
#include "setup/setup_run.h"

#include "platform/registry/registry.h"
#include "setup/design_install.h"
#include "setup/interface_generator.h"
#include "setup/setup_manifest_recorder.h"
#include "setup/setup_plan.h"
#include "setup/tools_redirection.h"

namespace kvt {

namespace {

// Passes everything on to the window's host, noting what went wrong: an error box during a
// run is a step that failed, and a question answered no a step that was skipped.
class RunHost : public SetupHost {
  public:
    // Both are kept by reference, so the window's host and the result must outlive this object.
    RunHost(SetupHost& host, SetupRunResult& result) : FHost(host), FResult(result) {}
    bool ConfirmDlg(const std::string& text, const std::string& caption) override {
        const bool yes = FHost.ConfirmDlg(text, caption);
        // Sticky for the whole run: a later yes does not clear an earlier no.
        FResult.Declined = FResult.Declined || !yes;
        return yes;
    }
    void ErrorDlg(const std::string& text, const std::string& caption) override {
        FHost.ErrorDlg(text, caption);
        // The box keeps its line breaks, but the stored text is flattened, because the list at the
        // end of the log prints one line for each failure.
        FResult.Failures.push_back(OneLogLine(text));
    }
    void ShowMessage(const std::string& text) override { FHost.ShowMessage(text); }
    void LogProgress(const std::string& line) override { FHost.LogProgress(line); }

  private:
    SetupHost& FHost;
    SetupRunResult& FResult;
};

// Taken by value so that the strings can be moved out of it; the lists returned by the steps are
// temporaries and are not copied.
void append(std::vector<std::string>& to, std::vector<std::string> more) {
    to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

} // namespace

SetupOpening ReadSetupOpening() {
    SetupOpening opening;
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    // Without the key or the value, as before a first run, LastEnvironment stays empty.
    if (reg.OpenKey("\\Software\\Vorn\\TrevantLinks", false) &&
        reg.ValueExists("LastEnvironment")) {
        const std::string last = reg.ReadString("LastEnvironment");
        for (Environment env : kAllEnvironments) {
            // Compared with the very captions that RunSetupSteps writes. A stored text that equals
            // none of them leaves the choice empty, so rewording a caption makes older remembered
            // choices unreadable.
            if (last == EnvironmentRadioCaption(env)) {
                opening.LastEnvironment = env;
                break;
            }
        }
    }
    opening.AccessNote = TRegistry::Access(HKEY_CURRENT_USER).note;
    // Each root is asked separately, so one blocked root does not hide a problem with the other.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        if (auto problem = TRegistry::WriteBlocker(root)) {
            opening.RegistryProblems.push_back(std::move(*problem));
        }
    }
    return opening;
}

std::optional<std::string> SetupRunBlocker(const TEnvironmentProfile& profile,
                                           const SetupProposals& proposals) {
    // A running Wine server is no obstacle: the settings go through Wine.
    if (auto blocker = TRegistry::Access(HKEY_CURRENT_USER).blocker) {
        return blocker;
    }
    // The registry's reason above applies to every run and wins when both would block. With Skip
    // the profile is not examined at all.
    if (proposals.Design != DesignChoice::Skip) {
        return DesignStepBlocker(profile);
    }
    return std::nullopt;
}

std::string OneLogLine(const std::string& text) {
    std::string line;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            // A run of breaks becomes one space and breaks at the start vanish: "a\r\n\r\nb" gives
            // "a b". A break at the end leaves a trailing space.
            if (!line.empty() && line.back() != ' ') {
                line += ' ';
            }
        } else {
            line += c;
        }
    }
    return line;
}

SetupRunResult RunSetupSteps(const TEnvironmentProfile& profile, const SetupProposals& proposals,
                             const SetupChoices& choices, SetupHost& windowHost) {
    SetupRunResult result;
    RunHost host(windowHost, result);
    std::optional<SetupRecorder> recorder;
    bool finished = false;
    std::string error;
    try {
        // Created ahead of every step. If this throws, nothing has been changed yet, the recorder
        // stays empty and the recording below is passed over.
        recorder.emplace(profile, proposals, choices);
        // The context carries the RunHost, not windowHost, so error boxes raised while patching
        // count as failures too.
        const PatchContext context{profile.EngineVersion, profile.RedirectedVersions, host};
        if (proposals.GenerateInterface) {
            GenerateInterface(proposals.OriginalFiles, proposals.PatchedFolder.Text, context);
        }
        if (proposals.Design != DesignChoice::Skip) {
            host.LogProgress("");
            host.LogProgress("Updating unit search path and component library...");
            // Returned failures do not stop the run: the package files and the tools still get
            // their turn.
            append(result.Failures, UpdateLibrarySettings(profile, proposals, host));
            if (!profile.PackageCopyList.empty()) {
                if (proposals.Design == DesignChoice::Install) {
                    host.LogProgress("Copying files to design environment...");
                    append(result.Failures, InstallDesignFiles(profile, host));
                } else {
                    host.LogProgress("Removing files from design environment...");
                    append(result.Failures, RemoveDesignFiles(profile, host));
                }
            }
        }
        const std::pair<const char*, const std::string*> tools[] = {
            {"Database Explorer", &proposals.ExplorerLibrary.Text},
            {"Query Builder", &proposals.QueryBuilderLibrary.Text}};
        for (const auto& [name, path] : tools) {
            if (choices.Tools == ToolsChoice::Install) {
                // Patching our own patch again would put it where the original is kept.
                if (ToolRedirectedAlready(*path, profile)) {
                    host.LogProgress("");
                    host.LogProgress(std::string(name) + " is redirected already.");
                } else {
                    // RedirectTool passes a patch error on, which leaves the loop: when the
                    // Database Explorer's patch throws, the Query Builder is not reached.
                    RedirectTool(name, *path, context);
                }
            } else if (choices.Tools == ToolsChoice::Remove) {
                RestoreOriginal(name, *path, host);
            }
        }
        // Comes last, so a run stopped by an exception keeps the choice remembered before it.
        if (choices.LastEnvironment) {
            TRegistry reg;
            reg.SetRootKey(HKEY_CURRENT_USER);
            if (reg.OpenKey("\\Software\\Vorn\\TrevantLinks", true)) {
                WriteStringIfChanged(reg, "LastEnvironment",
                                     EnvironmentRadioCaption(*choices.LastEnvironment));
            }
        }
        // Reached when no step threw. Failures that were merely collected do not prevent it, which
        // is why Finish below is given both conditions.
        finished = true;
    } catch (const std::exception& e) {
        error = e.what();
    }
    // What a run changed is recorded even when it stopped half-way: that is when an undo is
    // wanted most.
    if (recorder) {
        try {
            // A run that got to its end with one failed step has finished set but is still
            // recorded as unfinished.
            result.Changed = recorder->Finish(finished && result.Failures.empty());
        } catch (const std::exception& e) {
            result.Changed = true; // not known: the run may have changed anything
            // Sent through the RunHost on purpose: the message lands in Failures, so Succeeded()
            // is false even if each step worked.
            host.ErrorDlg("The changes of this run could not be recorded, so \"kvtconfig setup "
                          "--undo\" cannot undo them: " +
                              std::string(e.what()),
                          "Setup");
        }
    }
    if (!finished) {
        // A saved log shows why the run stopped.
        host.LogProgress(OneLogLine(error));
        // The result keeps the error with its line breaks; only the log gets the flattened form.
        result.Error = error;
    }
    // Placed after the recording, so that a record that could not be written is in this list as
    // well.
    if (!result.Failures.empty()) {
        host.LogProgress("");
        host.LogProgress(result.Failures.size() == 1
                             ? "One step failed:"
                             : std::to_string(result.Failures.size()) + " steps failed:");
        for (const std::string& failure : result.Failures) {
            host.LogProgress("  " + failure);
        }
    }
    host.LogProgress("");
    host.LogProgress("Done.");
    return result;
}

} // namespace kvt
