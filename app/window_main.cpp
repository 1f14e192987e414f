// kvtconfig-window: the windows, started by kvtconfig (app/main.cpp) in its place once the
// arguments ask for a window. kvtconfig has already checked them, made the prefix named by
// --prefix, and decided whether to ask for one (--choose-prefix); this program only follows.
#include "app/entry.h"
#include "cli/commands.h"
#include "platform/errors.h"
#include "platform/prefix.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    kvt::cli::SplitArguments split = kvt::cli::SplitPrefixOption(argc, argv);
    if (split.prefix) {
        try {
            kvt::setCurrentPrefix(kvt::WinePrefix::openExisting(*split.prefix));
        } catch (const kvt::PlatformError& error) {
            std::cerr << "kvtconfig: " << error.what() << '\n';
            return kvt::cli::kFailed;
        }
    }
    // The window sees the arguments without --prefix and --choose-prefix.
    std::vector<char*> windowArgs{argv[0]};
    for (std::string& arg : split.rest) {
        windowArgs.push_back(arg.data());
    }
    windowArgs.push_back(nullptr);
    return kvt::RunProgram(static_cast<int>(windowArgs.size() - 1), windowArgs.data(),
                           split.choosePrefix);
}
