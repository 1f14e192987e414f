// The alias commands, each on the current prefix through the alias store. They print to `out`
// and raise CommandError for what they cannot do.
#pragma once

#include "cli/exit_status.h"
#include "platform/registry/registry.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kvt::cli {

// "global" or "user", as the JSON output names the roots.
const char* ScopeName(HKEY root);

// Why keys of `root` cannot be made now (a Wine server that no Wine can reach, a file that
// cannot be written), as the end of a sentence.
std::string WhyKeysCannotBeMade(HKEY root);

// Which way the command's registry operations went: "files", or live through which Wine
// and how. The -v line and the "registry" field of the JSON output say it.
std::string RegistryRoute();

// The scopes a command looks at: one root, or both when none was named (global first, as the
// window's first tab).
std::vector<HKEY> RootsOf(std::optional<HKEY> root);

void ListCommand(const std::vector<HKEY>& roots, bool json, bool namesOnly, std::ostream& out);
void ShowCommand(const std::string& name, std::optional<HKEY> root, bool json, std::ostream& out);
// Each assignment is NAME=VALUE with a value name the registry uses ("Read Only=True").
// A dry run says whether anything would change, and writes nothing.
void SetCommand(const std::string& name, std::optional<HKEY> root,
                const std::vector<std::string>& assignments, bool json, std::ostream& out,
                bool dryRun = false);
void RenameCommand(const std::string& oldName, const std::string& newName, std::optional<HKEY> root,
                   bool json, std::ostream& out);
// With missingOk an alias that is not there is no failure: nothing changed.
void DeleteCommand(const std::string& name, std::optional<HKEY> root, bool json, std::ostream& out,
                   bool missingOk = false);

// Names and arguments come as UTF-8 from the shell; the registry holds code page 1252.
std::string FromArgument(const std::string& text, const std::string& what);

} // namespace kvt::cli
