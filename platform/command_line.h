// The command line as the class library offers it. On Linux the shell has split the
// arguments already, so they are the program's argv as given.
#pragma once

#include <string>
#include <vector>

namespace kvt {

// Records argv (taken before Qt sees it, so that Qt's own options cannot shift it).
// Arguments reach the program as code page 1252 texts.
void setCommandLine(int argc, const char* const* argv);

int ParamCount();
// Index 0 is the program; an index out of range gives an empty text.
std::string ParamStr(int index);

} // namespace kvt
