/*
 * Examines the current prefix once and shows the same list of findings either as one JSON object
 * or as indented text, then takes the exit status from whether that list is empty.
 */
#include "cli/doctor_command.h"

#include "admin/doctor.h"
#include "cli/exit_status.h"
#include "cli/utf8_output.h"
#include "platform/prefix.h"

#include <nlohmann/json.hpp>

namespace kvt::cli {

int DoctorCommand(bool json, std::ostream& rawOut) {
    // Findings quote the registry (code page 1252) beside host paths (UTF-8).
    Utf8Output out(rawOut);
    const std::vector<DoctorFinding> findings = ExaminePrefix();
    const std::string prefix = currentPrefix().root().string();
    if (json) {
        // Made an array explicitly: a default JSON value is null, so a healthy prefix would
        // otherwise print "findings": null instead of [].
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const DoctorFinding& finding : findings) {
            list.push_back({{"check", finding.Check},
                            {"subject", finding.Subject},
                            {"problem", finding.Problem},
                            {"fix", finding.Fix}});
        }
        PrintJson(out, nlohmann::ordered_json{
                           {"prefix", prefix}, {"healthy", findings.empty()}, {"findings", list}});
    } else if (findings.empty()) {
        out << "No problems found in " << prefix << ".\n";
    } else {
        for (const DoctorFinding& finding : findings) {
            out << finding.Check << ": " << finding.Subject << '\n'
                << "    " << finding.Problem << '\n'
                << "    fix: " << finding.Fix << '\n';
        }
        out << findings.size() << (findings.size() == 1 ? " problem" : " problems") << " found in "
            << prefix << ".\n";
    }
    // The status follows the findings and not the form: one finding gives kFailed under --json
    // too, in step with "healthy": false, so a script can branch without parsing.
    return findings.empty() ? kDone : kFailed;
}

} // namespace kvt::cli
