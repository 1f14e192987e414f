/*
 * Turns Windows path names into host files of the prefix, and host paths back into Windows names.
 * parseWindowsPath works on the text alone, except that relative names start from the current
 * folder; resolveWindowsPath then redirects the system folder, finds the drive's host folder and
 * walks down the components, looking each one up without regard to case. hostToWindowsPath goes
 * the other way, over the targets that prefixDrives lists. The two directions meet in
 * currentWindowsDirectory: parseWindowsPath calls it, so its answer must begin with a drive and a
 * backslash, or parsing would call itself again without end. No state is kept here between calls.
 */
#include "platform/win_path.h"

#include "platform/codepage.h"
#include "platform/host_io.h"
#include "platform/prefix.h"

#include <algorithm>
#include <system_error>

namespace kvt {

namespace fs = std::filesystem;

namespace {

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

std::string stripTrailing(std::string s, std::string_view chars) {
    while (!s.empty() && chars.find(s.back()) != std::string_view::npos) {
        s.pop_back();
    }
    return s;
}

// Splits `rest` into components onto `out`, resolving "." and "..".
void appendComponents(std::vector<std::string>& out, std::string_view rest) {
    // `pos` ends at size + 1 after the last part, so an empty `rest` takes one round whose empty
    // part is dropped. Doubled and trailing separators vanish the same way.
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t end = rest.find('\\', pos);
        if (end == std::string_view::npos) {
            end = rest.size();
        }
        std::string part(rest.substr(pos, end - pos));
        pos = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // `out` may already hold the current folder, so ".." climbs out of it: "..\a" in
            // C:\x\y gives x, a. At the root it has no effect: "C:\..\a" is "C:\a".
            if (!out.empty()) {
                out.pop_back();
            }
            continue;
        }
        out.push_back(std::move(part));
    }
}

// The 32-bit program's view of the system folder on a 64-bit prefix.
void redirectSystemFolder(WindowsPath& p) {
    if (!currentPrefix().is64Bit() || !cp1252EqualsNoCase(p.root, "C:\\") ||
        p.components.size() < 2 || !cp1252EqualsNoCase(p.components[0], "windows")) {
        return;
    }
    // Sysnative is the 32-bit program's way to the real system32, so it must return before the
    // redirection below could send it to syswow64.
    if (cp1252EqualsNoCase(p.components[1], "sysnative")) {
        p.components[1] = "system32";
        return;
    }
    if (!cp1252EqualsNoCase(p.components[1], "system32")) {
        return;
    }
    if (p.components.size() >= 3) {
        static constexpr std::string_view kExempt[] = {"catroot", "catroot2", "driverstore",
                                                       "logfiles", "spool"};
        const std::string& sub = p.components[2];
        for (auto name : kExempt) {
            if (cp1252EqualsNoCase(sub, name)) {
                return;
            }
        }
        // Only drivers\etc stays in system32; drivers itself and its other contents are
        // redirected.
        if (cp1252EqualsNoCase(sub, "drivers") && p.components.size() >= 4 &&
            cp1252EqualsNoCase(p.components[3], "etc")) {
            return;
        }
    }
    p.components[1] = "syswow64";
}

// Finds `name` in `dir`: the exact name, else the first entry equal without regard to case.
bool findEntry(const fs::path& dir, const std::string& name, fs::path& found) {
    const std::string hostName = cp1252ToUtf8(name);
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as an
    // existing entry. This lookup also spares reading the whole folder when the case given is
    // right.
    if (fs::symlink_status(dir / hostName, ec).type() != fs::file_type::not_found && !ec) {
        found = dir / hostName;
        return true;
    }
    const std::string wanted = cp1252ToUpper(name);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        // An entry that cp1252 cannot hold is passed over even if its converted name equals the
        // wanted one, because the conversion cannot stand for its real name.
        if (cp1252ToUpper(utf8ToCp1252(entry)) == wanted && utf8FitsCp1252(entry)) {
            found = it->path();
            return true;
        }
    }
    return false;
}

