/*
 * Carries out Windows file calls on the host's file system. A name goes through resolveWindowsPath
 * to a HostLocation, the refusals Windows would make are checked next, and then the host is
 * called. Failures pass through fail or failErrno, which set a thread-local code and reason for
 * GetLastError and LastErrorText; several calls leave both as they were on success, so they should
 * be read right after a failure. A search gathers its whole result in a FindState, which
 * FindFirstFileA hands to the caller and FindClose deletes.
 */
#include "platform/file_api.h"

#include "platform/codepage.h"
#include "platform/host_io.h"
#include "platform/prefix.h"
#include "platform/win_path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace kvt {

namespace fs = std::filesystem;

namespace {

// Kept per thread, as on Windows, so a failure in one thread does not replace the error another is
// about to read.
thread_local DWORD gLastError = ERROR_SUCCESS;
// The host's own reason for the last failure, when the host refused; empty when the failure
// was decided here by Windows rules.
thread_local std::string gLastReason;

// Returns false so that callers can write "return fail(...)". Clearing the reason keeps the text
// of an earlier host failure from being shown with this code.
bool fail(DWORD error) {
    gLastError = error;
    gLastReason.clear();
    return false;
}

// A refusal that Windows makes with `error`, for a reason the user should read instead of
// the code's general text.
bool fail(DWORD error, const char* reason) {
    // Must come before the reason is stored, because it empties it.
    fail(error);
    gLastReason = reason;
    return false;
}

constexpr const char* kReadOnlyFile = "The file is read-only";

// Windows tells a missing file from a missing folder: C:\dir\x is "file not found" when dir
// exists, and "path not found" when dir is missing or the drive is not mapped.
DWORD notFoundError(const HostLocation& loc) {
    return loc.driveMapped && loc.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

DWORD errnoToError(int err);

// A failure of the host: its code as Windows gives it, and the host's own text.
bool failErrno(int err) {
    fail(errnoToError(err));
    gLastReason = std::strerror(err);
    return false;
}

DWORD errnoToError(int err) {
    switch (err) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EEXIST:
    case ENOTEMPTY:
        return ERROR_ALREADY_EXISTS;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EIO:
        return ERROR_WRITE_FAULT;
    // Anything not listed, such as EPERM or EROFS, counts as a refusal. After failErrno the user
    // still reads the host's exact text.
    default:
        return ERROR_ACCESS_DENIED;
    }
}

// Wine keeps the DOS attributes that mode bits cannot hold in this extended attribute.
constexpr const char* kDosAttrib = "user.DOSATTRIB";
// The bits taken from the extended attribute for a file. Its read-only flag comes from the mode
// bits instead, and the archive flag is reported for every file.
constexpr DWORD kXattrBits = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

DWORD readDosAttrib(const fs::path& path) {
    char buf[64] = {};
    // One byte is held back and the buffer starts zeroed, so strtoul finds a terminated text.
    const ssize_t n = ::getxattr(path.c_str(), kDosAttrib, buf, sizeof buf - 1);
    // A missing attribute, a file system without them and a value longer than 63 bytes all read as
    // no extra flags.
    if (n <= 0) {
        return 0;
    }
    // Base 0 lets the prefix choose, so the "0x..." that writeDosAttrib stores is read as
    // hexadecimal.
    return static_cast<DWORD>(std::strtoul(buf, nullptr, 0));
}

bool writeDosAttrib(const fs::path& path, DWORD bits) {
    // No flags are stored as no attribute. One that is already absent, or that the file system
    // cannot hold, counts as removed.
    if (bits == 0) {
        return ::removexattr(path.c_str(), kDosAttrib) == 0 || errno == ENODATA || errno == ENOTSUP;
    }
    char buf[16];
    const int len = std::snprintf(buf, sizeof buf, "0x%x", bits);
    return ::setxattr(path.c_str(), kDosAttrib, buf, static_cast<size_t>(len), 0) == 0;
}

DWORD attributesOf(const fs::path& path, const struct stat& st) {
    const DWORD extra = readDosAttrib(path);
    if (S_ISDIR(st.st_mode)) {
        // A folder's read-only flag lives with the others: on Windows it does not stop
        // files being created inside, so it must not touch the mode bits.
        return FILE_ATTRIBUTE_DIRECTORY | (extra & (kXattrBits | FILE_ATTRIBUTE_READONLY));
    }
    DWORD attrs = FILE_ATTRIBUTE_ARCHIVE | (extra & kXattrBits);
    // Only the owner's write bit decides: 0444 is read-only and 0644 is not, whichever user runs
    // the program.
    if (!(st.st_mode & S_IWUSR)) {
        attrs |= FILE_ATTRIBUTE_READONLY;
    }
    return attrs;
}

// Tests the mode instead of asking the host for access, because root may write to a file without
// the bit. Folders never count, as their flag does not live in the mode.
bool isReadOnlyFile(const struct stat& st) {
    return !S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR);
}

