// "kvtconfig prefixes": the prefixes the chooser finds, each with what it holds.
#pragma once

#include <ostream>

namespace CLI {
class App;
}

namespace kvt {
struct UserFolders;
}

namespace kvt::cli {

// Prints the inventory of the prefixes found in `folders`; creates and starts nothing.
void PrefixesCommand(const UserFolders& folders, bool json, std::ostream& out);

class PrefixesCli {
  public:
    void addTo(CLI::App& app);
    bool chosen() const;
    int run(std::ostream& out);

  private:
    CLI::App* FCommand = nullptr;
    bool FJson = false;
};

} // namespace kvt::cli
