// A health check of the current prefix: what would hurt a user of the engine there, each
// with its fix. It only looks; nothing in the prefix is changed.
#pragma once

#include <string>
#include <vector>

namespace kvt {

struct DoctorFinding {
    // What was checked: "alias-path", "alias-systemdb", "alias-value", "alias-name",
    // "engine", "lock", "temporary-file", "registry-file", "setup-record".
    std::string Check;
    std::string Subject; // the alias, file or library concerned
    std::string Problem;
    std::string Fix;
};

// Everything found, in the order of the checks above; empty when the prefix is healthy.
std::vector<DoctorFinding> ExaminePrefix();

} // namespace kvt
