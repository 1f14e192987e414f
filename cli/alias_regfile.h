// The export and import commands: config/alias_regfile.h does the work, these parse and print.
#pragma once

#include "platform/registry/registry.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kvt::cli {

// Writes the named aliases (all of the roots when no name is given) as a version 5.00 file,
// to `file` or, without one, to `out`. An alias left out (a name a .reg file cannot carry)
// is named on `err`; the others are written all the same.
void ExportCommand(const std::vector<std::string>& names, const std::vector<HKEY>& roots,
                   const std::optional<std::filesystem::path>& file, std::ostream& out,
                   std::ostream& err);

// Applies the alias keys of a .reg file in one registry operation, or (dryRun) only prints
// what would change. Anything outside the alias keys refuses the whole file.
void ImportCommand(const std::filesystem::path& file, bool dryRun, bool json, std::ostream& out);

} // namespace kvt::cli
