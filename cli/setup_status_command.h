// "kvtconfig setup status": the recorded setup runs of the current prefix, newest first.
#pragma once

#include <ostream>

namespace kvt::cli {

// Prints each kept record (when, which environment, what it did, how it ended); for the
// newest, whether the files and values still hold what it left, as "setup --undo" checks it,
// without changing anything. A record that cannot be used is listed with why.
void SetupStatusCommand(bool json, std::ostream& out);

} // namespace kvt::cli
