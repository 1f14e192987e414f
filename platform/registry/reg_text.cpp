/*
 * Turns single registry values, names and time stamps into Wine's text form and back. The reading
 * helpers share one convention: each takes the line and a position, and moves the position past
 * what it consumed, so parseValueData can hand a string to readQuoted, which passes backslashes to
 * readEscape and raw high bytes to appendUtf8Char. Writing goes through formatValue, which picks
 * the quoted, dword or hex form and calls appendEscaped for text. The two sides must agree: an
 * escape is padded because of how many digits the reader takes, and the NUL dropped on writing is
 * the one added on reading.
 */
#include "platform/registry/reg_text.h"

#include "platform/byte_scan.h"
#include "platform/codepage.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace kvt::regtext {

namespace {

constexpr uint64_t kEpochDifference = 116444736000000000ULL; // 1601 -> 1970 in 100 ns

// A digit of the file's bytes.
int hexValue(char c) {
    return hexDigitValue(static_cast<unsigned char>(c));
}

// Decodes raw UTF-8 in a file line; invalid bytes are dropped, as Wine drops them.
void appendUtf8Char(std::string_view line, size_t& pos, std::u16string& out) {
    const auto lead = static_cast<unsigned char>(line[pos]);
    // The lead byte gives the number of continuation bytes: 0xC3 takes one, 0xE2 two, 0xF0 three.
    // A continuation byte with no lead before it gives -1 and is skipped alone.
    int extra = lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (extra < 0) {
        ++pos;
        return;
    }
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two or
    // three further bytes. For C3 A9 that leaves 3, and (3 << 6) | 0x29 is 0xE9.
    char32_t cp = lead & (0x3F >> extra);
    size_t p = pos + 1;
    for (int i = 0; i < extra; ++i, ++p) {
        if (p >= line.size() || (static_cast<unsigned char>(line[p]) & 0xC0) != 0x80) {
            // A broken sequence is dropped only up to the byte that broke it. That byte is read
            // again on its own, so a quote right after a cut character still closes the string.
            pos = p;
            return;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(line[p]) & 0x3F);
    }
    pos = p;
    appendUtf16(out, cp);
}

// The first '"', '\\' or byte above ASCII at or after `pos`, or the end.
size_t plainRunEnd(std::string_view s, size_t pos) {
    return findFirstOf<true, '"', '\\'>(s.data(), pos, s.size());
}

// One escape sequence after a backslash at `pos` (pointing at the backslash).
void readEscape(std::string_view s, size_t& pos, std::u16string& out) {
    ++pos; // the backslash
    // A backslash at the very end adds nothing, but the position has already moved past it, so the
    // callers' loops still come to an end.
    if (pos >= s.size()) {
        return;
    }
    const char c = s[pos];
    switch (c) {
    case 'a':
        out += u'\a';
        ++pos;
        return;
    case 'b':
        out += u'\b';
        ++pos;
        return;
    case 'e':
        out += char16_t(0x1B);
        ++pos;
        return;
    case 'f':
        out += u'\f';
        ++pos;
        return;
    case 'n':
        out += u'\n';
        ++pos;
        return;
    case 'r':
        out += u'\r';
        ++pos;
        return;
    case 't':
        out += u'\t';
        ++pos;
        return;
    case 'v':
        out += u'\v';
        ++pos;
        return;
    case 'x': {
        // Takes at most four hex digits, which fill one UTF-16 unit: "\xe9z" gives 0xE9 and leaves
        // the z. With no digit after it, the escape stands for the letter x itself.
        ++pos;
        unsigned v = 0;
        int n = 0;
        while (n < 4 && pos < s.size() && hexValue(s[pos]) >= 0) {
            v = v * 16 + static_cast<unsigned>(hexValue(s[pos]));
            ++pos;
            ++n;
        }
        out += n ? static_cast<char16_t>(v) : u'x';
        return;
    }
    default:
        break;
    }
    // Up to three octal digits: "\101" gives 65, an 'A', and "\0" gives a NUL. The largest,
    // "\777", is 511 and fits one unit.
    if (c >= '0' && c <= '7') {
        unsigned v = 0;
        int n = 0;
        while (n < 3 && pos < s.size() && s[pos] >= '0' && s[pos] <= '7') {
            v = v * 8 + static_cast<unsigned>(s[pos] - '0');
            ++pos;
            ++n;
        }
        out += static_cast<char16_t>(v);
        return;
    }
    // A backslash before a raw multibyte character is dropped, and the character is decoded whole
    // rather than byte by byte.
    if (static_cast<unsigned char>(c) >= 0x80) {
        appendUtf8Char(s, pos, out);
        return;
    }
    // Any other character stands for itself, which covers the escaped quote, backslash and
    // brackets that appendEscaped writes.
    out += static_cast<char16_t>(c);
    ++pos;
}

// With `minDigits` 0 the number takes as many digits as it needs, and zero is still written as
// "0". Eight digits at most for 32 bits, so the buffer holds any value the callers pass.
void appendHex(std::string& out, unsigned v, int minDigits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*x", minDigits, v);
    out += buf;
}

} // namespace

