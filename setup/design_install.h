// Installing the engine into a compiler's design environment and removing it again: the
// compiler's registry settings, and the packages of the copy list with backups of the
// compiler files they replace.
#pragma once

#include "setup/environment_profile.h"

#include <string>
#include <vector>

namespace kvt {

struct CopyItem {
    std::string Source;
    std::string Target;
    bool Marked = false; // the target is backed up as Backup before it is replaced
    std::string Backup;
};

// Splits a copy list (comma-separated, double quotes around items that need them) and
// expands "%borland" and "%vorn" in each item.
std::vector<std::string> SplitCopyList(const std::string& list);
std::vector<CopyItem> ExpandCopyList(const TEnvironmentProfile& profile);

// Writes the search path, the component library (Delphi 2, C++Builder 1) and, when asked,
// the demo project as the compiler's next project; one registry save.
void UpdateLibrarySettings(const TEnvironmentProfile& profile, const SetupProposals& proposals,
                           SetupHost& host);
void InstallDesignFiles(const TEnvironmentProfile& profile, SetupHost& host);
void RemoveDesignFiles(const TEnvironmentProfile& profile, SetupHost& host);

} // namespace kvt
