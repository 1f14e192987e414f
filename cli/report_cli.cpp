/*
 * Binds a report function to a subcommand: addTo comes before parsing, which then sets what chosen
 * and run read.
 */
#include "cli/report_cli.h"

#include <CLI/CLI.hpp>
#include <utility>

namespace kvt::cli {

ReportCli::ReportCli(std::string name, Report report)
    : FName(std::move(name)), FReport(std::move(report)) {}

void ReportCli::addTo(CLI::App& app) {
    FCommand = app.add_subcommand(FName);
    FCommand->set_help_flag();
    // The parser writes to FJson through a reference, so this object must stay alive and in place
    // until parsing is over.
    FCommand->add_flag("--json", FJson);
}

bool ReportCli::chosen() const {
    return FCommand && FCommand->parsed();
}

int ReportCli::run(std::ostream& out) {
    return FReport(FJson, out);
}

} // namespace kvt::cli
