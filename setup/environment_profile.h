// The seven Borland environments the engine can be set up in, and what choosing one
// proposes on the wizard's pages.
#pragma once

#include "platform/registry/registry.h"
#include "setup/setup_host.h"

#include <optional>
#include <string>
#include <vector>

namespace kvt {

enum class Environment { Delphi2, Delphi3, Delphi4, Delphi5, CPP1, CPP3, CPP4 };
inline constexpr Environment kAllEnvironments[] = {
    Environment::Delphi2, Environment::Delphi3, Environment::Delphi4, Environment::Delphi5,
    Environment::CPP1,    Environment::CPP3,    Environment::CPP4};

// All that sets one environment apart, read by the wizard, its proposals and the command line.
struct EnvironmentRecord {
    Environment env;
    const char* radioName;    // "RadDelphi30"
    const char* radioCaption; // "Delphi 3", also the command line's name
    const char* displayName;  // "Delphi 3.0", in messages
    const char* engineLibDir;
    const char* demoProject;
    const char* compilerKey;
    const char* libraryKey;
    const char* searchPathValue;
    // Delphi 2 and C++Builder 1 keep a component library setting; this file below the
    // compiler's folder applies where none is set. Null for the others.
    const char* defaultComponentLibrary;
    const char* packageCopyList;
    std::vector<const char*> originalFiles; // "%root\...", "%system\..." or "%complib"
    const char* explorerLibrary;            // below the compiler's folder
    const char* queryBuilderLibrary;        // null: the environment has none to redirect
    bool searchPathEndsWithDelphi2;         // Delphi 3 to 5 still read the Delphi 2 units
};

const EnvironmentRecord& EnvironmentRecordOf(Environment env);
// The environment whose caption is `caption` ("Delphi 3"), exactly.
std::optional<Environment> EnvironmentByCaption(const std::string& caption);

// The radio button's name and caption on the wizard's Compiler page.
const char* EnvironmentRadioName(Environment env);    // "RadDelphi30"
const char* EnvironmentRadioCaption(Environment env); // "Delphi 3"

struct TEnvironmentProfile {
    std::string DisplayName;
    std::string EngineLibDir;
    std::string DemoProject;
    std::string CompilerKey;
    std::string RootDirValue;
    std::string LibraryKey;
    std::string SearchPathValue;
    std::string ComplibKey;
    std::string ComplibValue;
    std::string PackageCopyList;
    // The same for all seven, so files patched before any environment is chosen are patched
    // alike.
    std::string EngineVersion = "3x";
    std::string RedirectedVersions = "35,30";
    // Read from the registry at every selection.
    std::string EngineRoot;
    std::string CompilerRoot;
    std::string ComponentLibrary;

    std::optional<Environment> Selected;
};

enum class DesignChoice { Install, Remove, Skip };

struct ControlProposal {
    std::string Text;
    bool Enabled = true;
};

// What choosing an environment proposes for a run; the wizard shows each and hands the user's
// edits back in the same record (the command line fills it from its options).
struct SetupProposals {
    bool TabsVisible = false;               // every page of the wizard applies
    ControlProposal PatchedFolder;          // where the modified interface files go
    std::vector<std::string> OriginalFiles; // the compiler's interface files they are made from
    bool GenerateInterface = false;         // make the modified interface files
    DesignChoice Design = DesignChoice::Skip;
    ControlProposal SearchPath;          // the compiler's library search path
    ControlProposal ComponentLibrary;    // the compiler's component library
    ControlProposal ExplorerLibrary;     // the Database Explorer library to redirect
    ControlProposal QueryBuilderLibrary; // the Query Builder library to redirect
    bool InstallDemo = false;            // open the demo project as the compiler's next project
};

// Why the registry file of `root` cannot be read the way the setup reads it (keys are opened
// for writing too, so a file the user may only read counts), or nothing when it can.
std::optional<std::string> RegistryUnreadable(HKEY root);

// Fills the profile for `env` (none: nothing beyond the first steps), reads the installation
// facts and writes the proposals. Missing installations are reported and the work goes on.
// A registry file that cannot be read is no missing installation: the wizard says why when it
// opens, and nothing is proposed from what could not be read.
void SelectEnvironment(std::optional<Environment> env, TEnvironmentProfile& profile,
                       SetupProposals& proposals, SetupHost& host);

// After the user chose Install or Remove: proposes the component library and search path
// for that choice again; with a registry file that cannot be read, says why instead.
void UpdateDesignChoice(const TEnvironmentProfile& profile, SetupProposals& proposals,
                        SetupHost& host);

// The search path with the engine's folders put in front (and, for Delphi 3 to 5, the
// compiler's Delphi 2 folder at the end).
std::string InstallSearchPath(const TEnvironmentProfile& profile, const std::string& path);
// The search path without the engine's entries: each occurrence of the engine folder
// through the separator behind it.
std::string RemoveFromSearchPath(const TEnvironmentProfile& profile, std::string path);

} // namespace kvt
