// kernel32's file and folder functions, on the Windows paths of the current prefix, with
// Win32's results and last-error codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvt {

using DWORD = uint32_t;

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_WRITE_FAULT = 29;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_NO_MORE_FILES = 18;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

inline constexpr unsigned DRIVE_UNKNOWN = 0;
inline constexpr unsigned DRIVE_NO_ROOT_DIR = 1;
inline constexpr unsigned DRIVE_REMOVABLE = 2;
inline constexpr unsigned DRIVE_FIXED = 3;
inline constexpr unsigned DRIVE_REMOTE = 4;

DWORD GetLastError();
void SetLastError(DWORD error);

// The system's text for an error code, without a final full stop, as the class library's
// SysErrorMessage gives it ("Access is denied").
std::string SysErrorMessage(DWORD error);
// Why the last file function failed, for messages: the host's own reason where the host
// refused ("No space left on device"), a Windows rule's where one did ("The file is
// read-only"), else SysErrorMessage(GetLastError()). No final full stop.
std::string LastErrorText();

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes = 0;
    uint64_t nFileSize = 0;
    std::string cFileName;
};

struct FindState;
using FindHandle = FindState*;
inline const FindHandle INVALID_HANDLE_VALUE = nullptr;

// Entries matching a name or a pattern with '*' and '?' (DOS rules: "*." matches names
// without an extension, a trailing '?' may match nothing), sorted as Wine and NTFS list them.
FindHandle FindFirstFileA(std::string_view fileName, WIN32_FIND_DATAA& data);
bool FindNextFileA(FindHandle handle, WIN32_FIND_DATAA& data);
bool FindClose(FindHandle handle);

// DRIVE_FIXED for a mapped drive's root (or a path without one: the current drive),
// DRIVE_REMOTE for a mapped share, DRIVE_NO_ROOT_DIR otherwise. A folder below a root is
// not a root: Windows answers DRIVE_NO_ROOT_DIR there.
unsigned GetDriveTypeA(const char* rootPathName);
unsigned GetDriveTypeA(std::string_view rootPathName);

// Copies "C:\windows\system32" into the buffer and returns its length, or the size needed
// (with the NUL) when the buffer is too small.
unsigned GetSystemDirectoryA(char* buffer, unsigned size);
unsigned GetWindowsDirectoryA(char* buffer, unsigned size);

bool CreateDirectoryA(std::string_view pathName);
// Copies through a temporary file beside the target, so that a failure leaves the target as
// it was. A read-only target is refused even for root, and the read-only attribute travels.
bool CopyFileA(std::string_view existingFileName, std::string_view newFileName, bool failIfExists);
bool MoveFileA(std::string_view existingFileName, std::string_view newFileName);
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
bool MoveFileExA(std::string_view existingFileName, std::string_view newFileName, DWORD flags);
bool DeleteFileA(std::string_view fileName);
DWORD GetFileAttributesA(std::string_view fileName);
bool SetFileAttributesA(std::string_view fileName, DWORD attributes);

// The class library's helpers on top of these.
bool FileExists(std::string_view fileName);

} // namespace kvt
