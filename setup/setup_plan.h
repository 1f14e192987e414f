// What a setup run will change, item by item and why, worked out before the run from the same
// profile, proposals and choices the run takes. The command line prints it (its dry run and
// its plan), refuses a run whose compiler is not installed, and skips a run with nothing to
// change; the steps skip what is in place already by the same tests, so a second run of the
// same setup changes nothing.
#pragma once

#include "setup/design_install.h"
#include "setup/setup_choices.h"

#include <optional>
#include <string>
#include <vector>

namespace kvt {

struct PlannedFile {
    std::string Action; // write, backup, copy, remove, restore
    std::string Path;   // Windows path, as the steps name it
    std::string From;   // where its new bytes come from; empty for remove
    std::string Why;
};

struct PlannedValue {
    std::string Key; // below HKEY_CURRENT_USER, without a leading '\'
    std::string Name;
    std::optional<std::string> Before; // nothing: no such value yet
    std::string After;
    std::string Why;
};

struct PlannedValueSlot {
    std::string Key; // below HKEY_CURRENT_USER, without a leading '\'
    std::string Name;
};

struct SetupPlan {
    // Only what the run changes: nothing that holds its new state already.
    std::vector<PlannedFile> Files;
    std::vector<PlannedValue> Values;
    // What the chosen steps need that is not installed in the prefix: such a run is refused.
    std::vector<std::string> Missing;
    // Every file and value the chosen steps may write, move or remove, whether the plan
    // expects a change or not: what a record of the run notes before it starts.
    std::vector<std::string> FileSlots;
    std::vector<PlannedValueSlot> ValueSlots;

    bool Changes() const { return !Files.empty() || !Values.empty(); }
};

SetupPlan PlanSetupRun(const TEnvironmentProfile& profile, const SetupProposals& proposals,
                       const SetupChoices& choices);

// Whether the tool's library at `path` is our patch of its saved copy "<path>.old": redirecting
// it again would put the patched library where the original is kept.
bool ToolRedirectedAlready(const std::string& path, const TEnvironmentProfile& profile);

} // namespace kvt
