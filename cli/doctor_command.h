// "kvtconfig doctor": the health check of the current prefix.
#pragma once

#include <ostream>

namespace kvt::cli {

// Prints what would hurt a user, each with its fix; returns kDone when nothing was found,
// kFailed otherwise. Changes nothing.
int DoctorCommand(bool json, std::ostream& out);

} // namespace kvt::cli
