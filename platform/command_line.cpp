/*
 * Holds the arguments in one function-local vector that setCommandLine refills and ParamCount and
 * ParamStr read; until it is called, there are no arguments.
 */
#include "platform/command_line.h"

#include "platform/codepage.h"

namespace kvt {

namespace {
std::vector<std::string>& arguments() {
    static std::vector<std::string> args;
    return args;
}
} // namespace

void setCommandLine(int argc, const char* const* argv) {
    auto& args = arguments();
    args.clear();
    for (int i = 0; i < argc; ++i) {
        args.push_back(utf8ToCp1252(argv[i] ? argv[i] : ""));
    }
}

int ParamCount() {
    const auto& args = arguments();
    // The program's own name is not counted; the test keeps an empty list from giving -1.
    return args.empty() ? 0 : static_cast<int>(args.size()) - 1;
}

std::string ParamStr(int index) {
    const auto& args = arguments();
    if (index < 0 || static_cast<size_t>(index) >= args.size()) {
        return {};
    }
    return args[static_cast<size_t>(index)];
}

} // namespace kvt
