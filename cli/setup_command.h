// "kvtconfig setup": the compiler setup wizard's proposals, plan and run for one environment,
// without a window.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace kvt::cli {

struct SetupCommandOptions {
    std::string environment; // the wizard's caption: "Delphi 3"
    bool install = false;
    bool remove = false;
    std::optional<std::string> generateFolder; // where the modified interface files go
    bool tools = false;                        // redirect (or, with remove, restore) the tools
    bool noDemo = false;
    bool dryRun = false;
    bool json = false;
    bool yes = false;  // answers the run's questions with yes
    bool undo = false; // reverts the last recorded run instead
};

// Raises CommandError (usage) for options that do not go together or name no environment:
// what the options alone decide, checked before the prefix is looked at.
void CheckSetupOptions(const SetupCommandOptions& options);

// Prints the proposals and the plan, then, unless a dry run, runs the steps and prints their
// log; with `undo`, what the last recorded run changed and, unless a dry run, puts it back.
// Raises CommandError for what it cannot do.
void SetupCommand(const SetupCommandOptions& options, std::ostream& out, std::ostream& err);

} // namespace kvt::cli
