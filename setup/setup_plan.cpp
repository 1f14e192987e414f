/*
 * Works out what a setup run would change by comparing the files and registry as they are with
 * what the run would leave, and changes neither. PlanSetupRun makes one Planner, whose make() goes
 * through interface generation, the design environment, the tools and the remembered environment,
 * all adding to the same SetupPlan. Generation has to come first, because the package copies
 * planned later look for their sources among its planned writes. Slots are noted before the tests
 * that decide whether an item changes, so they also cover items already in place.
 */
#include "setup/setup_plan.h"

#include "platform/codepage.h"
#include "platform/file_api.h"
#include "platform/host_io.h"
#include "platform/registry/registry.h"
#include "platform/win_path.h"
#include "setup/interface_generator.h"
#include "tools/kvt_tools.h"

#include <algorithm>

namespace kvt {

namespace {

// The patch table is only read here: nothing is logged or asked.
class QuietHost : public SetupHost {
  public:
    bool ConfirmDlg(const std::string&, const std::string&) override { return false; }
    void ErrorDlg(const std::string&, const std::string&) override {}
    void ShowMessage(const std::string&) override {}
    void LogProgress(const std::string&) override {}
};

// The bytes the run's patch makes of `original`.
std::string patched(std::string original, const TEnvironmentProfile& profile) {
    QuietHost quiet;
    // The pairs are applied in table order, each to the result of the ones before it. The string
    // is a copy, so the caller's bytes stay as they were.
    for (const auto& [search, replacement] :
         PatchTable({profile.EngineVersion, profile.RedirectedVersions, quiet})) {
        ReplaceInPlace(original, search, replacement);
    }
    return original;
}

// Whether `target` holds the patch of `source` already.
bool holdsPatchOf(const std::string& target, const std::string& source,
                  const TEnvironmentProfile& profile) {
    // The comparison covers the whole file, so a single differing byte means no. It is also no
    // when either file cannot be read, and then the target counts as still to be written.
    const auto original = readWindowsFile(source);
    const auto now = original ? readWindowsFile(target) : std::nullopt;
    return now && *now == patched(*original, profile);
}

// Takes off one backslash at most, so "\Software\Vorn" and "Software\Vorn" give the same key in
// the plan and its slots.
std::string withoutLeadingSeparator(std::string key) {
    if (!key.empty() && key.front() == '\\') {
        key.erase(0, 1);
    }
    return key;
}

std::optional<std::string> readValue(const std::string& key, const std::string& name) {
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    if (!reg.OpenKey(key, false) || !reg.ValueExists(name)) {
        return std::nullopt;
    }
    try {
        return reg.ReadString(name);
    } catch (const std::exception&) {
        // A value that cannot be read as a string still shows as present, and the exception does
        // not end the plan.
        return "(not text)";
    }
}

// The false asks OpenKey not to create a missing key, which would turn this question into a
// change.
bool keyExists(HKEY root, const std::string& key) {
    TRegistry reg;
    reg.SetRootKey(root);
    return reg.OpenKey(key, false);
}

class Planner {
  public:
    Planner(const TEnvironmentProfile& p, const SetupProposals& proposals,
            const SetupChoices& choices)
        : P(p), Proposals(proposals), Choices(choices) {}

    SetupPlan make() {
        // One consistent view of the registry for every value read below.
        RegistryOperation operation;
        if (Proposals.GenerateInterface) {
            planGeneration();
        }
        if (Proposals.Design != DesignChoice::Skip) {
            planDesign();
        }
        if (Choices.Tools != ToolsChoice::Skip) {
            planTools();
        }
        if (Choices.LastEnvironment) {
            value("Software\\Vorn\\TrevantLinks", "LastEnvironment",
                  EnvironmentRadioCaption(*Choices.LastEnvironment),
                  "the environment set up last, which the wizard proposes when it opens");
        }
        // Plan is a member, which a plain return would copy. Moving it out leaves the planner
        // spent, so make() is for one call.
        return std::move(Plan);
    }