int hexDigitValue(char16_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Maps one unit to one unit, so lowering never changes a name's length. Here the Latin-1, Greek
// and Cyrillic capitals lie 32 below their small letters (0x410 becomes 0x430); 0xD7 and 0x3A2
// fall inside those ranges but are not capitals.
char16_t lowerUnitSlow(char16_t c) {
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F)) {
        return static_cast<char16_t>(c + 32);
    }
    if (c >= 0x400 && c <= 0x40F) {
        return static_cast<char16_t>(c + 80);
    }
    // In these ranges capital and small letters alternate with the capital on the even code, so
    // 0x100 becomes 0x101 and 0x101 stays. In the next two ranges the capital is on the odd code:
    // 0x139 becomes 0x13A.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
        return (c % 2 == 0) ? static_cast<char16_t>(c + 1) : c;
    }
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
        return (c % 2 == 1) ? static_cast<char16_t>(c + 1) : c;
    }
    if (c == 0x178) {
        return 0xFF;
    }
    if (c >= 0xFF21 && c <= 0xFF3A) {
        return static_cast<char16_t>(c + 32);
    }
    return c;
}

std::u16string lowerName(std::u16string_view name) {
    std::u16string out(name);
    for (auto& c : out) {
        c = lowerUnit(c);
    }
    return out;
}

// Gives the same order as comparing the two lowerName results, without building them. The first
// differing unit decides; when one name is the start of the other, the shorter comes first.
int compareLowered(std::u16string_view a, std::u16string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = lowerUnit(a[i]);
        const char16_t y = lowerUnit(b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Looks one unit ahead because the reader takes as many digits as it can: a short numeric escape
// must not swallow a digit that belongs to the text. At the end of the text `next` is 0, which
// counts as no digit.
void appendEscaped(std::string& out, std::u16string_view text, bool keyPath) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const char16_t next = i + 1 < text.size() ? text[i + 1] : 0;
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"' && !keyPath) {
            out += "\\\"";
        } else if ((c == '[' || c == ']') && keyPath) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x80) {
            out += "\\x";
            // 0xE9 before a 'z' is written "\xe9", but before an 'a' it must be "\x00e9", or the
            // reader would take the 'a' as a third digit. A following unit from 0x80 up is itself
            // escaped and starts with a backslash, so it needs no padding.
            appendHex(out, c, (next < 0x80 && hexDigitValue(next) >= 0) ? 4 : 0);
        } else if (c >= 0x20) {
            out += static_cast<char>(c);
        } else {
            switch (c) {
            case 0x07:
                out += "\\a";
                break;
            case 0x08:
                out += "\\b";
                break;
            case 0x09:
                out += "\\t";
                break;
            case 0x0A:
                out += "\\n";
                break;
            case 0x0B:
                out += "\\v";
                break;
            case 0x0C:
                out += "\\f";
                break;
            case 0x0D:
                out += "\\r";
                break;
            case 0x1B:
                out += "\\e";
                break;
            default: {
                char buf[8];
                // Only 0 to 7 can prolong an octal escape: 0x01 before a '7' becomes "\001",
                // before an '8' just "\1". A NUL comes this way too, as "\0".
                const bool pad = next >= '0' && next <= '7';
                std::snprintf(buf, sizeof buf, pad ? "\\%03o" : "\\%o", c);
                out += buf;
            }
            }
        }
    }
}

// Appends to `out` without clearing it, so a caller that reuses a buffer must empty it first. When
// the closing quote is missing, `out` keeps what was read and `pos` is at the end.
bool readQuoted(std::string_view s, size_t& pos, std::u16string& out) {
    while (pos < s.size()) {
        // A run of plain characters in one step: most strings are little else.
        const size_t end = plainRunEnd(s, pos);
        // Every byte of the run is ASCII, so each widens to exactly one unit and the room needed
        // is known beforehand.
        if (end > pos) {
            const size_t at = out.size();
            out.resize(at + (end - pos));
            std::copy(s.begin() + static_cast<std::ptrdiff_t>(pos),
                      s.begin() + static_cast<std::ptrdiff_t>(end), out.begin() + at);
            pos = end;
            continue;
        }
        const char c = s[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\' && pos + 1 < s.size() && s[pos + 1] == '\\') {
            out += u'\\'; // the usual escape: every folder of a path
            pos += 2;
        } else if (c == '\\') {
            readEscape(s, pos, out);
        } else {
            appendUtf8Char(s, pos, out);
        }
    }
    return false;
}