// Returns the host folder of a root as parseWindowsPath writes it. `mapped` tells whether that
// folder exists; when it does not, the returned path only shows where it would be.
fs::path driveHostRoot(const std::string& root, bool& mapped) {
    const fs::path devices = currentPrefix().dosDevices();
    fs::path base;
    if (root.size() == 3 && root[1] == ':') {
        // Setting bit 0x20 makes the letter lower case, as the entries of dosdevices are looked up
        // here: 'C' (0x43) becomes 'c' (0x63).
        base = devices / std::string{static_cast<char>(root[0] | 0x20), ':'};
    } else {
        // "\\server\share\" -> dosdevices/unc/server/share
        std::vector<std::string> parts;
        appendComponents(parts, std::string_view(root).substr(2));
        base = devices / "unc";
        for (const auto& part : parts) {
            fs::path found;
            base = findEntry(base, part, found) ? found : base / cp1252ToUtf8(part);
        }
    }
    std::error_code ec;
    mapped = fs::is_directory(base, ec);
    if (mapped) {
        // The drive's real folder, so that host paths read plainly (drive_c/..., not c:/...).
        fs::path target = fs::canonical(base, ec);
        if (!ec) {
            return target;
        }
    }
    return base;
}

} // namespace

std::string WindowsPath::str() const {
    std::string out = root;
    for (size_t i = 0; i < components.size(); ++i) {
        // The root already ends in a backslash, so the first component gets none before it.
        if (i) {
            out += '\\';
        }
        out += components[i];
    }
    return out;
}

WindowsPath parseWindowsPath(std::string_view input) {
    std::string path(input);
    std::replace(path.begin(), path.end(), '/', '\\');
    WindowsPath result;
    // Must be noted from the text itself, since appendComponents drops the empty part after a
    // final separator.
    result.trailingSeparator = !path.empty() && path.back() == '\\';
    std::string_view rest;
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
        // \\server\share\rest
        const size_t serverEnd = path.find('\\', 2);
        // The share belongs to the root, so ".." cannot climb above it: "\\srv\pub\..\a" has the
        // root "\\srv\pub\" and the component a.
        const size_t shareEnd =
            serverEnd == std::string::npos ? std::string::npos : path.find('\\', serverEnd + 1);
        result.root = path.substr(0, shareEnd == std::string::npos ? path.size() : shareEnd);
        result.root += '\\';
        rest = shareEnd == std::string::npos ? std::string_view{}
                                             : std::string_view(path).substr(shareEnd + 1);
        appendComponents(result.components, rest);
    } else if (path.size() >= 2 && isLetter(path[0]) && path[1] == ':') {
        result.root = std::string{upperAscii(path[0]), ':', '\\'};
        if (path.size() == 2 || path[2] != '\\') {
            // "C:name" is relative to the drive's current folder: ours when it is that drive.
            const WindowsPath cwd = parseWindowsPath(currentWindowsDirectory());
            // On any other drive the name counts from that drive's root: with the current folder
            // C:\x, "C:a" is C:\x\a but "D:a" is D:\a.
            if (cwd.root == result.root) {
                result.components = cwd.components;
            }
            appendComponents(result.components, std::string_view(path).substr(2));
        } else {
            appendComponents(result.components, std::string_view(path).substr(3));
        }
    } else {
        const WindowsPath cwd = parseWindowsPath(currentWindowsDirectory());
        result.root = cwd.root;
        // A path with one leading backslash takes only the drive from the current folder: "\a" in
        // C:\x\y is C:\a.
        if (path.empty() || path[0] != '\\') {
            result.components = cwd.components;
        }
        appendComponents(result.components, path);
    }
    if (!result.components.empty() &&
        result.components.back().find_first_of("*?") == std::string::npos) {
        // Win32 drops trailing dots and blanks of the last component ("a. ." is "a").
        result.components.back() = stripTrailing(result.components.back(), ". ");
        if (result.components.back().empty()) {
            // "dir\..." names the folder itself, as "dir\" does.
            result.components.pop_back();
            result.trailingSeparator = true;
        }
    }
    return result;
}

std::string fullPathName(std::string_view path) {
    const WindowsPath p = parseWindowsPath(path);
    std::string out = p.str();
    // For a bare root str() already ends in a backslash, and a second one would be wrong.
    if (p.trailingSeparator && !p.components.empty()) {
        out += '\\';
    }
    return out;
}

