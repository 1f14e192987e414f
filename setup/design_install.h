// Installing the engine into a compiler's design environment and removing it again: the
// compiler's registry settings, and the packages of the copy list with backups of the
// compiler files they replace.
#pragma once

#include "setup/environment_profile.h"

#include <optional>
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
// Whether a package of the copy list is at its target already: the same bytes as its source.
bool DesignFileInPlace(const CopyItem& item);

// Writes a text value of the open key unless it holds that text already: rewriting it would
// still save the registry file.
void WriteStringIfChanged(TRegistry& reg, const std::string& name, const std::string& text);

// Why the design environment step cannot run now, or nothing when it can: it needs a chosen
// environment, the engine's and compiler's folders from HKEY_LOCAL_MACHINE, and a
// HKEY_CURRENT_USER that can be written.
std::optional<std::string> DesignStepBlocker(const TEnvironmentProfile& profile);

// Writes the search path, the component library (Delphi 2, C++Builder 1) and, when installing
// and asked, the demo project as the compiler's next project; one registry save. A value that
// holds its new text already is left alone. Returns what could not be written, as shown.
std::vector<std::string> UpdateLibrarySettings(const TEnvironmentProfile& profile,
                                               const SetupProposals& proposals, SetupHost& host);
// Each failure is logged with the file and the reason, and the next item follows; the failures
// are returned as logged. A package at its target already is left alone.
std::vector<std::string> InstallDesignFiles(const TEnvironmentProfile& profile, SetupHost& host);
std::vector<std::string> RemoveDesignFiles(const TEnvironmentProfile& profile, SetupHost& host);

} // namespace kvt
