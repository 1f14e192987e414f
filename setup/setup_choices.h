// What the user chose for a setup run beyond the proposals: all that the run's record needs
// to know of the run besides the profile and the proposals.
#pragma once

#include "setup/environment_profile.h"

#include <optional>

namespace kvt {

enum class ToolsChoice { Install, Remove, Skip };

struct SetupChoices {
    ToolsChoice Tools = ToolsChoice::Skip;
    // Remembered as the environment chosen last; none: nothing is remembered.
    std::optional<Environment> LastEnvironment;
};

} // namespace kvt
