// The command line for scripts: "kvtconfig alias ...", --help and --version. It runs without
// Qt, so it works over ssh and in cron with no display.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kvt::cli {

// Exit statuses of the commands.
enum ExitCode { kDone = 0, kFailed = 1, kUsage = 2, kRefused = 3 };

// The arguments after the program's name with the leading "--prefix DIR" (or --prefix=DIR)
// and "--choose-prefix" taken out; for a window, --choose-prefix also after /setup.
struct SplitArguments {
    std::optional<std::string> prefix;
    std::vector<std::string> rest;
    bool prefixMissingValue = false;
    bool choosePrefix = false;
};
SplitArguments SplitPrefixOption(int argc, const char* const* argv);

// Whether the arguments (after --prefix) ask for a command rather than a window.
bool IsCommand(const std::vector<std::string>& rest);

// Whether the command works on a prefix at all (--help and --version do not).
bool CommandUsesPrefix(const std::vector<std::string>& rest);
// Whether the command only reads the prefix (listing, showing, exporting, a dry run): it
// then needs a prefix that exists, and never makes one.
bool CommandOnlyReads(const std::vector<std::string>& rest);

// Runs a command on the current prefix; returns its exit status.
int RunCommand(const std::vector<std::string>& rest, std::ostream& out, std::ostream& err);

// The --help text.
std::string UsageText();

} // namespace kvt::cli