  private:
    // Keeps each message once: with generation, design and tools all chosen, needCompiler runs
    // three times but adds one entry. Nothing stops here, so the plan goes on and lists everything
    // that is missing together.
    void missing(const std::string& what) {
        if (std::find(Plan.Missing.begin(), Plan.Missing.end(), what) == Plan.Missing.end()) {
            Plan.Missing.push_back(what);
        }
    }
    void needCompiler() {
        if (P.CompilerRoot.empty()) {
            missing(P.DisplayName + " (HKEY_LOCAL_MACHINE\\" +
                    withoutLeadingSeparator(P.CompilerKey) + " names no RootDir)");
        }
    }
    void needEngine() {
        if (P.EngineRoot.empty()) {
            missing("Vorn TrevantLinks (HKEY_LOCAL_MACHINE\\Software\\Vorn\\TrevantLinks names "
                    "no RootDir)");
        }
    }
    void file(std::string action, std::string path, std::string from, std::string why) {
        Plan.Files.push_back({std::move(action), std::move(path), std::move(from), std::move(why)});
    }
    void value(const std::string& key, const std::string& name, const std::string& after,
               std::string why) {
        const std::string k = withoutLeadingSeparator(key);
        Plan.ValueSlots.push_back({k, name});
        // A missing value is not the same as an empty one, so writing an empty text where no value
        // exists is still a change. Texts are compared exactly, letter case included.
        const auto before = readValue(k, name);
        if (before != after) {
            Plan.Values.push_back({k, name, before, after, std::move(why)});
        }
    }

    void planGeneration() {
        needCompiler();
        for (const std::string& line : Proposals.OriginalFiles) {
            // A line is a path alone or a pair of path and new name. With C:\Src\Db.pas alone the
            // target is Db.pas in the patched folder; paired with DbNew.pas, the same source goes
            // to DbNew.pas there.
            const std::string value = ExtractPairValue(line);
            const std::string source = value.empty() ? line : ExtractPairName(line);
            const std::string target = Proposals.PatchedFolder.Text + "\\" +
                                       (value.empty() ? ExtractFileName(line) : value);
            Plan.FileSlots.push_back(target);
            if (!FileExists(source)) {
                missing("the original file " + source);
            } else if (!holdsPatchOf(target, source, P)) {
                file("write", target, source,
                     "a copy of " + ExtractFileName(source) +
                         " that loads the engine instead of the BDE");
            }
        }
    }

    // Only the explanation is built here; the path written is Proposals.SearchPath.Text, so a
    // change to how that path is made has to be matched in this wording. EngineLibDir is joined
    // without a separator and has to bring its own.
    std::string searchPathWhy(bool install) const {
        if (!install) {
            return "the engine's folders (below " + P.EngineRoot + ") are taken out";
        }
        std::string why = "the engine's folders " + P.EngineRoot + P.EngineLibDir + " and " +
                          P.EngineRoot + "\\Lib\\Src go in front, so that " + P.DisplayName +
                          " finds the engine's units before the BDE's";
        if (P.Selected && EnvironmentRecordOf(*P.Selected).searchPathEndsWithDelphi2) {
            why += "; " + P.CompilerRoot + "\\Lib\\Delphi2 goes at the end: " + P.DisplayName +
                   " still reads units of Delphi 2 from there";
        }
        return why;
    }

    // Runs for any design choice but Skip, and whatever is not Install is planned as a removal.
    void planDesign() {
        const bool install = Proposals.Design == DesignChoice::Install;
        needEngine();
        needCompiler();
        if (!keyExists(HKEY_CURRENT_USER, P.LibraryKey)) {
            missing("the settings of " + P.DisplayName + " (HKEY_CURRENT_USER\\" +
                    withoutLeadingSeparator(P.LibraryKey) + "): start " + P.DisplayName +
                    " once, so that it makes them");
        }
        value(P.LibraryKey, P.SearchPathValue, Proposals.SearchPath.Text, searchPathWhy(install));
        if (!P.ComplibKey.empty()) {
            value(P.ComplibKey, P.ComplibValue, Proposals.ComponentLibrary.Text,
                  install ? "the component library with the engine's components"
                          : "the component library of " + P.DisplayName + " without the engine");
        }
        // Only an installation sets the demo project; a removal leaves the Project value alone and
        // notes no slot for it.
        if (install && Proposals.InstallDemo) {
            value(P.CompilerKey + "\\Session", "Project", P.EngineRoot + P.DemoProject,
                  "the engine's demo project is the one " + P.DisplayName + " opens next");
        }
        for (const CopyItem& item : ExpandCopyList(P)) {
            Plan.FileSlots.push_back(item.Target);
            if (item.Marked) {
                Plan.FileSlots.push_back(item.Backup);
            }
            // On removal an unmarked target is simply removed. A marked one is touched only if its
            // backup exists: with both files there, the plan gets a remove and then a restore of
            // the same path; with the backup alone, just the restore; without a backup, nothing,
            // as there would be no file to put back.
            if (install) {
                planCopy(item);
            } else if (!item.Marked && FileExists(item.Target)) {
                file("remove", item.Target, "",
                     "the engine's package, which the design environment loads no more");
            } else if (item.Marked && FileExists(item.Backup)) {
                if (FileExists(item.Target)) {
                    file("remove", item.Target, "", "the engine's package");
                }
                file("restore", item.Target, item.Backup,
                     "the file of " + P.DisplayName + " that the engine's package replaced");
            }
        }
    }

