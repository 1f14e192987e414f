// The program: one main window for the mode the command line chose, and the message loop.
#pragma once

#include <memory>

class QWidget;

namespace kvt {

// The main window of the mode chosen by the recorded command line.
std::unique_ptr<QWidget> CreateMainWindow();

// Runs the program; the exit code is 0 once the main window has closed. With `choosePrefix`,
// the user first chooses the prefix (Cancel ends the program with 0, no window opened).
int RunProgram(int argc, char** argv, bool choosePrefix = false);

} // namespace kvt