mode_t currentUmask() {
    // umask tells the old mask only while setting a new one, so the second call puts the old one
    // back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// --- FindFirstFileA --------------------------------------------------------------------

// DOS wildcard matching as FindFirstFile does it: '*' before a '.' stops at the name's last
// dot, '?' may match nothing at a dot or at the end, a '.' may match the end of the name.
bool dosMatch(std::string_view p, std::string_view n) {
    // Each call settles the first pattern character and recurses on the rest. A pattern that is
    // used up matches only a name that is used up too.
    if (p.empty()) {
        return n.empty();
    }
    const char c = p[0];
    if (c == '*') {
        // For "*.txt" and "a.b.txt" the last dot is at 3, and at i = 3 the rest matches. A name
        // without a dot is tried to its very end, which is how "*." matches "README".
        if (p.size() >= 2 && p[1] == '.') {
            const size_t lastDot = n.rfind('.');
            const size_t limit = lastDot == std::string_view::npos ? n.size() : lastDot;
            for (size_t i = 0; i <= limit; ++i) {
                if (dosMatch(p.substr(1), n.substr(i))) {
                    return true;
                }
            }
            return false;
        }
        // A star not followed by a dot may take any number of characters, from none to the whole
        // name.
        for (size_t i = 0; i <= n.size(); ++i) {
            if (dosMatch(p.substr(1), n.substr(i))) {
                return true;
            }
        }
        return false;
    }
    if (c == '?') {
        if (n.empty() || n[0] == '.') {
            if (dosMatch(p.substr(1), n)) {
                return true;
            }
        }
        return !n.empty() && dosMatch(p.substr(1), n.substr(1));
    }
    if (c == '.' && n.empty()) {
        // The name ended where the pattern wants a dot. That is a match if only dots and stars are
        // left, so "README.*" finds "README".
        return p.find_first_not_of("*.") == std::string_view::npos;
    }
    if (n.empty()) {
        return false;
    }
    return cp1252ToUpper(static_cast<unsigned char>(c)) ==
               cp1252ToUpper(static_cast<unsigned char>(n[0])) &&
           dosMatch(p.substr(1), n.substr(1));
}

bool hasWildcard(std::string_view s) {
    return s.find_first_of("*?") != std::string_view::npos;
}

WIN32_FIND_DATAA entryFor(const std::string& name, const fs::path& path) {
    WIN32_FIND_DATAA d;
    d.cFileName = name;
    struct stat st {};
    // stat follows symbolic links, so a link is listed with the attributes and size of its target.
    // If stat fails, the entry still carries its name.
    if (::stat(path.c_str(), &st) == 0) {
        d.dwFileAttributes = attributesOf(path, st);
        d.nFileSize = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    }
    return d;
}

} // namespace

// A finished listing and the index of the entry to hand out next. Files that come or go after the
// search began do not change it.
struct FindState {
    std::vector<WIN32_FIND_DATAA> entries;
    size_t next = 0;
};

DWORD GetLastError() {
    return gLastError;
}
void SetLastError(DWORD error) {
    // Goes through fail so that the old reason is dropped together with the old code.
    fail(error);
}

