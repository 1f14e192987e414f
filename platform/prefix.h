// The Wine prefix the program works on: its registry files are the registry and its
// dosdevices/ folder maps the Windows drives.
#pragma once

#include <filesystem>
#include <memory>

namespace kvt {

class WinePrefix {
  public:
    // WINEPREFIX when set and not empty, else ~/.wine (the rule of Wine's own tools).
    static std::filesystem::path defaultPath();

    // Opens the prefix at `root`. A folder that does not exist is created as a minimal
    // prefix that Wine adopts later; a path that is not a folder or cannot be read raises
    // PrefixError naming it.
    static std::shared_ptr<WinePrefix> open(const std::filesystem::path& root);
    // Opens a folder that is a prefix already (holdsRegistry); anything else raises
    // PrefixError naming it. Never creates or changes anything.
    static std::shared_ptr<WinePrefix> openExisting(const std::filesystem::path& root);
    // Whether a folder holds a registry: its system.reg, or, in a prefix so new that its
    // Wine server has not saved the registry yet, that server while it runs.
    static bool holdsRegistry(const std::filesystem::path& folder);

    const std::filesystem::path& root() const { return FRoot; }
    std::filesystem::path systemReg() const { return FRoot / "system.reg"; }
    std::filesystem::path userReg() const { return FRoot / "user.reg"; }
    std::filesystem::path dosDevices() const { return FRoot / "dosdevices"; }

    // A 64-bit prefix (system.reg says #arch=win64, or says nothing yet) redirects a 32-bit
    // program's system32 and HKLM\Software.
    bool is64Bit() const { return F64Bit; }

  private:
    WinePrefix(std::filesystem::path root, bool is64Bit);
    static std::shared_ptr<WinePrefix> openFolder(const std::filesystem::path& root);
    static void createMinimal(const std::filesystem::path& root);

    std::filesystem::path FRoot;
    bool F64Bit;
};

// The prefix that the Win32 stand-ins act on. Set once by the program at start, and by each
// test for its temporary prefix.
const WinePrefix& currentPrefix();
void setCurrentPrefix(std::shared_ptr<WinePrefix> prefix);

// Makes `prefix` current until the end of the scope, then puts back what was current before
// (nothing included, so that the default prefix is not opened by the way): for reading the
// files of another prefix with the Win32 stand-ins.
class ScopedCurrentPrefix {
  public:
    explicit ScopedCurrentPrefix(std::shared_ptr<WinePrefix> prefix);
    ~ScopedCurrentPrefix();
    ScopedCurrentPrefix(const ScopedCurrentPrefix&) = delete;
    ScopedCurrentPrefix& operator=(const ScopedCurrentPrefix&) = delete;

  private:
    std::shared_ptr<WinePrefix> FSaved;
};

} // namespace kvt
