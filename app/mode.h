// Which main window the command line asks for.
#pragma once

namespace kvt {

inline constexpr const char* kApplicationTitle = "KVT Configuration Utility";

enum class ProgramMode { AliasConfiguration, Setup };

// "/setup" as the first argument, compared by CompareText, selects the setup wizard;
// anything else, or nothing, the alias configuration window.
ProgramMode ModeFromCommandLine();

} // namespace kvt