std::string SysErrorMessage(DWORD error) {
    switch (error) {
    case ERROR_SUCCESS:
        return "The operation completed successfully";
    case ERROR_FILE_NOT_FOUND:
        return "The system cannot find the file specified";
    case ERROR_PATH_NOT_FOUND:
        return "The system cannot find the path specified";
    case ERROR_ACCESS_DENIED:
        return "Access is denied";
    case 6:
        return "The handle is invalid";
    case 17:
        return "The system cannot move the file to a different disk drive";
    case ERROR_NO_MORE_FILES:
        return "There are no more files";
    case ERROR_WRITE_FAULT:
        return "The system cannot write to the specified device";
    case ERROR_SHARING_VIOLATION:
        return "The process cannot access the file because it is being used by another process";
    case ERROR_FILE_EXISTS:
        return "The file exists";
    case ERROR_DISK_FULL:
        return "There is not enough space on the disk";
    case ERROR_INSUFFICIENT_BUFFER:
        return "The data area passed to a system call is too small";
    case ERROR_ALREADY_EXISTS:
        return "Cannot create a file when that file already exists";
    default:
        return "System error " + std::to_string(error);
    }
}

std::string LastErrorText() {
    // A stored reason is more exact than the code's general text, so it wins.
    return gLastReason.empty() ? SysErrorMessage(gLastError) : gLastReason;
}

