// The pieces of Wine's registry file format: escapes, value lines, key lines and time
// stamps, written exactly as Wine writes them and read as leniently as Wine reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvt::regtext {

inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_MULTI_SZ = 7;

struct Value {
    std::u16string name; // empty: the default value
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
};

// The value of a hexadecimal digit, in either case; -1 for anything else.
int hexDigitValue(char16_t c);

// Names compare and sort by their UTF-16 code units mapped to lower case, as Wine does.
char16_t lowerUnitSlow(char16_t unit);
inline char16_t lowerUnit(char16_t unit) {
    if (unit < 0x80) {
        return (unit >= 'A' && unit <= 'Z') ? static_cast<char16_t>(unit + 32) : unit;
    }
    return lowerUnitSlow(unit);
}
std::u16string lowerName(std::u16string_view name);
int compareLowered(std::u16string_view a, std::u16string_view b);

// Escapes a text for a key path component (`keyPath`: '[' and ']' escaped, '"' raw) or for a
// name, string data or class ('"' escaped, brackets raw).
void appendEscaped(std::string& out, std::u16string_view text, bool keyPath);

// Reads an escaped name or string from just after its opening quote up to and past the
// closing quote. False when the closing quote is missing.
bool readQuoted(std::string_view line, size_t& pos, std::u16string& out);
// Unescapes a key path (the text between '[' and the closing ']').
std::u16string unescapeKeyPath(std::string_view text);
void unescapeKeyPathInto(std::string_view text, std::u16string& out); // reuses out's storage
// Finds the ']' that closes a key path starting after '[' at `start`; npos when missing.
size_t findKeyPathEnd(std::string_view line, size_t start);

// One value line without its newline ("name"=data), wrapped as Wine wraps hex data.
std::string formatValue(const Value& value);

// Parses the text after the name and '=' of a value line (continuations already joined).
// Returns false for data Wine calls malformed.
bool parseValueData(std::string_view text, uint32_t& type, std::vector<uint8_t>& data);

// FILETIME <-> the key line's decimal seconds and the #time line.
uint32_t filetimeToKeySeconds(uint64_t filetime);
uint64_t secondsToFiletime(uint64_t seconds);
std::string formatTimeLine(uint64_t filetime); // "#time=..."
uint64_t currentFiletime();

// String data <-> UTF-16 units.
std::vector<uint8_t> stringData(std::u16string_view text); // with the terminating NUL
std::u16string dataUnits(const std::vector<uint8_t>& data);

} // namespace kvt::regtext
