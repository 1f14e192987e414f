// A temporary home folder for tests of what the program finds in a user's folders, with the
// folders the environment would name there; and prefixes made in it as Wine leaves them.
#pragma once

#include "admin/prefix_discovery.h"
#include "tests/support/test_env.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kvt::test {

class TempHome {
  public:
    TempHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvt-home-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        FRoot = std::filesystem::canonical(pattern);
        FFolders.home = FRoot;
        FFolders.configHome = FRoot / ".config";
        FFolders.dataHome = FRoot / ".local/share";
    }
    ~TempHome() {
        std::error_code ec;
        std::filesystem::remove_all(FRoot, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return FRoot; }
    UserFolders& folders() { return FFolders; }

    // A folder holding a 64-bit system.reg: all a prefix manager's prefix needs to be listed.
    static std::filesystem::path makePrefix(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        spit(folder / "system.reg", "WINE REGISTRY Version 2\n\n#arch=win64\n");
        return folder;
    }

  private:
    std::filesystem::path FRoot;
    UserFolders FFolders;
};

} // namespace kvt::test
