// A command run in-process as the program runs it: its exit status and what it printed.
#pragma once

#include "cli/commands.h"

#include <sstream>
#include <string>
#include <vector>

namespace kvt::cli {

struct Result {
    int code;
    std::string out;
    std::string err;
};

inline Result run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = RunCommand(args, out, err);
    return {code, out.str(), err.str()};
}

} // namespace kvt::cli
