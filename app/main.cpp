// kvtconfig: the commands, and the door to the windows. This program links no Qt, so that a
// command (--help and --version too) costs no more than its work; a window is opened by the
// windows' program (app/window_main.cpp), which replaces this one in the same process.
#include "cli/commands.h"
#include "platform/errors.h"
#include "platform/file_bytes.h"
#include "platform/prefix.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace {

// Where the windows' program is installed relative to this one (KVT_WINDOW_PROGRAM), in the
// build tree as in an installed tree; found from this program's own file, wherever that is.
std::filesystem::path windowProgram() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / KVT_WINDOW_PROGRAM).lexically_normal();
}

} // namespace

int main(int argc, char** argv) {
    kvt::cli::SplitArguments split = kvt::cli::SplitPrefixOption(argc, argv);
    if (split.prefixMissingValue) {
        std::cerr << "kvtconfig: --prefix needs a folder: --prefix DIR\n";
        return kvt::cli::kUsage;
    }
    if (kvt::cli::IsCommand(split.rest)) {
        if (split.choosePrefix) {
            std::cerr << "kvtconfig: --choose-prefix is for the windows; a command works on "
                         "--prefix DIR, else WINEPREFIX, else ~/.wine\n";
            return kvt::cli::kUsage;
        }
        // A command lives for moments: it may map the registry files instead of copying them.
        kvt::AllowMappedFiles(true);
        // The command decides whether a missing folder becomes a prefix.
        return kvt::cli::RunCommandOnPrefix(split.rest, split.prefix, std::cout, std::cerr);
    }
    try {
        if (split.prefix) {
            kvt::setCurrentPrefix(kvt::WinePrefix::open(*split.prefix));
        }
    } catch (const kvt::PlatformError& error) {
        std::cerr << "kvtconfig: " << error.what() << '\n';
        return kvt::cli::kFailed;
    }
    // Without a display Qt would abort with its own words: say what is wrong, and what works.
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
        std::cerr << "kvtconfig: no display to open the window on (DISPLAY and WAYLAND_DISPLAY "
                     "are not set). The commands work without one: \"kvtconfig --help\" lists "
                     "them.\n";
        return kvt::cli::kFailed;
    }
    // An explicit prefix (--prefix, WINEPREFIX) is the user's answer already.
    const char* winePrefix = std::getenv("WINEPREFIX");
    const bool choosePrefix = split.choosePrefix && !split.prefix && !(winePrefix && *winePrefix);
    // The windows' program gets the prefix made above, whether to ask for one, then the
    // arguments without those options, so that /setup is still the first. The process, its
    // environment and its standard streams stay the same: whoever started kvtconfig waits
    // for the window and gets its exit status.
    std::vector<char*> windowArgs{argv[0]};
    std::string prefixOption = "--prefix";
    if (split.prefix) {
        windowArgs.push_back(prefixOption.data());
        windowArgs.push_back(split.prefix->data());
    }
    std::string chooseOption = "--choose-prefix";
    if (choosePrefix) {
        windowArgs.push_back(chooseOption.data());
    }
    for (std::string& arg : split.rest) {
        windowArgs.push_back(arg.data());
    }
    windowArgs.push_back(nullptr);
    const std::filesystem::path program = windowProgram();
    ::execv(program.c_str(), windowArgs.data());
    std::cerr << "kvtconfig: the window program " << program.string()
              << " cannot be started: " << std::strerror(errno) << '\n';
    return kvt::cli::kFailed;
}