    void planCopy(const CopyItem& item) {
        // A package this run generates first cannot be compared before the run.
        const bool generatedNow =
            std::any_of(Plan.Files.begin(), Plan.Files.end(), [&](const PlannedFile& f) {
                // Windows paths ignore letter case, so C:\Out\A.dpl and c:\out\a.dpl are the same
                // package.
                return f.Action == "write" && cp1252EqualsNoCase(f.Path, item.Source);
            });
        // A package still to be generated may be absent now, so it is neither reported as missing
        // nor tested for being in place: its copy is always planned.
        if (!generatedNow && !FileExists(item.Source)) {
            missing("the engine's package " + item.Source);
            return;
        }
        if (!generatedNow && DesignFileInPlace(item)) {
            return;
        }
        // The backup is planned before the copy that overwrites the target. An existing backup is
        // left alone, since by then the target may be the engine's package, and keeping that would
        // lose the original.
        if (item.Marked && FileExists(item.Target) && !FileExists(item.Backup)) {
            file("backup", item.Backup, item.Target,
                 "the file of " + P.DisplayName +
                     " kept, to be put back when the engine is "
                     "removed");
        }
        file("copy", item.Target, item.Source,
             "the engine's package, loaded by the design environment");
    }

    void planTools() {
        needCompiler();
        const bool install = Choices.Tools == ToolsChoice::Install;
        for (const auto& [tool, name] :
             {std::pair{&Proposals.ExplorerLibrary, "Database Explorer"},
              std::pair{&Proposals.QueryBuilderLibrary, "Query Builder"}}) {
            const std::string& path = tool->Text;
            if (!tool->Enabled || path.empty()) {
                continue;
            }
            // Both names are noted whichever way the choice goes: for C:\Bin\Tool.dll these are
            // that path and C:\Bin\Tool.dll.old.
            Plan.FileSlots.push_back(path);
            Plan.FileSlots.push_back(path + ".old");
            const std::string saved = path + ".old";
            // Without a readable .old copy a library counts as not redirected. The backup has to
            // come before the write, which takes its bytes from the .old file that the backup
            // makes.
            if (install && FileExists(path) && !ToolRedirectedAlready(path, P)) {
                file("backup", saved, path,
                     std::string("the original library of ") + name + ", kept to be restored");
                file("write", path, saved,
                     std::string(name) + " redirected to the engine: its library patched");
            } else if (!install && FileExists(saved)) {
                // Without a saved copy there is nothing to restore, and the library is left as it
                // is.
                file("restore", path, saved, std::string("the original library of ") + name);
            }
        }
    }

    // These are references, so the profile, proposals and choices must outlive the planner;
    // PlanSetupRun uses it up within one expression.
    const TEnvironmentProfile& P;
    const SetupProposals& Proposals;
    const SetupChoices& Choices;
    SetupPlan Plan;
};

} // namespace

bool ToolRedirectedAlready(const std::string& path, const TEnvironmentProfile& profile) {
    return holdsPatchOf(path, path + ".old", profile);
}

SetupPlan PlanSetupRun(const TEnvironmentProfile& profile, const SetupProposals& proposals,
                       const SetupChoices& choices) {
    return Planner(profile, proposals, choices).make();
}

} // namespace kvt
