#include "app/entry.h"
#include "cli/commands.h"
#include "platform/errors.h"
#include "platform/prefix.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>

// The commands are told apart before anything of Qt exists, so that they run without a
// display.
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
    // The window sees the arguments without --prefix and --choose-prefix, so that /setup is
    // still the first.
    std::vector<char*> windowArgs{argv[0]};
    for (std::string& arg : split.rest) {
        windowArgs.push_back(arg.data());
    }
    windowArgs.push_back(nullptr);
    return kvt::RunProgram(static_cast<int>(windowArgs.size() - 1), windowArgs.data(),
                           choosePrefix);
}
