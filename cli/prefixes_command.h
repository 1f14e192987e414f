// "kvtconfig prefixes": the prefixes the chooser finds, each with what it holds.
#pragma once

#include <ostream>

namespace kvt {
struct UserFolders;
}

namespace kvt::cli {

// Prints the inventory of the prefixes found in `folders`; creates and starts nothing.
void PrefixesCommand(const UserFolders& folders, bool json, std::ostream& out);
// The same for the user running the program; returns kDone.
int PrefixesReport(bool json, std::ostream& out);

} // namespace kvt::cli