// Characters are skipped in pairs after a backslash, so in "a\]b]" the second bracket closes the
// path, while in "a\\]" the bracket does, since the backslash before it is already used up.
size_t findKeyPathEnd(std::string_view line, size_t start) {
    for (size_t pos = start; pos < line.size(); ++pos) {
        if (line[pos] == '\\') {
            ++pos; // an escaped character, "\]" included, never ends the path
        } else if (line[pos] == ']') {
            return pos;
        }
    }
    return std::string_view::npos;
}

std::u16string unescapeKeyPath(std::string_view text) {
    std::u16string out;
    unescapeKeyPathInto(text, out);
    return out;
}

void unescapeKeyPathInto(std::string_view text, std::u16string& out) {
    // An escape takes at least two bytes for its one unit, and UTF-8 takes two or three bytes for
    // one unit or four for two. The writes by index below therefore stay inside the buffer, and
    // the last line cuts it to the length reached.
    out.resize(text.size()); // never longer than its escaped form
    size_t n = 0;
    for (size_t pos = 0; pos < text.size();) {
        const char c = text[pos];
        if (c != '\\' && static_cast<unsigned char>(c) < 0x80) {
            out[n++] = static_cast<char16_t>(c); // the common case, without a call
            ++pos;
            continue;
        }
        std::u16string piece;
        if (c == '\\') {
            readEscape(text, pos, piece);
        } else {
            appendUtf8Char(text, pos, piece);
        }
        for (char16_t u : piece) {
            out[n++] = u;
        }
    }
    out.resize(n);
}

