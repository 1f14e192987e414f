#include "setup/setup_run.h"

#include "platform/registry/registry.h"
#include "setup/design_install.h"
#include "setup/interface_generator.h"
#include "setup/setup_manifest.h"
#include "setup/tools_redirection.h"

namespace kvt {

SetupOpening ReadSetupOpening() {
    SetupOpening opening;
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    if (reg.OpenKey("\\Software\\Vorn\\TrevantLinks", false) &&
        reg.ValueExists("LastEnvironment")) {
        const std::string last = reg.ReadString("LastEnvironment");
        for (Environment env : kAllEnvironments) {
            if (last == EnvironmentRadioCaption(env)) {
                opening.LastEnvironment = env;
                break;
            }
        }
    }
    opening.AccessNote = TRegistry::Access(HKEY_CURRENT_USER).note;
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
    if (proposals.Design != DesignChoice::Skip) {
        return DesignStepBlocker(profile);
    }
    return std::nullopt;
}

std::string OneLogLine(const std::string& text) {
    std::string line;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (!line.empty() && line.back() != ' ') {
                line += ' ';
            }
        } else {
            line += c;
        }
    }
    return line;
}

std::optional<std::string> RunSetupSteps(const TEnvironmentProfile& profile,
                                         const SetupProposals& proposals,
                                         const SetupChoices& choices, SetupHost& host) {
    std::optional<SetupRecorder> recorder;
    bool finished = false;
    std::string error;
    try {
        recorder.emplace(profile, proposals, choices);
        const PatchContext context{profile.EngineVersion, profile.RedirectedVersions, host};
        if (proposals.ChkGenerate) {
            GenerateInterface(proposals.MemoOriginal, proposals.EditPatched.Text, context);
        }
        if (proposals.Design != DesignChoice::Skip) {
            host.LogProgress("");
            host.LogProgress("Updating unit search path and component library...");
            UpdateLibrarySettings(profile, proposals, host);
            if (!profile.PackageCopyList.empty()) {
                if (proposals.Design == DesignChoice::Install) {
                    host.LogProgress("Copying files to design environment...");
                    InstallDesignFiles(profile, host);
                } else {
                    host.LogProgress("Removing files from design environment...");
                    RemoveDesignFiles(profile, host);
                }
            }
        }
        const std::string& explorer = proposals.EditExplorerPath.Text;
        const std::string& queryBuilder = proposals.EditQueryBuilderPath.Text;
        if (choices.Tools == ToolsChoice::Install) {
            RedirectTool("Database Explorer", explorer, context);
            RedirectTool("Query Builder", queryBuilder, context);
        }
        if (choices.Tools == ToolsChoice::Remove) {
            RestoreOriginal("Database Explorer", explorer, host);
            RestoreOriginal("Query Builder", queryBuilder, host);
        }
        if (choices.LastEnvironment) {
            TRegistry reg;
            reg.SetRootKey(HKEY_CURRENT_USER);
            if (reg.OpenKey("\\Software\\Vorn\\TrevantLinks", true)) {
                reg.WriteString("LastEnvironment",
                                EnvironmentRadioCaption(*choices.LastEnvironment));
            }
        }
        finished = true;
    } catch (const std::exception& e) {
        error = e.what();
    }
    // What a run changed is recorded even when it stopped half-way: that is when an undo is
    // wanted most.
    if (recorder) {
        try {
            recorder->Finish(finished);
        } catch (const std::exception& e) {
            host.ErrorDlg("The changes of this run could not be recorded, so \"kvtconfig setup "
                          "--undo\" cannot undo them: " +
                              std::string(e.what()),
                          "Setup");
        }
    }
    if (!finished) {
        // A saved log shows why the run stopped.
        host.LogProgress(OneLogLine(error));
    }
    host.LogProgress("");
    host.LogProgress("Done.");
    return finished ? std::nullopt : std::optional<std::string>(error);
}

} // namespace kvt
