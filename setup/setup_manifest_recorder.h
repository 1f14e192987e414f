// Records a setup run: before it, the state of every file and registry value the chosen steps
// may change (keeping a copy of each existing file's bytes); after it, what changed, as the
// record of setup_manifest.h.
#pragma once

#include "setup/environment_profile.h"
#include "setup/setup_choices.h"

#include <memory>

namespace kvt {

class SetupRecorder {
  public:
    // Raises std::runtime_error, before anything is changed, when a file the steps may change
    // cannot be recorded (outside the prefix's drive_c, or behind a symbolic link): such a run
    // could not be undone.
    SetupRecorder(const TEnvironmentProfile& profile, const SetupProposals& proposals,
                  const SetupChoices& choices);
    ~SetupRecorder(); // drops the copies when Finish was not reached
    SetupRecorder(const SetupRecorder&) = delete;
    SetupRecorder& operator=(const SetupRecorder&) = delete;

    // Records what changed as the newest record, the one before it joining the history; true
    // when anything changed.
    bool Finish(bool finished);

  private:
    struct Impl;
    std::unique_ptr<Impl> F;
};

} // namespace kvt