HostLocation resolveWindowsPath(std::string_view path) {
    WindowsPath p = parseWindowsPath(path);
    redirectSystemFolder(p);
    HostLocation loc;
    loc.trailingSeparator = p.trailingSeparator;
    loc.isRoot = p.components.empty();
    fs::path current = driveHostRoot(p.root, loc.driveMapped);
    if (!loc.driveMapped) {
        loc.path = current;
        return loc;
    }
    // Holds while `current` is a real folder. Once a component is missing or is a file, nothing
    // below it is looked up, and the remaining names are appended in the case given.
    bool dirExists = true;
    for (size_t i = 0; i < p.components.size(); ++i) {
        const bool last = i + 1 == p.components.size();
        // Wine finds an intermediate folder named with trailing dots ("find.\a.txt").
        const std::string name = last ? p.components[i] : stripTrailing(p.components[i], ".");
        fs::path found;
        if (dirExists && findEntry(current, name, found)) {
            current = found;
            if (!last) {
                std::error_code ec;
                dirExists = fs::is_directory(current, ec);
            }
        } else {
            current /= cp1252ToUtf8(name);
            if (!last) {
                dirExists = false;
            } else {
                loc.parentExists = dirExists;
                loc.path = current;
                return loc;
            }
        }
    }
    // Reached when every component was found, and also for a bare root, where the loop does not
    // run.
    loc.parentExists = dirExists;
    loc.exists = true;
    loc.path = current;
    return loc;
}

std::vector<std::pair<char, fs::path>> prefixDrives() {
    std::vector<std::pair<char, fs::path>> drives;
    std::error_code ec;
    for (fs::directory_iterator it(currentPrefix().dosDevices(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Takes only entries such as "c:"; others in the folder, such as "unc", are no drive
        // letters.
        if (name.size() != 2 || name[1] != ':' || !isLetter(name[0])) {
            continue;
        }
        std::error_code canonicalError;
        fs::path target = fs::canonical(it->path(), canonicalError);
        // A drive whose link leads nowhere is left out, as no host path can lie on it.
        if (!canonicalError) {
            drives.emplace_back(upperAscii(name[0]), target);
        }
    }
    std::sort(drives.begin(), drives.end());
    return drives;
}

std::string hostToWindowsPath(const fs::path& hostPath) {
    std::error_code ec;
    // Links are resolved as in the drive targets of prefixDrives, so that the two can be compared
    // as text. weakly_canonical also accepts a path whose last parts do not exist yet.
    fs::path target = fs::weakly_canonical(fs::absolute(hostPath, ec), ec);
    if (ec) {
        return {};
    }
    const std::string text = target.string();
    char bestDrive = 0;
    size_t bestLength = 0;
    bool found = false;
    for (const auto& [letter, root] : prefixDrives()) {
        std::string r = root.string();
        // The match must end at a separator, so the target /home/a does not claim /home/ab. The
        // target "/" ends in its own separator and needs the exception.
        const bool isPrefix = text.compare(0, r.size(), r) == 0 &&
                              (text.size() == r.size() || r == "/" || text[r.size()] == '/');
        // Drives come sorted by letter, and only a longer target replaces the best one, so of two
        // drives with the same target the lower letter wins.
        if (isPrefix && (!found || r.size() > bestLength)) {
            found = true;
            bestDrive = letter;
            bestLength = r.size();
        }
    }
    if (!found) {
        return {};
    }
    std::string rest = text.substr(bestLength);
    std::replace(rest.begin(), rest.end(), '/', '\\');
    // A target such as /home/u leaves "\x" of /home/u/x, while "/" leaves no leading separator;
    // both must follow the "C:\" made below without doubling it.
    while (!rest.empty() && rest.front() == '\\') {
        rest.erase(rest.begin());
    }
    return std::string{bestDrive, ':', '\\'} + utf8ToCp1252(rest);
}

std::string currentWindowsDirectory() {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    std::string windows = ec ? std::string{} : hostToWindowsPath(cwd);
    if (windows.empty()) {
        return "C:\\";
    }
    return windows;
}

std::optional<std::string> readWindowsFile(std::string_view path) {
    const HostLocation found = resolveWindowsPath(path);
    std::string bytes;
    if (!found.exists || !hostio::readWholeFile(found.path, bytes)) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace kvt
