// The Wine prefixes a user keeps: WINEPREFIX, ~/.wine and those of the common prefix managers,
// found without Wine and without changing anything in them; and the prefix the user chose
// last, remembered in the user's config folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvt {

// The user's folders as the environment names them (HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// WINEPREFIX), so that tests can point them at temporary folders.
struct UserFolders {
    std::filesystem::path home;                      // empty when HOME is not set
    std::filesystem::path configHome;                // $XDG_CONFIG_HOME, else ~/.config
    std::filesystem::path dataHome;                  // $XDG_DATA_HOME, else ~/.local/share
    std::optional<std::filesystem::path> winePrefix; // WINEPREFIX when set and not empty

    static UserFolders fromEnvironment();
};

enum class PrefixSource { WinePrefixVariable, WineDefault, Bottles, PlayOnLinux, Lutris, Chosen };

// "WINEPREFIX", "Wine", "Bottles", "PlayOnLinux", "Lutris", "Chosen" (remembered or browsed to).
std::string PrefixSourceName(PrefixSource source);

struct FoundPrefix {
    std::filesystem::path path; // canonical: links resolved
    PrefixSource source;
    std::string label; // the bottle's, the game's or the folder's name; empty for ~/.wine
};

// Why `folder` is not a prefix the program may work on (it does not exist, is not a folder,
// holds no system.reg), or nothing when it is one. Looks only; never creates anything.
std::optional<std::string> NotAPrefixReason(const std::filesystem::path& folder);
inline bool IsWinePrefixFolder(const std::filesystem::path& folder) {
    return !NotAPrefixReason(folder);
}

// The prefixes found, in this order: WINEPREFIX, ~/.wine, bottles (also the Flatpak's),
// PlayOnLinux, Lutris games; within a manager by name. Each is a folder holding system.reg and
// appears once, under the first place that names it.
std::vector<FoundPrefix> FindPrefixes(const UserFolders& folders);

// The folder of a Lutris game file's "prefix:" line ("  prefix: '~/Games/x'"): quotes taken
// off, a leading ~ made the home folder. Nothing for another line, an empty or null value, or
// a relative path.
std::optional<std::filesystem::path> LutrisPrefixOfLine(std::string_view line,
                                                        const std::filesystem::path& home);

// A text value of HKEY_LOCAL_MACHINE as a 32-bit program sees it (Software\X of a 64-bit
// prefix is Software\Wow6432Node\X), read from the prefix's system.reg as it is on disk.
// `key` is "Software\\Vendor\\Key". Nothing when the key, the value or the file is missing,
// or the file cannot be read. Takes no lock and starts no Wine, so it may look into any
// prefix, in use or not.
std::optional<std::string> ReadMachineText(const std::filesystem::path& prefix,
                                           const std::string& key, const std::string& name);

// How many subkeys `key` has in HKEY_LOCAL_MACHINE (machine) or HKEY_CURRENT_USER, seen as
// ReadMachineText sees it, read from the file the same way: 0 when the key is missing,
// nothing when the file cannot be read.
std::optional<size_t> CountSubkeysInFile(const std::filesystem::path& prefix, bool machine,
                                         const std::string& key);

// The remembered choice: $XDG_CONFIG_HOME/kvtconfig/prefix (~/.config/kvtconfig/prefix), one
// line holding the prefix's path. Never kept in a prefix, which a user may delete or share.
std::filesystem::path RememberedPrefixFile(const UserFolders& folders);
// The remembered prefix, or nothing when there is none (or the file cannot be read).
std::optional<std::filesystem::path> ReadRememberedPrefix(const UserFolders& folders);
// Remembers `prefix`, written whole or not at all. Raises PrefixError naming the file.
void RememberPrefix(const UserFolders& folders, const std::filesystem::path& prefix);

} // namespace kvt
