// Windows paths of the prefix and the host paths behind them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvt {

// A Windows path taken apart the way Win32 makes a full path name: '/' counts as '\',
// relative paths start at the current folder, "." and ".." are resolved, and trailing dots
// and blanks of the last component are dropped.
struct WindowsPath {
    std::string root;                    // "C:\" or "\\server\share\"
    std::vector<std::string> components; // below the root
    bool trailingSeparator = false;      // the given path ended in '\'

    std::string str() const; // root + components joined by '\', no trailing '\'
};

WindowsPath parseWindowsPath(std::string_view path);

// GetFullPathNameA's answer for a path.
std::string fullPathName(std::string_view path);

// Where a Windows path lies on the host. Existing names are matched without regard to case,
// component by component; names that do not exist keep the case given.
struct HostLocation {
    std::filesystem::path path;
    bool driveMapped = false;  // the drive (or share) exists in dosdevices/
    bool parentExists = false; // every folder above the last component exists
    bool exists = false;       // the last component exists too
    bool isRoot = false;       // the path is the drive root itself
    bool trailingSeparator = false;
};

// Resolves a Windows path, applying the 32-bit program's file system redirection on
// 64-bit prefixes (system32 -> syswow64, with the folders Windows exempts).
HostLocation resolveWindowsPath(std::string_view path);

// The whole content of the file at a Windows path; nothing when it cannot be read.
std::optional<std::string> readWindowsFile(std::string_view path);

// The Windows name of a host path: the drive whose target is the longest leading part of
// the path, as Wine chooses it. Empty when no drive reaches the path.
std::string hostToWindowsPath(const std::filesystem::path& hostPath);

// The host's current folder under its Windows name ("C:\" when no drive reaches it).
std::string currentWindowsDirectory();

// The drive letters of the prefix (upper case) with their host targets.
std::vector<std::pair<char, std::filesystem::path>> prefixDrives();

} // namespace kvt
