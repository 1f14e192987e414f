// "kvtconfig doctor": the health check of the current prefix.
#pragma once

#include <ostream>

namespace CLI {
class App;
}

namespace kvt::cli {

// Prints what would hurt a user, each with its fix; returns kDone when nothing was found,
// kFailed otherwise. Changes nothing.
int DoctorCommand(bool json, std::ostream& out);

class DoctorCli {
  public:
    void addTo(CLI::App& app);
    bool chosen() const;
    int run(std::ostream& out);

  private:
    CLI::App* FCommand = nullptr;
    bool FJson = false;
};

} // namespace kvt::cli