// Low byte first whatever the host's byte order: "A" becomes 41 00 00 00. The NUL is added even if
// the text already ends in one.
std::vector<uint8_t> stringData(std::u16string_view text) {
    std::vector<uint8_t> data;
    data.reserve((text.size() + 1) * 2);
    for (char16_t c : text) {
        data.push_back(static_cast<uint8_t>(c & 0xFF));
        data.push_back(static_cast<uint8_t>(c >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

// An odd last byte is left out, and the terminating NUL stays in the result: callers that want the
// bare text remove it themselves.
std::u16string dataUnits(const std::vector<uint8_t>& data) {
    std::u16string out;
    out.reserve(data.size() / 2);
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        out += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    }
    return out;
}

std::string formatValue(const Value& value) {
    std::string line;
    if (value.name.empty()) {
        line += '@';
    } else {
        line += '"';
        appendEscaped(line, value.name, false);
        line += '"';
    }
    line += '=';
    const auto& d = value.data;
    const bool stringType =
        value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ;
    // The quoted form is used only for whole units ending in a NUL, because parseValueData puts
    // exactly one NUL back. String data of another shape goes out as hex with its type number,
    // which keeps every byte.
    if (stringType && d.size() >= 2 && d.size() % 2 == 0 && d[d.size() - 1] == 0 &&
        d[d.size() - 2] == 0) {
        std::u16string units = dataUnits(d);
        // Just one NUL goes: multi-string data a, NUL, b, NUL, NUL is written as "a\0b\0", and
        // reading adds the last one again.
        units.pop_back();
        if (value.type == REG_EXPAND_SZ) {
            line += "str(2):";
        } else if (value.type == REG_MULTI_SZ) {
            line += "str(7):";
        }
        line += '"';
        appendEscaped(line, units, false);
        line += '"';
        return line;
    }
    if (value.type == REG_DWORD && d.size() == 4) {
        char buf[24];
        // The bytes are stored low first, so 78 56 34 12 prints as dword:12345678. The top byte is
        // made unsigned before its shift, since 0x80 and above would run into the sign bit of an
        // int.
        std::snprintf(buf, sizeof buf, "dword:%08x",
                      static_cast<unsigned>(d[0] | (d[1] << 8) | (d[2] << 16)) |
                          (static_cast<unsigned>(d[3]) << 24));
        line += buf;
        return line;
    }
    if (value.type == REG_BINARY) {
        line += "hex:";
    } else {
        line += "hex(";
        appendHex(line, value.type, 0);
        line += "):";
    }
    // The name counts towards the first line's width. After `"a"=hex:`, 8 columns, each byte with
    // its comma adds 3, so the line breaks after 23 bytes at column 77; the following lines start
    // at 2 and hold 25. The last byte has no comma and so never leaves an empty continuation.
    size_t column = line.size();
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < d.size(); ++i) {
        line += kDigits[d[i] >> 4];
        line += kDigits[d[i] & 15];
        column += 2;
        if (i + 1 < d.size()) {
            line += ',';
            ++column;
            if (column > 76) {
                line += "\\\n  ";
                column = 2;
            }
        }
    }
    return line;
}

// On false, `type` and `data` may already hold part of a value and must not be used.
bool parseValueData(std::string_view t, uint32_t& type, std::vector<uint8_t>& data) {
    data.clear();
    auto startsWith = [&](std::string_view p) { return t.substr(0, p.size()) == p; };
    auto parseString = [&](size_t pos, uint32_t strType) {
        if (pos >= t.size() || t[pos] != '"') {
            return false;
        }
        ++pos;
        // Reused: values are read one after another, thousands of them in a listing.
        thread_local std::u16string units;
        // readQuoted appends, so the text of the previous value has to go first.
        units.clear();
        if (!readQuoted(t, pos, units)) {
            return false;
        }
        type = strType;
        // The file leaves out the terminating NUL, the stored data has it: an empty string becomes
        // two zero bytes, not none.
        units += u'\0';
        if constexpr (std::endian::native == std::endian::little) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(units.data());
            data.assign(bytes, bytes + units.size() * 2);
        } else {
            data.resize(units.size() * 2);
            for (size_t i = 0; i < units.size(); ++i) {
                data[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
                data[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
            }
        }
        return true;
    };
    if (startsWith("\"")) {
        return parseString(0, REG_SZ);
    }
    if (startsWith("str:")) {
        return parseString(4, REG_SZ);
    }
    if (startsWith("str(2):")) {
        return parseString(7, REG_EXPAND_SZ);
    }
    if (startsWith("str(7):")) {
        return parseString(7, REG_MULTI_SZ);
    }
    if (startsWith("dword:")) {
        uint32_t v = 0;
        // Lenient on purpose of the format: reading stops at the first character that is no hex
        // digit, no digits at all give 0, and of more than eight only the last eight count.
        for (size_t pos = 6; pos < t.size() && hexValue(t[pos]) >= 0; ++pos) {
            v = (v << 4) | static_cast<uint32_t>(hexValue(t[pos]));
        }
        type = REG_DWORD;
        data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
        return true;
    }
    size_t pos = 0;
    if (startsWith("hex:")) {
        type = REG_BINARY;
        pos = 4;
    } else if (startsWith("hex(")) {
        uint32_t v = 0;
        pos = 4;
        const size_t digitsStart = pos;
        while (pos < t.size() && hexValue(t[pos]) >= 0) {
            v = (v << 4) | static_cast<uint32_t>(hexValue(t[pos]));
            ++pos;
        }
        // The type number is hexadecimal and needs at least one digit; "hex():" is malformed.
        if (pos == digitsStart || t.substr(pos, 2) != "):") {
            return false;
        }
        type = v;
        pos += 2;
    } else {
        return false;
    }
    while (pos < t.size()) {
        int hi = hexValue(t[pos]);
        if (hi < 0) {
            return false;
        }
        ++pos;
        int byte = hi;
        // One digit alone is a whole byte, so "a,0b" gives 0A 0B. No bytes at all, or a comma
        // after the last one, is accepted too.
        if (pos < t.size() && hexValue(t[pos]) >= 0) {
            byte = hi * 16 + hexValue(t[pos]);
            ++pos;
        }
        data.push_back(static_cast<uint8_t>(byte));
        if (pos < t.size()) {
            if (t[pos] != ',') {
                return false;
            }
            ++pos;
        }
    }
    return true;
}

uint32_t filetimeToKeySeconds(uint64_t filetime) {
    // For a time before 1970 the unsigned difference wraps and the cast makes it negative: one
    // second before gives -1, stored as 4294967295.
    const int64_t diff = static_cast<int64_t>(filetime - kEpochDifference);
    return static_cast<uint32_t>(diff / 10000000); // truncated toward zero, modulo 2^32
}

uint64_t secondsToFiletime(uint64_t seconds) {
    return seconds * 10000000ULL + kEpochDifference;
}

std::string formatTimeLine(uint64_t filetime) {
    char buf[40];
    // The high half is printed without padding and the low half with eight digits, so that the two
    // read as one number: halves 1 and 2 give "#time=100000002".
    std::snprintf(buf, sizeof buf, "#time=%x%08x", static_cast<unsigned>(filetime >> 32),
                  static_cast<unsigned>(filetime & 0xFFFFFFFFu));
    return buf;
}

uint64_t currentFiletime() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
    return static_cast<uint64_t>(ticks) + kEpochDifference;
}

} // namespace kvt::regtext
