/*
 * Turns a chosen compiler environment into a profile of registry keys, folders and file lists, and
 * into the proposals shown on the wizard's pages. A constant table holds what differs between
 * environments, and the lookups read it by enum value or caption. SelectEnvironment copies a
 * record into the profile first, because the registry reads that follow use the keys stored there.
 * The folders read then feed the helpers that build file, library and search path proposals.
 * UpdateDesignChoice relies on a profile filled this way and redoes just the component library and
 * search path. Registry access here is reading; results go into the two records passed in, and
 * messages go through the host.
 */
#include "setup/environment_profile.h"

#include "platform/file_api.h"
#include "platform/registry/registry.h"
#include "tools/kvt_tools.h"

namespace kvt {

namespace {

// Everything that differs between the environments. Original files start with a base:
// "%root" (the compiler's folder), "%system" (the system folder) or "%complib" (the component
// library, alone).
const EnvironmentRecord kEnvironments[] = {
    {Environment::Delphi2,
     "RadDelphi20",
     "Delphi 2",
     "Delphi 2.0",
     "\\Lib\\Delphi2",
     "\\Demo\\Delphi2\\Demo.dpr",
     "Software\\Borland\\Delphi\\2.0",
     "Software\\Borland\\Delphi\\2.0\\Library",
     "SearchPath",
     "\\Bin\\CmpLib32.dcl",
     "",
     {"%root\\Lib\\BDE.dcu", "%complib"},
     "\\Bin\\DBX.DLL",
     "\\Bin\\VQBLib32.DLL",
     false},
    {Environment::Delphi3,
     "RadDelphi30",
     "Delphi 3",
     "Delphi 3.0",
     "\\Lib\\Delphi3",
     "\\Demo\\Delphi3\\Demo.dpr",
     "Software\\Borland\\Delphi\\3.0",
     "Software\\Borland\\Delphi\\3.0\\Library",
     "SearchPath",
     nullptr,
     "%vorn\\Lib\\Delphi3\\VCLDB30.dpl=%borland\\Bin\\VCLDB30.dpl",
     {"%root\\Lib\\BDE.dcu", "%system\\VCLDB30.dpl"},
     "\\Bin\\DBX30.DPL",
     "\\Bin\\VQBLib32.dll",
     true},
    {Environment::Delphi4,
     "RadDelphi40",
     "Delphi 4",
     "Delphi 4.0",
     "\\Lib\\Delphi4",
     "\\Demo\\Delphi4\\Demo.dpr",
     "Software\\Borland\\Delphi\\4.0",
     "Software\\Borland\\Delphi\\4.0\\Library",
     "Search Path",
     nullptr,
     "%vorn\\Lib\\Delphi4\\VCLDB40.bpl=%borland\\Bin\\VCLDB40.bpl",
     {"%root\\Lib\\BDE.dcu", "%system\\VCLDB40.bpl"},
     "\\Bin\\DBX40.BPL",
     nullptr,
     true},
    {Environment::Delphi5,
     "RadDelphi50",
     "Delphi 5",
     "Delphi 5.0",
     "\\Lib\\Delphi5",
     "\\Demo\\Delphi5\\Demo.dpr",
     "Software\\Borland\\Delphi\\5.0",
     "Software\\Borland\\Delphi\\5.0\\Library",
     "Search Path",
     nullptr,
     "%vorn\\Lib\\Delphi5\\VCLBDE50.bpl=%borland\\Bin\\VCLBDE50.bpl",
     {"%root\\Lib\\BDE.dcu", "%system\\VCLBDE50.bpl"},
     "\\Bin\\DBX50.BPL",
     nullptr,
     true},
    {Environment::CPP1,
     "RadCPP10",
     "C++Builder 1",
     "C++Builder 1.0",
     "\\Lib\\CPP",
     "\\Demo\\CPP\\Demo.mak",
     "\\Software\\Borland\\C++Builder\\1.0",
     "Software\\Borland\\C++Builder\\1.0\\Library",
     "SearchPath",
     "\\Bin\\CmpLib32.ccl",
     "",
     {"%root\\Lib\\Obj\\BDE.dcu", "%root\\Lib\\VCL.lib", "%root\\Lib\\VCLd.lib", "%complib"},
     "\\Bin\\DBX.DLL",
     "\\Bin\\VQBLib32.DLL",
     false},
    {Environment::CPP3,
     "RadCPP30",
     "C++Builder 3",
     "C++Builder 3",
     "\\Lib\\CPP3",
     "\\Demo\\CPP3\\Demo.mak",
     "\\Software\\Borland\\C++Builder\\3.0",
     "Software\\Borland\\C++Builder\\3.0\\Library",
     "Search Path",
     nullptr,
     "%vorn\\Lib\\CPP3\\VCLDB35.bpl=%borland\\Bin\\vcldb35.bpl,"
     "%vorn\\Lib\\CPP3\\Release\\VCLDB35.lib=%borland\\Lib\\Release\\vcldb35.lib+,"
     "%vorn\\Lib\\CPP3\\Debug\\VCLDB35.lib=%borland\\Lib\\Debug\\vcldb35.lib+",
     {"%root\\Lib\\Obj\\BDE.dcu", "%root\\Lib\\Release\\VCLDB35.lib=Release\\VCLDB35.lib",
      "%root\\Lib\\Debug\\VCLDB35.lib=Debug\\VCLDB35.lib", "%system\\VCLDB35.bpl"},
     "\\Bin\\DBX35.BPL",
     nullptr,
     false},
    {Environment::CPP4,
     "RadCPP40",
     "C++Builder 4",
     "C++Builder 4",
     "\\Lib\\CPP4",
     "\\Demo\\CPP4\\Demo.mak",
     "\\Software\\Borland\\C++Builder\\4.0",
     "Software\\Borland\\C++Builder\\4.0\\Library",
     "Search Path",
     nullptr,
     "%vorn\\Lib\\CPP4\\VCLDB40.bpl=%borland\\Bin\\vcldb40.bpl,"
     "%vorn\\Lib\\CPP4\\Release\\VCLDB40.lib=%borland\\Lib\\Release\\vcldb40.lib+,"
     "%vorn\\Lib\\CPP4\\Debug\\VCLDB40.lib=%borland\\Lib\\Debug\\vcldb40.lib+",
     {"%root\\Lib\\Obj\\BDE.dcu", "%root\\Lib\\Release\\VCLDB40.lib=Release\\VCLDB40.lib",
      "%root\\Lib\\Debug\\VCLDB40.lib=Debug\\VCLDB40.lib", "%system\\VCLDB40.bpl"},
     "\\Bin\\DBX40.BPL",
     nullptr,
     false},
};

// Replaces the leading base of a table entry and keeps the rest as it is. With a system folder of
// C:\Windows\System32, "%system\VCLDB30.dpl" becomes "C:\Windows\System32\VCLDB30.dpl". An
// "=Release\VCLDB35.lib" tail also stays, since GenerateInterface later splits it off as the
// destination below the patched folder.
std::string expandOriginal(const std::string& entry, const TEnvironmentProfile& p,
                           const std::string& system) {
    for (const auto& [base, value] :
         {std::pair<std::string, const std::string&>{"%root", p.CompilerRoot},
          {"%system", system},
          {"%complib", p.ComponentLibrary}}) {
        // Searching backwards from position 0 can match at the very start only, so this is a
        // prefix test.
        if (entry.rfind(base, 0) == 0) {
            return value + entry.substr(base.size());
        }
    }
    return entry;
}

std::string notInstalled(const TEnvironmentProfile& profile) {
    return profile.DisplayName + " does not seem to be installed properly.";
}

// The original files and tool libraries of an environment whose compiler key opened.
void proposeCompilerFiles(const EnvironmentRecord& e, const TEnvironmentProfile& p,
                          SetupProposals& out) {
    const std::string system = GetSystemDir();
    out.OriginalFiles.clear();
    // CompilerRoot and ComponentLibrary must be final by now, because the entries are expanded
    // into plain text here and later changes to the profile do not reach them.
    for (const char* entry : e.originalFiles) {
        const std::string file = expandOriginal(entry, p, system);
        // An unknown component library (its setting could not be read) is no file to patch.
        if (!file.empty()) {
            out.OriginalFiles.push_back(file);
        }
    }
    out.ExplorerLibrary = {p.CompilerRoot + e.explorerLibrary, true};
    // The table holds null for Delphi 4 and 5 and C++Builder 3 and 4. The test must come before
    // the concatenation, since a null pointer cannot be appended to a string.
    out.QueryBuilderLibrary = e.queryBuilderLibrary
                                  ? ControlProposal{p.CompilerRoot + e.queryBuilderLibrary, true}
                                  : ControlProposal{"", false};
}

// Component library proposal: into the engine's folder when installing, back into the
// compiler's Bin folder when removing; not applicable for five of the seven.
ControlProposal complibProposal(const TEnvironmentProfile& p, bool removing) {
    // An empty ComplibKey is the mark of an environment without a component library setting;
    // SelectEnvironment sets it from the table's null.
    if (p.ComplibKey.empty()) {
        return {"(not applicable)", false};
    }
    // Just the file name survives, so a library the user renamed keeps its name in either folder.
    // With the engine in C:\V and Delphi 2 in C:\D, CmpLib32.dcl is proposed as
    // C:\V\Lib\Delphi2\CmpLib32.dcl when installing and C:\D\Bin\CmpLib32.dcl when removing.
    const std::string file = ExtractFileName(p.ComponentLibrary);
    if (removing) {
        return {p.CompilerRoot + "\\Bin\\" + file, true};
    }
    return {p.EngineRoot + p.EngineLibDir + "\\" + file, true};
}

} // namespace

// Tests by opening the root's top key without creating anything. If that fails, the reason from
// WriteBlocker is preferred, and the general sentence stands in when it has none.
std::optional<std::string> RegistryUnreadable(HKEY root) {
    TRegistry reg;
    reg.SetRootKey(root);
    if (reg.OpenKey("\\", false)) {
        return std::nullopt;
    }
    return TRegistry::WriteBlocker(root).value_or(
        std::string("The registry file of ") +
        (root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER") +
        " cannot be read.");
}

const EnvironmentRecord& EnvironmentRecordOf(Environment env) {
    for (const auto& e : kEnvironments) {
        if (e.env == env) {
            return e;
        }
    }
    // Reached only by a value outside the enum, as each enumerator has a row; the reference
    // returned is therefore valid in any case.
    return kEnvironments[0];
}

std::optional<Environment> EnvironmentByCaption(const std::string& caption) {
    for (const auto& e : kEnvironments) {
        // Compares the text, not the pointers, and case counts: "delphi 3" finds nothing.
        if (caption == e.radioCaption) {
            return e.env;
        }
    }
    return std::nullopt;
}

const char* EnvironmentRadioName(Environment env) {
    return EnvironmentRecordOf(env).radioName;
}
const char* EnvironmentRadioCaption(Environment env) {
    return EnvironmentRecordOf(env).radioCaption;
}

// For Delphi 3 with the engine in C:\V, the compiler in C:\D and a path of "A", the result is
// "C:\V\Lib\Delphi3;C:\V\Lib\Src;A;C:\D\Lib\Delphi2". It does not look for entries already there,
// so callers first check that the engine's folder is absent.
std::string InstallSearchPath(const TEnvironmentProfile& p, const std::string& path) {
    std::string result = p.EngineRoot + p.EngineLibDir + ";" + p.EngineRoot + "\\Lib\\Src;" + path;
    if (p.Selected && EnvironmentRecordOf(*p.Selected).searchPathEndsWithDelphi2) {
        result += ";" + p.CompilerRoot + "\\Lib\\Delphi2";
    }
    return result;
}

std::string RemoveFromSearchPath(const TEnvironmentProfile& p, std::string path) {
    // Positions count from 1, and 0 means not found. The search restarts at the front after each
    // cut because the erased text shifts everything behind it.
    for (size_t i = PosFrom(path, p.EngineRoot, 1); i != 0; i = PosFrom(path, p.EngineRoot, 1)) {
        size_t j = CharPosFrom(path, ';', i);
        if (j == 0) {
            // The last entry has no separator behind it, so the cut runs to the end; erase limits
            // the count to what is left.
            j = path.size() + 1;
        }
        // Takes the separator along. With the engine in C:\V, "C:\V\Lib\Src;A" gives i = 1 and j =
        // 13, so 13 characters go and "A" remains.
        path.erase(i - 1, j - i + 1);
    }
    return path;
}

void SelectEnvironment(std::optional<Environment> env, TEnvironmentProfile& p, SetupProposals& out,
                       SetupHost& host) {
    out.TabsVisible = true;
    p.EngineVersion = "3x";
    p.RedirectedVersions = "35,30";
    // With no environment chosen, the profile keeps its other fields and no registry key is read.
    if (!env) {
        return;
    }
    const EnvironmentRecord& t = EnvironmentRecordOf(*env);
    p.Selected = env;
    p.DisplayName = t.displayName;
    p.EngineLibDir = t.engineLibDir;
    p.DemoProject = t.demoProject;
    p.CompilerKey = t.compilerKey;
    p.RootDirValue = "RootDir";
    p.LibraryKey = t.libraryKey;
    p.SearchPathValue = t.searchPathValue;
    // Key and value name are filled or emptied together, and later code tests the key alone to
    // learn whether a component library applies.
    p.ComplibKey = t.defaultComponentLibrary ? t.libraryKey : "";
    p.ComplibValue = t.defaultComponentLibrary ? "ComponentLibrary" : "";
    p.PackageCopyList = t.packageCopyList;

    // Keys that cannot be opened because their file cannot be used are not missing: the
    // wizard has said why, and nothing is derived from them.
    const bool machineReadable = !RegistryUnreadable(HKEY_LOCAL_MACHINE);
    const bool userReadable = !RegistryUnreadable(HKEY_CURRENT_USER);

    // Cleared so that the library of a previously selected environment cannot pass for this one's
    // when the setting is absent or unreadable.
    p.ComponentLibrary.clear();
    TRegistry reg;
    if (!p.ComplibKey.empty() && userReadable) {
        reg.SetRootKey(HKEY_CURRENT_USER);
        if (reg.OpenKey(p.ComplibKey, false)) {
            if (reg.ValueExists(p.ComplibValue)) {
                p.ComponentLibrary = reg.ReadString(p.ComplibValue);
            }
            reg.CloseKey();
        }
    }

    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (machineReadable && reg.OpenKey("Software\\Vorn\\TrevantLinks", false)) {
        p.EngineRoot = reg.ReadString("RootDir");
        out.PatchedFolder.Text = p.EngineRoot + p.EngineLibDir;
        reg.CloseKey();
    } else if (machineReadable) {
        host.ShowMessage("Vorn TrevantLinks does not seem to be installed properly.");
    }

    if (machineReadable && reg.OpenKey(p.CompilerKey, false)) {
        p.CompilerRoot = reg.ReadString(p.RootDirValue);
        // The setting may name the compiler's folder by a macro, which can be resolved only now
        // that CompilerRoot is known: "$(DELPHI)\Bin\CmpLib32.dcl" with C:\D becomes
        // "C:\D\Bin\CmpLib32.dcl".
        for (const char* macro : {"$(bcb)", "$(BCB)", "$(delphi)", "$(DELPHI)"}) {
            p.ComponentLibrary = ReplaceAll(p.ComponentLibrary, macro, p.CompilerRoot);
        }
        out.OriginalFiles.clear();
        // The compiler's default applies where no setting exists, not where it is unknown.
        if (p.ComponentLibrary.empty() && userReadable && t.defaultComponentLibrary) {
            p.ComponentLibrary = p.CompilerRoot + t.defaultComponentLibrary;
        }
        // Follows the macro expansion and the default above, because "%complib" entries take the
        // final library path.
        proposeCompilerFiles(t, p, out);
        // The "(not applicable)" text needs no registry, so environments without a component
        // library get it even when the user's file is unreadable.
        if (userReadable || p.ComplibKey.empty()) {
            out.ComponentLibrary = complibProposal(p, false);
        }
        reg.CloseKey();
    } else if (machineReadable) {
        host.ShowMessage(notInstalled(p));
    }

    // Interface files are proposed for making only while the patched folder has no BDE.dcu; its
    // presence stands for an earlier run.
    out.GenerateInterface = !FileExists(NormalizeDir(out.PatchedFolder.Text) + "BDE.dcu");

    reg.SetRootKey(HKEY_CURRENT_USER);
    if (!userReadable) {
        // Nothing could be written there either: no design step is proposed.
        out.Design = DesignChoice::Skip;
    } else if (reg.OpenKey(p.LibraryKey, false)) {
        std::string path = reg.ReadString(p.SearchPathValue);
        // The engine's folder anywhere in the search path counts as already installed.
        const size_t i = PosFrom(path, p.EngineRoot, 1);
        reg.CloseKey();
        if (!machineReadable) {
            // Without the engine's folder there is nothing to propose: the path as it is.
            out.Design = DesignChoice::Skip;
        } else if (i == 0) {
            // Remembered before the assignment below, since UpdateDesignChoice is to run only when
            // the choice really changes. The new choice must be stored first, because that
            // function reads it.
            const bool wasInstall = out.Design == DesignChoice::Install;
            out.Design = DesignChoice::Install;
            if (!wasInstall) {
                // Checking the button runs its click handler, as a click would.
                UpdateDesignChoice(p, out, host);
            }
            // Built from the path read above, not from what UpdateDesignChoice proposed, so the
            // result is the same whether or not that call was made, and the engine's folders are
            // added once.
            path = InstallSearchPath(p, path);
        } else {
            // The engine is in the path already, so nothing is preselected and the path is shown
            // unchanged.
            out.Design = DesignChoice::Skip;
        }
        out.SearchPath.Text = path;
    } else {
        host.ShowMessage(notInstalled(p));
    }
}

void UpdateDesignChoice(const TEnvironmentProfile& p, SetupProposals& out, SetupHost& host) {
    // Both proposals are made from the two registry files: say why they cannot be.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        if (const auto problem = RegistryUnreadable(root)) {
            host.ShowMessage(*problem);
            // Leaves before any proposal is touched, so the earlier texts stay on the page.
            return;
        }
    }
    if (!p.ComplibKey.empty()) {
        // With Skip neither branch applies and the component library proposal stays as it was.
        if (out.Design == DesignChoice::Install) {
            out.ComponentLibrary = complibProposal(p, false);
        } else if (out.Design == DesignChoice::Remove) {
            out.ComponentLibrary = complibProposal(p, true);
        }
    } else {
        out.ComponentLibrary = {"(not applicable)", false};
    }
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    if (!reg.OpenKey(p.LibraryKey, false)) {
        host.ShowMessage(notInstalled(p));
        return;
    }
    std::string path = reg.ReadString(p.SearchPathValue);
    const size_t i = PosFrom(path, p.EngineRoot, 1);
    // Starts from the stored path each time, so switching between Install and Remove does not pile
    // up edits. Installing over a path that has the engine, or removing from one that lacks it,
    // leaves the path as read, as does Skip.
    if (i == 0 && out.Design == DesignChoice::Install) {
        path = InstallSearchPath(p, path);
    } else if (i > 0 && out.Design == DesignChoice::Remove) {
        path = RemoveFromSearchPath(p, path);
    }
    out.SearchPath.Text = path;
}

} // namespace kvt
