/*
 * Opens or creates a Wine prefix folder and keeps one prefix as the current one for the whole
 * process. open creates a missing folder where openExisting refuses, and both go through
 * openFolder, which checks access and reads the architecture once. The current prefix sits in a
 * single slot: currentPrefix fills it with the default on first use, while setCurrentPrefix and
 * ScopedCurrentPrefix swap it without opening anything.
 */
#include "platform/prefix.h"

#include "platform/errors.h"
#include "platform/registry/wineserver.h"

#include <cstdlib>
#include <fstream>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace kvt {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<WinePrefix>& prefixSlot() {
    static std::shared_ptr<WinePrefix> prefix;
    return prefix;
}

// The header Wine writes itself, so that Wine keeps what we add later (a system.reg
// without #arch would turn the prefix into a 32-bit one).
void writeHive(const fs::path& file, const char* relativeTo) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "WINE REGISTRY Version 2\n;; All keys relative to " << relativeTo << "\n\n#arch=win64\n";
    // Flushed before the test, so that a write error such as a full disk is reported here instead
    // of being lost in the destructor.
    out.flush();
    if (!out) {
        throw PrefixError("Cannot create the Wine prefix file " + file.string());
    }
}

bool readArchIs64(const fs::path& systemReg) {
    std::ifstream in(systemReg, std::ios::binary);
    std::string line;
    for (int i = 0; i < 8 && std::getline(in, line); ++i) {
        if (line.rfind("#arch=", 0) == 0) {
            return line.find("win32") == std::string::npos;
        }
    }
    return true;
}

} // namespace

WinePrefix::WinePrefix(fs::path root, bool is64Bit) : FRoot(std::move(root)), F64Bit(is64Bit) {}

fs::path WinePrefix::defaultPath() {
    if (const char* env = std::getenv("WINEPREFIX"); env && *env) {
        return env;
    }
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / ".wine";
}

void WinePrefix::createMinimal(const fs::path& root) {
    std::error_code ec;
    // drive_c first: a c: link without its drive_c leaves a prefix Wine cannot start.
    fs::create_directories(root / "drive_c" / "windows" / "system32", ec);
    if (!ec) {
        fs::create_directories(root / "drive_c" / "windows" / "syswow64", ec);
    }
    if (!ec) {
        fs::create_directories(root / "dosdevices", ec);
    }
    if (ec) {
        throw PrefixError("Cannot create the Wine prefix " + root.string() + ": " + ec.message());
    }
    // The target is relative to dosdevices, so c: still works after the prefix folder is moved.
    fs::create_directory_symlink("../drive_c", root / "dosdevices" / "c:", ec);
    if (!ec) {
        fs::create_directory_symlink("/", root / "dosdevices" / "z:", ec);
    }
    if (ec) {
        throw PrefixError("Cannot create the drives of the Wine prefix " + root.string() + ": " +
                          ec.message());
    }
    writeHive(root / "system.reg", "REGISTRY\\\\Machine");
    writeHive(root / "user.reg", "REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000");
}

std::shared_ptr<WinePrefix> WinePrefix::open(const fs::path& root) {
    std::error_code ec;
    const auto status = fs::status(root, ec);
    // Only a missing path is created; other errors are left for openFolder to report.
    if (status.type() == fs::file_type::not_found) {
        createMinimal(root);
    }
    return openFolder(root);
}

std::shared_ptr<WinePrefix> WinePrefix::openExisting(const fs::path& root) {
    std::error_code ec;
    if (fs::status(root, ec).type() == fs::file_type::not_found) {
        throw PrefixError("The Wine prefix " + root.string() + " does not exist.");
    }
    auto prefix = openFolder(root);
    if (!holdsRegistry(prefix->root())) {
        throw PrefixError("The folder " + root.string() +
                          " is not a Wine prefix: it holds no system.reg.");
    }
    return prefix;
}

bool WinePrefix::holdsRegistry(const fs::path& folder) {
    std::error_code ec;
    return fs::status(folder / "system.reg", ec).type() == fs::file_type::regular ||
           runningWineServer(folder).has_value();
}

std::shared_ptr<WinePrefix> WinePrefix::openFolder(const fs::path& root) {
    std::error_code ec;
    const auto status = fs::status(root, ec);
    if (ec) {
        throw PrefixError("The Wine prefix " + root.string() + " cannot be read: " + ec.message());
    } else if (status.type() != fs::file_type::directory) {
        throw PrefixError("The Wine prefix " + root.string() + " is not a folder.");
    } else if (::access(root.c_str(), R_OK | X_OK) != 0) {
        // Listing the folder needs the read permission, reaching the files in it the search
        // permission.
        throw PrefixError("The Wine prefix " + root.string() + " cannot be read.");
    }
    // An absolute root keeps pointing at the same folder if the working directory changes later.
    // If it cannot be determined, the path is used as given.
    const fs::path absolute = fs::absolute(root, ec);
    const fs::path base = ec ? root : absolute.lexically_normal();
    // The private constructor rules out make_shared. For a prefix just created, system.reg is
    // already written at this point and says win64.
    return std::shared_ptr<WinePrefix>(new WinePrefix(base, readArchIs64(base / "system.reg")));
}

// The reference lasts only while something owns the prefix: replacing the slot can destroy it. The
// first call may create the default prefix on disk, and can therefore throw.
const WinePrefix& currentPrefix() {
    auto& slot = prefixSlot();
    if (!slot) {
        slot = WinePrefix::open(WinePrefix::defaultPath());
    }
    return *slot;
}

void setCurrentPrefix(std::shared_ptr<WinePrefix> prefix) {
    prefixSlot() = std::move(prefix);
}

// Nested scopes must end in reverse order, since each restores what it found.
ScopedCurrentPrefix::ScopedCurrentPrefix(std::shared_ptr<WinePrefix> prefix)
    : FSaved(std::exchange(prefixSlot(), std::move(prefix))) {}

ScopedCurrentPrefix::~ScopedCurrentPrefix() {
    prefixSlot() = std::move(FSaved);
}

} // namespace kvt
