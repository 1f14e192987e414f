/*
 * Finds the Wine prefixes a user has by reading environment variables, folders and files, without
 * running Wine. FindPrefixes gathers candidates from the places known to hold prefixes, drops
 * those that fail NotAPrefixReason and keeps each real folder once. ReadMachineText and
 * CountSubkeysInFile look into a prefix's registry files through loadKey, which parses the file
 * and maps the key to its 32-bit place. RememberPrefix and ReadRememberedPrefix share a file with
 * one path on one line, and their checks have to agree on that format. What cannot be read comes
 * out as an empty result, while a choice that cannot be saved raises PrefixError.
 */
#include "admin/prefix_discovery.h"

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/host_io.h"
#include "platform/prefix.h"
#include "platform/registry/hive.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <unistd.h>

namespace kvt {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> environmentPath(const char* name) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset, so HOME="" gives no home folder.
    if (!value || !*value) {
        return std::nullopt;
    }
    return fs::path(value);
}

// The XDG base folders count only when absolute; a relative one is ignored, as the XDG base
// directory rules ask.
fs::path xdgFolder(const char* variable, const fs::path& home, const char* fallback) {
    if (auto value = environmentPath(variable); value && value->is_absolute()) {
        return *value;
    }
    // Without a home the result must stay empty: joining an empty path with ".config" would give a
    // relative path, looked up in the current folder. Callers test for empty before they build on
    // it.
    return home.empty() ? fs::path() : home / fallback;
}

// Includes '\r', so a game file with Windows line endings does not leave a carriage return at the
// end of its values.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A YAML scalar as it stands after "key:" on one line: quoted ('' stands for ' in single
// quotes, backslash escapes in double quotes) or plain (up to a " #" comment).
std::string scalarText(std::string_view value) {
    value = trimmed(value);
    std::string out;
    if (!value.empty() && (value.front() == '\'' || value.front() == '"')) {
        const char quote = value.front();
        for (size_t i = 1; i < value.size(); ++i) {
            const char c = value[i];
            if (c == quote) {
                // In 'it''s' the quote after "it" is followed by another, so one ' is added and
                // the second is stepped over. A quote without such a partner ends the scalar, and
                // whatever follows it on the line is dropped.
                if (quote == '\'' && i + 1 < value.size() && value[i + 1] == '\'') {
                    out += '\'';
                    ++i;
                    continue;
                }
                return out;
            }
            // Taking the next character here keeps an escaped quote from ending the scalar. \t
            // becomes a tab and any other character stands for itself. A backslash at the very end
            // has nothing to escape and is kept.
            if (quote == '"' && c == '\\' && i + 1 < value.size()) {
                const char next = value[++i];
                out += next == 't' ? '\t' : next;
                continue;
            }
            out += c;
        }
        return out; // no closing quote: taken as it stands
    }
    // The space before # is required: "/games/a#b" stays whole, while "/games/a # old" becomes
    // "/games/a".
    if (const size_t comment = value.find(" #"); comment != std::string_view::npos) {
        value = trimmed(value.substr(0, comment));
    }
    return std::string(value);
}

// The value of a "key:" line, or nothing for another line. With `topLevel`, only a line
// without indentation counts.
std::optional<std::string> yamlValue(std::string_view line, std::string_view key, bool topLevel) {
    std::string_view rest = line;
    if (!topLevel) {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
            rest.remove_prefix(1);
        }
    }
    // The order of the two tests matters: substr throws when its start lies past the end. A line
    // shorter than the key already fails the first comparison, so the second is not reached.
    if (rest.substr(0, key.size()) != key || rest.substr(key.size(), 1) != ":") {
        return std::nullopt;
    }
    rest.remove_prefix(key.size() + 1);
    if (!rest.empty() && !isBlank(rest.front())) {
        return std::nullopt; // "prefix:x" is no key of its own
    }
    return scalarText(rest);
}

// Gives two paths to the same folder one key, with links resolved. If that fails, the path is only
// tidied by its text, so links in it stay. FindPrefixes uses the key both to spot duplicates and
// as the path it returns.
std::string canonicalKey(const fs::path& folder) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(folder, ec);
    return (ec ? folder.lexically_normal() : canonical).string();
}

// The sub-folders of `folder`, by name; none when it is missing or unreadable.
std::vector<fs::path> subfolders(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    // An error when opening or advancing ends the loop and keeps what was found so far. The type
    // test has its own error code, so one unreadable entry is skipped without ending the listing.
    // A link to a folder counts as a folder.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_directory(typeError)) {
            found.push_back(it->path());
        }
    }
    // Directory iteration has no defined order; sorting gives the order by name that FindPrefixes
    // promises.
    std::sort(found.begin(), found.end());
    return found;
}

