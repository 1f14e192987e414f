// .reg files as Wine's "reg import" reads them and "reg export" writes them: the way the
// program hands keys to a running Wine and takes them back, and the user's own exports.
//
// Reading accepts what Wine's "reg import" accepts, with its meaning, and refuses with an
// error naming the line what Wine would skip or drop without a word (a bad value line, a value
// before any key, an unknown root). Where the two differ on purpose:
// - A file without a byte order mark is read as UTF-8 when it is valid UTF-8, else in code
//   page 1252; Wine reads it in the ANSI code page only, and refuses a UTF-8 byte order mark.
// - hex(1), hex(2) and hex(7) data is UTF-16 in a "Windows Registry Editor Version 5.00" file
//   and single-byte text in a REGEDIT4 file (the single-byte format), by the header; Wine
//   decides by the byte order mark, so a hand-made 5.00 file in UTF-8 would get doubled NULs.
//   Version 5.00 data is kept exactly as written, where Wine's import would add a missing
//   terminating NUL.
// - Escapes other than \\ \" \n \r are refused: Wine warns and keeps the letter. Text after
//   a key name's closing ']' is refused too: Wine ignores it.
//
// Writing gives the bytes of Wine's "reg export" (version 5.00, UTF-16LE with a byte order
// mark, CRLF), except where Wine's export would lose data: REG_SZ data that is not one
// NUL-terminated string is written as hex(1), REG_DWORD data that is not four bytes as hex(4).
#pragma once

#include "platform/errors.h"
#include "platform/registry/reg_text.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvt {

// A .reg file that cannot be read or written. Reading errors name the line ("line 12: dword
// value needs 1 to 8 hex digits"), and the file when one was read.
class RegeditFileError : public PlatformError {
  public:
    RegeditFileError(int line, const std::string& detail);
    explicit RegeditFileError(const std::string& message) : PlatformError(message) {}
    RegeditFileError(const std::string& message, int line, std::string detail)
        : PlatformError(message), FLine(line), FDetail(std::move(detail)) {}
    int line() const { return FLine; }                    // 0 when no line is concerned
    const std::string& detail() const { return FDetail; } // the message without its place

  private:
    int FLine = 0;
    std::string FDetail;
};

// One value line: set (name, type and data) or deleted ("name"=-, only the name counts).
struct RegeditValue {
    regtext::Value value; // an empty name is the default value, "@"
    bool deleted = false;
    int line = 0; // where it was read (its first line), for messages; 0 when made

    bool operator==(const RegeditValue& other) const {
        return deleted == other.deleted && value.name == other.value.name &&
               (deleted || (value.type == other.value.type && value.data == other.value.data));
    }
};

// One [key] with its values in file order, or a [-key] deletion (which holds no values).
struct RegeditSection {
    std::u16string path; // the full path as written: "HKEY_LOCAL_MACHINE\Software\X"
    bool deleted = false;
    std::vector<RegeditValue> values;
    int line = 0; // where it was read, for messages; 0 when made

    bool operator==(const RegeditSection& other) const {
        return path == other.path && deleted == other.deleted && values == other.values;
    }
};

enum class RegeditVersion { Version5, Regedit4 };
enum class RegeditEncoding { Utf16, Utf8, Cp1252 };

struct RegeditFile {
    RegeditVersion version = RegeditVersion::Version5;
    RegeditEncoding encoding = RegeditEncoding::Utf16; // as read; writing is always UTF-16
    std::vector<RegeditSection> sections;
};

// The bytes of a file. Raises RegeditFileError.
RegeditFile parseRegeditFile(std::string_view bytes);
// Reads a host file (a regular file of bounded size, as every input); raises EFOpenError
// saying why when it cannot be read, RegeditFileError (with the file's name before the line)
// when its content is refused.
RegeditFile readRegeditFile(const std::filesystem::path& file);

// Wine's export bytes. Raises RegeditFileError for what no .reg file can hold (a line break
// in a key path, a NUL in a name, values under a deletion, an unknown root).
std::string formatRegeditFile(const RegeditFile& file);
// Writes a host file through a temporary file beside it, renamed over it when whole. Raises
// EFCreateError or EWriteError (the file is then as it was), or RegeditFileError as above.
void writeRegeditFile(const std::filesystem::path& file, const RegeditFile& content);

// The roots a .reg file can name, long ("HKEY_LOCAL_MACHINE") or short ("HKLM"), in any case.
enum class RegeditRoot { LocalMachine, CurrentUser, ClassesRoot, Users, CurrentConfig };

struct RegeditKey {
    RegeditRoot root;
    std::u16string subkey; // below the root, '\'-separated, empty for the root itself; empty
                           // components (doubled or trailing '\') dropped as Wine drops them
};
std::optional<RegeditKey> splitRegeditPath(std::u16string_view path);
std::u16string regeditRootName(RegeditRoot root); // the long name

} // namespace kvt
