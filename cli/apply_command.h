// "kvtconfig alias apply": a JSON document of aliases made the registry's state; and the
// document of what a prefix holds ("alias export --json"), which another prefix can apply.
#pragma once

#include "platform/registry/registry.h"

#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kvt::cli {

struct ApplyCommandOptions {
    std::filesystem::path file; // "-" is standard input
    std::optional<HKEY> scope;
    bool exact = false;
    bool dryRun = false;
    bool json = false;
};

// "alias apply" on the command line: its options, added to the alias command.
class ApplyCli {
  public:
    void addTo(CLI::App& alias);
    bool chosen() const;
    bool dryRun() const { return FOptions.dryRun; }
    // Raises CommandError (not found) for a file that is not there, before the prefix is
    // looked at.
    void check() const;
    int run(std::ostream& out);

  private:
    CLI::App* FCommand = nullptr;
    ApplyCommandOptions FOptions;
    std::string FFile;
    bool FUser = false, FGlobal = false;
};

// Checks the whole document, then applies it in one registry operation; prints the
// difference (per alias and setting: before -> after). Returns kDone or kChanged (commands.h).
int ApplyCommand(const ApplyCommandOptions& options, std::istream& in, std::ostream& out);

// Prints the aliases of `roots` (all, or those named) as the document apply reads.
void ExportJsonCommand(const std::vector<std::string>& names, const std::vector<HKEY>& roots,
                       std::ostream& out);

} // namespace kvt::cli