// `extension` includes the dot and is compared with case, so ".yml" does not match "GAME.YML".
std::vector<fs::path> filesEndingIn(const fs::path& folder, const std::string& extension) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->path().extension() == extension && it->is_regular_file(typeError)) {
            found.push_back(it->path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A place worth looking at, which may not exist or may not be a prefix. The path is still as its
// source named it; FindPrefixes replaces it with the canonical one.
struct Candidate {
    fs::path path;
    PrefixSource source;
    std::string label;
};

void addLutrisGames(std::vector<Candidate>& out, const fs::path& games, const fs::path& home) {
    for (const fs::path& file : filesEndingIn(games, ".yml")) {
        std::ifstream in(file);
        std::string line;
        std::string name;
        // Held back until the whole file is read, since the name line may come after the prefix
        // lines it labels.
        std::vector<fs::path> prefixes;
        while (std::getline(in, line)) {
            // The first top-level name that is not empty wins. An indented "name:" belongs to some
            // nested block and is passed over.
            if (auto value = yamlValue(line, "name", true); value && name.empty()) {
                name = *value;
            } else if (auto prefix = LutrisPrefixOfLine(line, home)) {
                prefixes.push_back(*prefix);
            }
        }
        for (const fs::path& prefix : prefixes) {
            // A file without a name is labelled by its file name: "quake-123.yml" gives
            // "quake-123".
            out.push_back(
                {prefix, PrefixSource::Lutris, name.empty() ? file.stem().string() : name});
        }
    }
}

// Joins little-endian byte pairs: 41 00 42 00 00 00 gives "AB" once the closing null is taken off.
// An odd last byte is ignored. Writing the limit as i + 1 also keeps empty data from wrapping
// below zero, as size() - 1 would.
std::u16string utf16Text(const std::vector<uint8_t>& data) {
    std::u16string text;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    }
    while (!text.empty() && text.back() == u'\0') {
        text.pop_back();
    }
    return text;
}

} // namespace

UserFolders UserFolders::fromEnvironment() {
    UserFolders folders;
    // Set before the two XDG folders, which fall back to places under it.
    folders.home = environmentPath("HOME").value_or(fs::path());
    folders.configHome = xdgFolder("XDG_CONFIG_HOME", folders.home, ".config");
    folders.dataHome = xdgFolder("XDG_DATA_HOME", folders.home, ".local/share");
    folders.winePrefix = environmentPath("WINEPREFIX");
    return folders;
}

std::string PrefixSourceName(PrefixSource source) {
    // A new PrefixSource needs a case here, or it falls through to the empty name.
    switch (source) {
    case PrefixSource::WinePrefixVariable:
        return "WINEPREFIX";
    case PrefixSource::WineDefault:
        return "Wine";
    case PrefixSource::Bottles:
        return "Bottles";
    case PrefixSource::PlayOnLinux:
        return "PlayOnLinux";
    case PrefixSource::Lutris:
        return "Lutris";
    case PrefixSource::Chosen:
        return "Chosen";
    }
    return {};
}

// The tests run from the outside in, and each message takes for granted that the earlier tests
// passed. FindPrefixes relies on the same answer, so a stricter test here also shortens the list
// of prefixes found.
std::optional<std::string> NotAPrefixReason(const fs::path& folder) {
    std::error_code ec;
    const auto status = fs::status(folder, ec);
    if (status.type() == fs::file_type::not_found) {
        return "The folder " + folder.string() + " does not exist.";
    }
    if (status.type() != fs::file_type::directory) {
        return folder.string() + " is not a folder.";
    }
    if (!WinePrefix::holdsRegistry(folder)) {
        return "The folder " + folder.string() +
               " is not a Wine prefix: it holds no system.reg. Create the prefix with Wine "
               "first (for example WINEPREFIX=" +
               folder.string() + " wineboot), or choose another folder.";
    }
    // Entering a folder and listing it are separate rights, so both are asked for, and then the
    // right to read system.reg itself.
    if (::access(folder.c_str(), R_OK | X_OK) != 0 ||
        (fs::exists(folder / "system.reg", ec) &&
         ::access((folder / "system.reg").c_str(), R_OK) != 0)) {
        return "The Wine prefix " + folder.string() + " cannot be read.";
    }
    return std::nullopt;
}

