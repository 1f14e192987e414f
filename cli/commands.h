// The command line for scripts: "kvtconfig alias ...", --help and --version. It runs without
// Qt, so it works over ssh and in cron with no display.
#pragma once

#include "cli/exit_status.h"

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kvt::cli {

// The arguments after the program's name with "--prefix DIR" (or --prefix=DIR), anywhere
// before a command's "--", and a leading "--choose-prefix" taken out; for a window,
// --choose-prefix also after /setup.
struct SplitArguments {
    std::optional<std::string> prefix;
    std::vector<std::string> rest;
    bool prefixMissingValue = false;
    bool choosePrefix = false;
};
SplitArguments SplitPrefixOption(int argc, const char* const* argv);

// Whether the arguments (after --prefix) ask for a command rather than a window.
bool IsCommand(const std::vector<std::string>& rest);

// Runs a command on the prefix at `prefix` (none: WINEPREFIX, else ~/.wine); returns its exit
// status. Everything is parsed and checked first. A missing folder stays missing unless the
// command is about to write (it is then made a minimal prefix, as stderr says), and is removed
// again when that command fails; --help and --version touch no prefix.
int RunCommandOnPrefix(const std::vector<std::string>& rest,
                       const std::optional<std::string>& prefix, std::ostream& out,
                       std::ostream& err);
// Runs a command on the current prefix, which is there already.
int RunCommand(const std::vector<std::string>& rest, std::ostream& out, std::ostream& err);

// One record per command: what --help prints for it, and the name the parser knows it by.
struct CommandEntry {
    const char* group; // "alias", "setup", "prefixes" or "doctor"
    const char* name;  // the alias command, or setup's "status"; empty for the others
    const char* synopsis;
    const char* summary; // the lines below the synopsis; may be empty
};

// Every command, in the order --help lists them. The man page and the shell's completion are
// checked against it.
std::span<const CommandEntry> Commands();

// The --help text.
std::string UsageText();

} // namespace kvt::cli