FindHandle FindFirstFileA(std::string_view fileName, WIN32_FIND_DATAA& data) {
    WindowsPath parsed = parseWindowsPath(fileName);
    if (parsed.components.empty() || parsed.trailingSeparator) {
        // A root or a name ending in '\' asks for an empty name: nothing matches it.
        const HostLocation folder = resolveWindowsPath(fileName);
        fail(folder.exists ? ERROR_FILE_NOT_FOUND : notFoundError(folder));
        return INVALID_HANDLE_VALUE;
    }
    auto state = std::make_unique<FindState>();
    const std::string pattern = parsed.components.back();
    if (!hasWildcard(pattern)) {
        const HostLocation loc = resolveWindowsPath(parsed.str());
        if (!loc.exists) {
            fail(notFoundError(loc));
            return INVALID_HANDLE_VALUE;
        }
        // The name is taken from the file that was found, not from the request, so the caller sees
        // the spelling on disk.
        state->entries.push_back(entryFor(utf8ToCp1252(loc.path.filename().string()), loc.path));
    } else {
        // Without the pattern, the remaining components name the folder to list.
        parsed.components.pop_back();
        const bool atRoot = parsed.components.empty();
        const HostLocation folder = resolveWindowsPath(parsed.str() + (atRoot ? "" : "\\"));
        std::error_code ec;
        if (!folder.exists || !fs::is_directory(folder.path, ec)) {
            fail(ERROR_PATH_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        // Both patterns take every name, with or without a dot, so the matcher is skipped.
        const bool all = pattern == "*" || pattern == "*.*";
        // A drive's root has no "." and ".." entries on Windows. Elsewhere they come first, ahead
        // of the sorted names; directory_iterator leaves them out itself, so they cannot appear
        // twice.
        if (!atRoot) {
            for (const char* dot : {".", ".."}) {
                if (all || dosMatch(pattern, dot)) {
                    state->entries.push_back(entryFor(dot, folder.path / dot));
                }
            }
        }
        std::vector<WIN32_FIND_DATAA> found;
        for (fs::directory_iterator it(folder.path, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = utf8ToCp1252(it->path().filename().string());
            if (all || dosMatch(pattern, name)) {
                found.push_back(entryFor(name, it->path()));
            }
        }
        // The host lists names in no fixed order. Comparing upper-cased names makes the order
        // independent of it and of letter case.
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            return cp1252ToUpper(a.cFileName) < cp1252ToUpper(b.cFileName);
        });
        state->entries.insert(state->entries.end(), found.begin(), found.end());
        if (state->entries.empty()) {
            fail(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
    }
    // Neither branch gets here with an empty list, so entry 0 exists.
    data = state->entries[0];
    state->next = 1;
    SetLastError(ERROR_SUCCESS);
    // The caller owns the state from here on and must give it to FindClose.
    return state.release();
}

bool FindNextFileA(FindHandle handle, WIN32_FIND_DATAA& data) {
    if (!handle) {
        return fail(6); // ERROR_INVALID_HANDLE
    }
    // Entry 0 went out with FindFirstFileA, so for three entries two calls succeed and the third
    // reports that there are no more.
    if (handle->next >= handle->entries.size()) {
        return fail(ERROR_NO_MORE_FILES);
    }
    data = handle->entries[handle->next++];
    return true;
}

bool FindClose(FindHandle handle) {
    if (!handle) {
        return fail(6);
    }
    delete handle;
    return true;
}

unsigned GetDriveTypeA(const char* rootPathName) {
    // Null means the drive of the current directory, while an empty text means no root. The test
    // comes first because a string_view must not be built from null.
    if (!rootPathName) {
        return GetDriveTypeA(parseWindowsPath(currentWindowsDirectory()).root);
    }
    return GetDriveTypeA(std::string_view(rootPathName));
}

unsigned GetDriveTypeA(std::string_view rootPathName) {
    if (rootPathName.empty()) {
        return DRIVE_NO_ROOT_DIR;
    }
    // The drive's type where the path names an existing folder on it; a missing folder or a
    // file is no root.
    const HostLocation loc = resolveWindowsPath(rootPathName);
    std::error_code ec;
    if (!loc.driveMapped || !loc.exists || !fs::is_directory(loc.path, ec)) {
        return DRIVE_NO_ROOT_DIR;
    }
    const WindowsPath parsed = parseWindowsPath(rootPathName);
    // A drive root such as "C:\" has three characters; a longer root is taken for a network share.
    return parsed.root.size() > 3 ? DRIVE_REMOTE : DRIVE_FIXED;
}

namespace {
unsigned copyOut(const std::string& text, char* buffer, unsigned size) {
    // Success returns the length without the terminator; a null or short buffer is left alone, and
    // the size needed with the terminator is returned. "C:\windows" has 10 characters: size 11 is
    // filled and gives 10, size 10 gives 11.
    if (!buffer || size <= text.size()) {
        return static_cast<unsigned>(text.size() + 1);
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<unsigned>(text.size());
}
} // namespace

unsigned GetSystemDirectoryA(char* buffer, unsigned size) {
    return copyOut("C:\\windows\\system32", buffer, size);
}

unsigned GetWindowsDirectoryA(char* buffer, unsigned size) {
    return copyOut("C:\\windows", buffer, size);
}

namespace {

// The bytes, time stamps and permissions of `from` (whose stat is `st`) put at `to` through the
// one replacement path. 0, or errno.
int copyInto(const fs::path& from, const fs::path& to, const struct stat& st) {
    // Opened before the replacement starts, so a source that cannot be read is reported while the
    // target is still untouched.
    hostio::Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) {
        return errno;
    }
    return hostio::replaceFile(to,
                               [&](int out) {
                                   if (!hostio::copyBytes(in.get(), out)) {
                                       return false;
                                   }
                                   // Set after the bytes are written, since writing changes the
                                   // modification time. A failure to set the times does not fail
                                   // the copy.
                                   const struct timespec times[2] = {st.st_atim, st.st_mtim};
                                   ::futimens(out, times);
                                   return true;
                               },
                               {st.st_mode & 0777, false});
}

} // namespace

bool CreateDirectoryA(std::string_view pathName) {
    const HostLocation loc = resolveWindowsPath(pathName);
    if (!loc.driveMapped) {
        return fail(ERROR_PATH_NOT_FOUND);
    }
    // A root always counts as existing, and this is settled before the parent is looked at.
    if (loc.isRoot || loc.exists) {
        return fail(ERROR_ALREADY_EXISTS);
    }
    if (!loc.parentExists) {
        return fail(ERROR_PATH_NOT_FOUND);
    }
    // The parent is held open and passed on with the bare name. If it cannot be opened, errno
    // takes the place of the result.
    hostio::Fd parent(::open(loc.path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int err =
        parent ? hostio::makeFolderAt(parent.get(), loc.path.filename().string()) : errno;
    if (err) {
        // ENOENT here means the parent has gone since the lookup. That is a path error, not the
        // "file not found" that errnoToError would give.
        return err == ENOENT ? fail(ERROR_PATH_NOT_FOUND) : failErrno(err);
    }
    return true;
}

bool CopyFileA(std::string_view existingFileName, std::string_view newFileName, bool failIfExists) {
    const HostLocation src = resolveWindowsPath(existingFileName);
    struct stat srcStat {};
    if (!src.exists || ::stat(src.path.c_str(), &srcStat) != 0) {
        return fail(notFoundError(src));
    }
    if (S_ISDIR(srcStat.st_mode)) {
        return fail(ERROR_ACCESS_DENIED);
    }
    const HostLocation dst = resolveWindowsPath(newFileName);
    if (!dst.driveMapped || !dst.parentExists) {
        return fail(ERROR_PATH_NOT_FOUND);
    }
    if (dst.exists) {
        struct stat dstStat {};
        // A folder as target is refused with "access denied" whether or not failIfExists is set.
        if (::stat(dst.path.c_str(), &dstStat) != 0 || S_ISDIR(dstStat.st_mode)) {
            return fail(ERROR_ACCESS_DENIED);
        }
        if (failIfExists) {
            return fail(ERROR_FILE_EXISTS);
        }
        // Equal device and inode mean one file under two names, by letter case or by a hard link,
        // and a file is not copied onto itself.
        if (dstStat.st_dev == srcStat.st_dev && dstStat.st_ino == srcStat.st_ino) {
            return fail(ERROR_SHARING_VIOLATION);
        }
        // Wine running as root overwrites a read-only target; Windows refuses, and so do we.
        if (isReadOnlyFile(dstStat)) {
            return fail(ERROR_ACCESS_DENIED, kReadOnlyFile);
        }
    }
    if (const int err = copyInto(src.path, dst.path, srcStat)) {
        return failErrno(err);
    }
    SetLastError(ERROR_SUCCESS);
    return true;
}

namespace {

// Moves a file to another file system: copy, then remove the source.
bool moveAcrossDevices(const fs::path& from, const fs::path& to, const struct stat& st) {
    // Only files are copied to another file system; a folder is refused, as MoveFile does between
    // volumes.
    if (S_ISDIR(st.st_mode)) {
        return fail(17); // ERROR_NOT_SAME_DEVICE
    }
    // The source is removed only after the copy has succeeded, so a failure here leaves it in
    // place.
    if (const int err = copyInto(from, to, st)) {
        return failErrno(err);
    }
    ::unlink(from.c_str());
    hostio::syncFolder(from.parent_path());
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool moveFile(std::string_view existingFileName, std::string_view newFileName, bool replace) {
    const HostLocation src = resolveWindowsPath(existingFileName);
    struct stat srcStat {};
    // lstat looks at a symbolic link itself, because a rename moves the link and not its target.
    if (!src.exists || ::lstat(src.path.c_str(), &srcStat) != 0) {
        return fail(notFoundError(src));
    }
    const HostLocation dst = resolveWindowsPath(newFileName);
    if (!dst.driveMapped || !dst.parentExists) {
        return fail(ERROR_PATH_NOT_FOUND);
    }
    // The lookup finds the source itself when only the letter case changes: Windows
    // renames it then, so the new spelling is used.
    fs::path target = dst.path;
    if (dst.exists) {
        struct stat dstStat {};
        ::lstat(dst.path.c_str(), &dstStat);
        const bool sameFile = dstStat.st_dev == srcStat.st_dev && dstStat.st_ino == srcStat.st_ino;
        if (sameFile) {
            // The folder as found on disk, with the last name as the caller spelled it: moving
            // a.txt to A.TXT must aim at A.TXT, although the lookup found a.txt.
            target = dst.path.parent_path() /
                     cp1252ToUtf8(parseWindowsPath(newFileName).components.back());
            if (target == src.path) {
                return true;
            }
        } else if (!replace || S_ISDIR(dstStat.st_mode)) {
            // Without replace, the target's existence is the error. With it, only a folder gets
            // here, and a folder is not replaced.
            return fail(replace ? ERROR_ACCESS_DENIED : ERROR_ALREADY_EXISTS);
        } else if (isReadOnlyFile(dstStat)) {
            // Windows refuses to replace a read-only file (Wine does not).
            return fail(ERROR_ACCESS_DENIED, kReadOnlyFile);
        }
    }
    // The flag makes the host itself refuse a target that appeared after the lookup; the EEXIST it
    // gives becomes ERROR_ALREADY_EXISTS.
    const unsigned flags = (dst.exists && replace) ? 0 : RENAME_NOREPLACE;
    if (::renameat2(AT_FDCWD, src.path.c_str(), AT_FDCWD, target.c_str(), flags) != 0) {
        // A file system that does not know the flag answers EINVAL, so a plain rename is tried. If
        // that fails too, the tests below see its errno.
        if (errno == EINVAL && flags) {
            if (::rename(src.path.c_str(), target.c_str()) == 0) {
                return true;
            }
        }
        // A rename cannot cross file systems, so the file is copied and the source removed.
        if (errno == EXDEV) {
            return moveAcrossDevices(src.path, target, srcStat);
        }
        return failErrno(errno);
    }
    hostio::syncFolder(target.parent_path());
    SetLastError(ERROR_SUCCESS);
    return true;
}

} // namespace

bool MoveFileA(std::string_view existingFileName, std::string_view newFileName) {
    return moveFile(existingFileName, newFileName, false);
}

bool MoveFileExA(std::string_view existingFileName, std::string_view newFileName, DWORD flags) {
    // Only the replace flag has an effect; a file is copied between file systems whether or not
    // the other flags ask for it.
    return moveFile(existingFileName, newFileName, flags & MOVEFILE_REPLACE_EXISTING);
}

bool DeleteFileA(std::string_view fileName) {
    const HostLocation loc = resolveWindowsPath(fileName);
    struct stat st {};
    // lstat, because unlink removes a symbolic link and not its target; a link to a folder
    // therefore passes as a file.
    if (!loc.exists || ::lstat(loc.path.c_str(), &st) != 0) {
        return fail(notFoundError(loc));
    }
    if (S_ISDIR(st.st_mode)) {
        return fail(ERROR_ACCESS_DENIED);
    }
    // The host would allow this, since unlink needs write permission on the folder and not on the
    // file. The Windows rule has to be applied here.
    if (isReadOnlyFile(st)) {
        return fail(ERROR_ACCESS_DENIED, kReadOnlyFile);
    }
    if (::unlink(loc.path.c_str()) != 0) {
        return failErrno(errno);
    }
    return true;
}

DWORD GetFileAttributesA(std::string_view fileName) {
    const HostLocation loc = resolveWindowsPath(fileName);
    struct stat st {};
    // An unmapped drive gives "file not found" here, where notFoundError would say "path not
    // found".
    if (!loc.driveMapped) {
        fail(ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    if (!loc.exists || ::stat(loc.path.c_str(), &st) != 0) {
        fail(notFoundError(loc));
        return INVALID_FILE_ATTRIBUTES;
    }
    // A trailing backslash insists on a folder, so "C:\a.txt\" fails even though the file exists.
    if (loc.trailingSeparator && !S_ISDIR(st.st_mode)) {
        fail(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    return attributesOf(loc.path, st);
}

bool SetFileAttributesA(std::string_view fileName, DWORD attributes) {
    const HostLocation loc = resolveWindowsPath(fileName);
    struct stat st {};
    if (!loc.exists || ::stat(loc.path.c_str(), &st) != 0) {
        return fail(notFoundError(loc));
    }
    DWORD extra = attributes & kXattrBits;
    // A folder's read-only flag goes into the extended attribute, where attributesOf looks for it;
    // a file's goes into the mode bits.
    if (S_ISDIR(st.st_mode)) {
        extra |= attributes & FILE_ATTRIBUTE_READONLY;
    } else {
        mode_t mode = st.st_mode & 07777;
        if (attributes & FILE_ATTRIBUTE_READONLY) {
            mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
        } else if (!(mode & S_IWUSR)) {
            // Writable again where readable, as the umask allows (Wine does the same).
            const mode_t wanted =
                S_IWUSR | ((mode & S_IRGRP) ? S_IWGRP : 0) | ((mode & S_IROTH) ? S_IWOTH : 0);
            // For 0444 under umask 022, wanted is 0222 and the mask leaves 0200, which gives 0644.
            // The owner's bit is added apart from the mask, as it alone makes the file count as
            // writable.
            mode |= S_IWUSR | (wanted & ~currentUmask());
        }
        if (mode != (st.st_mode & 07777) && ::chmod(loc.path.c_str(), mode) != 0) {
            return failErrno(errno);
        }
    }
    // With no flags before or after there is nothing to store, so ordinary files also succeed
    // where extended attributes are not supported.
    if ((extra || readDosAttrib(loc.path)) && !writeDosAttrib(loc.path, extra)) {
        return fail(ERROR_ACCESS_DENIED);
    }
    return true;
}

bool FileExists(std::string_view fileName) {
    const DWORD attrs = GetFileAttributesA(fileName);
    // The failure value is not a set of flags, so it is ruled out before the folder bit is tested.
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace kvt