std::optional<fs::path> LutrisPrefixOfLine(std::string_view line, const fs::path& home) {
    const auto value = yamlValue(line, "prefix", false);
    // A bare ~ is YAML's way of writing null, not the home folder; only a value beginning with
    // "~/" is expanded below.
    if (!value || value->empty() || *value == "~" || *value == "null" || *value == "Null" ||
        *value == "NULL") {
        return std::nullopt;
    }
    fs::path path;
    if (value->rfind("~/", 0) == 0) {
        if (home.empty()) {
            return std::nullopt;
        }
        // With home /home/u, "~/Games/x" loses its first two characters and becomes
        // /home/u/Games/x. The slash has to go as well: joining with "/Games/x", an absolute path,
        // would discard the home folder.
        path = home / value->substr(2);
    } else {
        path = *value;
    }
    if (!path.is_absolute()) {
        return std::nullopt;
    }
    return path;
}

// The order in which candidates are added decides which source a prefix is shown under, since the
// first one to name a folder keeps it.
std::vector<FoundPrefix> FindPrefixes(const UserFolders& folders) {
    std::vector<Candidate> candidates;
    if (folders.winePrefix) {
        candidates.push_back({*folders.winePrefix, PrefixSource::WinePrefixVariable, {}});
    }
    if (!folders.home.empty()) {
        candidates.push_back({folders.home / ".wine", PrefixSource::WineDefault, {}});
    }
    std::vector<fs::path> bottleFolders;
    if (!folders.dataHome.empty()) {
        bottleFolders.push_back(folders.dataHome / "bottles" / "bottles");
    }
    // The Flatpak keeps its data under the home folder, so this place does not depend on
    // XDG_DATA_HOME.
    if (!folders.home.empty()) {
        bottleFolders.push_back(folders.home /
                                ".var/app/com.usebottles.bottles/data/bottles/bottles");
    }
    for (const fs::path& bottles : bottleFolders) {
        for (const fs::path& bottle : subfolders(bottles)) {
            candidates.push_back({bottle, PrefixSource::Bottles, bottle.filename().string()});
        }
    }
    if (!folders.home.empty()) {
        for (const fs::path& prefix : subfolders(folders.home / ".PlayOnLinux" / "wineprefix")) {
            candidates.push_back({prefix, PrefixSource::PlayOnLinux, prefix.filename().string()});
        }
    }
    // Lutris keeps its game files in the config folder, newer versions in the data folder.
    for (const fs::path& base : {folders.configHome, folders.dataHome}) {
        if (!base.empty()) {
            addLutrisGames(candidates, base / "lutris" / "games", folders.home);
        }
    }

    std::vector<FoundPrefix> found;
    std::set<std::string> seen;
    for (Candidate& candidate : candidates) {
        if (!IsWinePrefixFolder(candidate.path)) {
            continue;
        }
        const std::string key = canonicalKey(candidate.path);
        // If WINEPREFIX is /data/w and ~/.wine links there, both keys are /data/w. The second
        // insert fails, and the prefix stays listed once, as WINEPREFIX.
        if (seen.insert(key).second) {
            found.push_back({fs::path(key), candidate.source, std::move(candidate.label)});
        }
    }
    return found;
}

