// How a command ends: its exit status, and the error a command raises to end with one.
#pragma once

#include <stdexcept>
#include <string>

namespace kvt::cli {

// Exit statuses of the commands, for scripts to branch on: done (or nothing to do), failed,
// wrong usage, refused (invalid, taken, conflicting, changed since), not found (an alias, the
// prefix), and changed: "alias apply" changed something (or, dry, would), so that scripts and
// configuration tools tell drift from "as wanted" without reading the output.
enum ExitCode { kDone = 0, kFailed = 1, kUsage = 2, kRefused = 3, kNotFound = 4, kChanged = 5 };

// A failed command: its exit status and what to tell the user.
class CommandError : public std::runtime_error {
  public:
    CommandError(int code, const std::string& message) : std::runtime_error(message), FCode(code) {}
    int code() const { return FCode; }

  private:
    int FCode;
};

} // namespace kvt::cli
