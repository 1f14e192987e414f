// A top-level command whose only option is --json: it looks and prints what it found.
#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace CLI {
class App;
}

namespace kvt::cli {

class ReportCli {
  public:
    // `report` prints, as JSON or as text, and returns the exit status.
    using Report = std::function<int(bool json, std::ostream& out)>;
    ReportCli(std::string name, Report report);

    void addTo(CLI::App& app);
    bool chosen() const;
    int run(std::ostream& out);

  private:
    std::string FName;
    Report FReport;
    CLI::App* FCommand = nullptr;
    bool FJson = false;
};

} // namespace kvt::cli