namespace {

// A registry file of the prefix as it is on disk, and the path of `key` in it as a 32-bit
// program sees it (HKLM's Software\X of a 64-bit prefix is Software\Wow6432Node\X). Nothing
// when the file cannot be read or Wine would refuse it.
struct LoadedKey {
    // Owns the tree that `key` points into, so the two travel together and the pointer must not be
    // used after the hive is gone.
    std::unique_ptr<Hive> hive;
    // Null when the file was parsed but has no such key, which callers tell apart from a file that
    // could not be read.
    Hive::Key* key = nullptr;
};
std::optional<LoadedKey> loadKey(const fs::path& prefix, bool machine, const std::string& key) {
    const fs::path file = prefix / (machine ? "system.reg" : "user.reg");
    std::string bytes;
    if (!hostio::readWholeFile(file, bytes)) {
        return std::nullopt;
    }
    // The arch line sits in the header; a file without one is a 64-bit prefix's.
    std::string arch = "win64";
    // The leading line break ties the match to the start of a line, and the 4096-byte limit keeps
    // the search in the header. The pattern is 7 characters long, so at + 7 is where the value
    // begins. This must happen before `bytes` is moved into the parser.
    const size_t at = bytes.substr(0, 4096).find("\n#arch=");
    if (at != std::string::npos && bytes.compare(at + 7, 5, "win32") == 0) {
        arch = "win32";
    }
    try {
        LoadedKey loaded{Hive::parse(std::move(bytes), file.string(), arch), nullptr};
        Hive::Path path;
        size_t start = 0;
        // Splits at backslashes: in "Software\Vorn" the first part ends at 8, the next starts at 9
        // and ends at 13, and start becomes 14, which stops the loop. Empty parts from leading,
        // doubled or trailing backslashes are left out.
        while (start <= key.size()) {
            const size_t end = std::min(key.find('\\', start), key.size());
            if (end > start) {
                path.push_back(cp1252ToUtf16(key.substr(start, end - start)));
            }
            start = end + 1;
        }
        // Software\Vorn becomes Software\Wow6432Node\Vorn, so callers pass the key without that
        // part. Other machine keys, user keys and 32-bit prefixes are looked up as given.
        if (machine && arch == "win64" && !path.empty() &&
            cp1252EqualsNoCase(utf16ToCp1252(path[0]), "Software")) {
            path.insert(path.begin() + 1, u"Wow6432Node");
        }
        loaded.key = loaded.hive->find(path);
        return loaded;
    } catch (const HiveError&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> ReadMachineText(const fs::path& prefix, const std::string& key,
                                           const std::string& name) {
    const auto loaded = loadKey(prefix, true, key);
    if (!loaded || !loaded->key) {
        return std::nullopt;
    }
    const regtext::Value* value = loaded->hive->value(loaded->key, cp1252ToUtf16(name));
    // Numbers and binary data count as missing. A REG_EXPAND_SZ text is returned with its
    // %variables% still in it.
    if (!value || (value->type != regtext::REG_SZ && value->type != regtext::REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    return utf16ToCp1252(utf16Text(value->data));
}

std::optional<size_t> CountSubkeysInFile(const fs::path& prefix, bool machine,
                                         const std::string& key) {
    const auto loaded = loadKey(prefix, machine, key);
    if (!loaded) {
        return std::nullopt;
    }
    return loaded->key ? loaded->hive->subkeyCount(loaded->key) : 0;
}

fs::path RememberedPrefixFile(const UserFolders& folders) {
    return folders.configHome.empty() ? fs::path() : folders.configHome / "kvtconfig" / "prefix";
}

std::optional<fs::path> ReadRememberedPrefix(const UserFolders& folders) {
    const fs::path file = RememberedPrefixFile(folders);
    if (file.empty()) {
        return std::nullopt;
    }
    // Binary mode and a plain getline strip only the line break, so blanks at the end of a folder
    // name survive the round trip.
    std::ifstream in(file, std::ios::binary);
    std::string line;
    // Covers a missing file as well as an empty one, since reading from a stream that did not open
    // fails too.
    if (!std::getline(in, line)) {
        return std::nullopt;
    }
    const fs::path path(line);
    if (line.empty() || !path.is_absolute()) {
        return std::nullopt;
    }
    // Whether the folder still is a prefix is not tested here; it may have been deleted since it
    // was remembered, so the caller has to ask NotAPrefixReason.
    return path;
}

// Expects an absolute path: a relative one would be written, but ReadRememberedPrefix returns
// nothing for it.
void RememberPrefix(const UserFolders& folders, const fs::path& prefix) {
    const fs::path file = RememberedPrefixFile(folders);
    if (file.empty()) {
        throw PrefixError("The chosen prefix cannot be remembered: neither XDG_CONFIG_HOME nor "
                          "HOME is set.");
    }
    // The file holds one line, so a path with a line break would come back cut off at that point.
    if (prefix.string().find('\n') != std::string::npos) {
        throw PrefixError("The prefix " + prefix.string() +
                          " cannot be remembered: its path holds a line break.");
    }
    std::error_code ec;
    // A folder that already exists is no error here, so this can run before each save.
    fs::create_directories(file.parent_path(), ec);
    if (ec) {
        throw PrefixError("Cannot create the folder " + file.parent_path().string() + ": " +
                          ec.message());
    }
    const std::string text = prefix.string() + "\n";
    const int error = hostio::replaceFile(
        file, [&](int fd) { return hostio::writeAll(fd, text.data(), text.size()); });
    // Zero means success; any other value is an errno number, which strerror puts into words.
    if (error) {
        throw PrefixError("Cannot write " + file.string() + ": " + std::strerror(error));
    }
}

} // namespace kvt
