// The wizard's "Setup Now" as one sequence of steps, run by the wizard and by the command
// line alike: the same steps in the same order, with the same progress log, each run recorded
// for an exact undo.
#pragma once

#include "setup/environment_profile.h"
#include "setup/setup_choices.h"

#include <optional>
#include <string>
#include <vector>

namespace kvt {

// What the wizard shows when it opens: the environment chosen last (its caption remembered
// exactly), how the registry is reached now (a note while Wine programs run in the prefix),
// and why a registry file cannot be used.
struct SetupOpening {
    std::optional<Environment> LastEnvironment;
    std::string AccessNote;
    std::vector<std::string> RegistryProblems;
};
SetupOpening ReadSetupOpening();

// Why a run must not start now, or nothing when it may: settings that cannot be saved would
// be lost after the files were changed, and the design environment step needs its facts.
std::optional<std::string> SetupRunBlocker(const TEnvironmentProfile& profile,
                                           const SetupProposals& proposals);

// A message's lines as one log line.
std::string OneLogLine(const std::string& text);

// How a run went.
struct SetupRunResult {
    std::optional<std::string> Error;  // what stopped the run
    std::vector<std::string> Failures; // steps that failed while the run went on, as shown
    bool Declined = false;             // a question was answered no: its step was skipped
    bool Changed = false;              // anything in the prefix changed
    bool Succeeded() const { return !Error && Failures.empty(); }
};

// Runs the chosen steps, logging each, and ends the log with "Done." (after the error's line
// when a step stopped the run, and a list of the steps that failed when any did). What is in
// place already (a package copied, a tool redirected, a value set) is left alone. What the run
// changed is recorded in the prefix (see setup_manifest_recorder.h), as finished only when every
// step succeeded; a record that cannot be written is reported through host.ErrorDlg.
SetupRunResult RunSetupSteps(const TEnvironmentProfile& profile, const SetupProposals& proposals,
                             const SetupChoices& choices, SetupHost& host);

} // namespace kvt
