/*
 * Searches, trims and rewrites byte strings, and checks or creates folders through the Windows
 * file calls. The searches return 1-based positions with 0 for a miss, so ReplaceAll takes one off
 * before it indexes. The pair functions rest on Trim, and CreatePath on NormalizeDir, drivePart
 * and DirExists.
 */
#include "tools/kvt_tools.h"

#include "platform/file_api.h"

#include <cstring>

namespace kvt {

size_t CharPosFrom(std::string_view text, char ch, size_t start) {
    // A start of 0 finds nothing here, while PosFrom takes it as 1; without the test, start - 1
    // would wrap round.
    if (text.empty() || start == 0 || start > text.size()) {
        return 0;
    }
    const void* hit = std::memchr(text.data() + start - 1, ch, text.size() - start + 1);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) + 1 : 0;
}

size_t PosFrom(std::string_view text, std::string_view pattern, size_t start) {
    if (pattern.empty() || text.empty() || start > text.size()) {
        return 0;
    }
    const size_t from = start == 0 ? 0 : start - 1;
    const size_t hit = text.find(pattern, from);
    return hit == std::string_view::npos ? 0 : hit + 1;
}

size_t PosFrom(PatternFirstTag, std::string_view pattern, std::string_view text, size_t start) {
    return PosFrom(text, pattern, start);
}

std::string ReplaceAll(std::string_view text, std::string_view oldPattern,
                       std::string_view newPattern) {
    if (oldPattern == newPattern || oldPattern.empty()) {
        return std::string(text);
    }
    if (oldPattern.size() == newPattern.size()) {
        std::string copy(text);
        if (oldPattern.size() == 1) {
            for (size_t pos = CharPosFrom(copy, oldPattern[0], 1); pos != 0;
                 pos = CharPosFrom(copy, oldPattern[0], pos + 1)) {
                copy[pos - 1] = newPattern[0];
            }
        } else {
            // The search goes on behind the replaced bytes: "aaa" with "aa" to "ba" gives "baa",
            // where a step of one would match the "aa" at 2 again.
            for (size_t pos = PosFrom(copy, oldPattern, 1); pos != 0;
                 pos = PosFrom(copy, oldPattern, pos + oldPattern.size())) {
                std::memcpy(copy.data() + pos - 1, newPattern.data(), newPattern.size());
            }
        }
        return copy;
    }
    std::string result;
    result.reserve(text.size());
    size_t pos = 1;
    // In "a--b" with "--" to "+", the hit at 2 copies "a", adds "+" and moves pos to 4; the next
    // search misses and "b" is copied as the rest.
    while (pos <= text.size()) {
        const size_t hit = PosFrom(text, oldPattern, pos);
        if (hit == 0) {
            break;
        }
        result.append(text.substr(pos - 1, hit - pos));
        result.append(newPattern);
        pos = hit + oldPattern.size();
    }
    if (pos <= text.size()) {
        result.append(text.substr(pos - 1));
    }
    return result;
}

std::string Trim(std::string_view text) {
    size_t first = 0;
    size_t last = text.size();
    // The cast keeps bytes from 128 up positive; as signed chars they would count as blank. A text
    // of blanks alone ends with first equal to last and gives an empty string.
    while (first < last && static_cast<unsigned char>(text[first]) <= 32) {
        ++first;
    }
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32) {
        --last;
    }
    return std::string(text.substr(first, last - first));
}

std::string ExtractPairName(std::string_view line) {
    const size_t eq = line.find('=');
    return Trim(eq == std::string_view::npos ? line : line.substr(0, eq));
}

std::string ExtractPairValue(std::string_view line) {
    const size_t eq = line.find('=');
    // Only the first '=' splits: "a = b=c" gives "b=c". A line without one has an empty value and
    // is all name.
    return eq == std::string_view::npos ? std::string{} : Trim(line.substr(eq + 1));
}

std::string GetSystemDir() {
    char buffer[255] = {};
    GetSystemDirectoryA(buffer, sizeof buffer);
    // The buffer starts zeroed, so if the call writes nothing the result is empty.
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

std::string NormalizeDir(std::string_view path) {
    if (path.empty()) {
        return {};
    }
    std::string result;
    result.reserve(path.size() + 1);
    // A run of backslashes shrinks to one, except a leading run (a UNC name) to two.
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '\\' && result.size() >= 2 && result.back() == '\\') {
            continue;
        }
        result += path[i];
    }
    if (result.back() != '\\') {
        result += '\\';
    }
    return result;
}

namespace {

// The drive part of a normalised path: "C:", "\\server\share", "\\server", "\\" or "".
std::string drivePart(const std::string& path) {
    if (path.size() >= 2 && path[1] == ':') {
        return path.substr(0, 2);
    }
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
        const size_t serverEnd = path.find('\\', 2);
        if (serverEnd == std::string::npos) {
            return path;
        }
        const size_t shareEnd = path.find('\\', serverEnd + 1);
        if (shareEnd == std::string::npos || shareEnd == serverEnd + 1) {
            return path.substr(0, serverEnd);
        }
        return path.substr(0, shareEnd);
    }
    return {};
}

} // namespace

// For C:\a\b the drive part C: and its backslash go to built first, then C:\a and C:\a\b are
// tested or made in turn. The drive or share itself is never created, and an empty path gives
// true.
bool CreatePath(std::string_view path) {
    std::string rest = NormalizeDir(path);
    std::string built = drivePart(rest);
    rest.erase(0, built.size());
    if (!rest.empty() && rest[0] == '\\') {
        built += '\\';
        rest.erase(0, 1);
    }
    bool result = true;
    while (result && !rest.empty()) {
        // NormalizeDir left a backslash at the end of rest, so find cannot miss, n is at least 1
        // and the loop ends.
        const size_t n = rest.find('\\') + 1;
        built.append(rest, 0, n);
        rest.erase(0, n);
        const std::string folder = built.substr(0, built.size() - 1);
        result = DirExists(folder) || CreateDirectoryA(folder);
    }
    return result;
}

std::string ExtractFileName(const std::string& path) {
    const size_t at = path.find_last_of("\\:");
    return at == std::string::npos ? path : path.substr(at + 1);
}

bool DirExists(std::string_view path) {
    WIN32_FIND_DATAA data;
    const FindHandle handle = FindFirstFileA(path, data);
    if (handle != INVALID_HANDLE_VALUE) {
        FindClose(handle);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            return true;
        }
    }
    // This lets a drive root count as a folder. The values below DRIVE_REMOVABLE mean an unknown
    // drive or no root.
    return GetDriveTypeA(path) >= DRIVE_REMOVABLE;
}

} // namespace kvt
