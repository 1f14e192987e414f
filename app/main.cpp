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
    const bool command = kvt::cli::IsCommand(split.rest);
    // A missing folder becomes a minimal prefix where something is to be written; a command
    // that only reads needs a prefix that is there, and --help or --version none at all.
    const bool onlyReads = command && kvt::cli::CommandOnlyReads(split.rest);
    try {
        if (onlyReads) {
            kvt::setCurrentPrefix(
                kvt::WinePrefix::openExisting(split.prefix ? std::filesystem::path(*split.prefix)
                                                           : kvt::WinePrefix::defaultPath()));
        } else if (split.prefix && (!command || kvt::cli::CommandUsesPrefix(split.rest))) {
            kvt::setCurrentPrefix(kvt::WinePrefix::open(*split.prefix));
        }
    } catch (const kvt::PlatformError& error) {
        std::cerr << "kvtconfig: " << error.what() << '\n';
        return kvt::cli::kFailed;
    }
    if (command) {
        if (split.choosePrefix) {
            std::cerr << "kvtconfig: --choose-prefix is for the windows; a command works on "
                         "--prefix DIR, else WINEPREFIX, else ~/.wine\n";
            return kvt::cli::kUsage;
        }
        return kvt::cli::RunCommand(split.rest, std::cout, std::cerr);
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
