/*
 * Reads .reg files into a RegeditFile and writes one back out. For reading, decode first settles
 * the text encoding and turns the bytes into UTF-16; Parser then goes through the lines once, the
 * header before all else, because the version and encoding recorded in the result decide how hex
 * string data is converted. Problems in the content are thrown as RegeditFileError, with the line
 * number when parsing, and readRegeditFile puts the file's name in front. For writing,
 * formatRegeditFile checks and builds the whole text in memory, in the version 5 form whatever
 * version was read, before writeRegeditFile touches the disk. splitRegeditPath serves both
 * directions as the test for a known root key.
 */
#include "platform/registry/regedit_file.h"

#include "platform/codepage.h"
#include "platform/host_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kvt {

namespace {

namespace fs = std::filesystem;
using regtext::Value;

constexpr std::u16string_view kHeader5 = u"Windows Registry Editor Version 5.00";
constexpr std::u16string_view kHeader4 = u"REGEDIT4";

// Wine's export wraps hex data once a line reaches this many characters.
constexpr size_t kHexLineLimit = 77;

bool isBlank(char16_t c) {
    return c == ' ' || c == '\t';
}

std::string toUtf8(std::u16string_view text) {
    return utf16ToUtf8(text);
}

// A piece of a line quoted in a message, shortened when long.
std::string shown(std::u16string_view text) {
    // Counted in UTF-16 units of the source text, not in bytes of the message.
    constexpr size_t kMax = 40;
    if (text.size() > kMax) {
        return "\"" + toUtf8(text.substr(0, kMax)) + "...\"";
    }
    return "\"" + toUtf8(text) + "\"";
}

// Strict UTF-8 (no overlong forms, no surrogates). Returns the offset of the first bad byte,
// or npos when all is well.
size_t decodeUtf8(std::string_view bytes, std::u16string& out, bool* sawMultibyte = nullptr) {
    // When a bad byte is found, `out` is left with the text decoded before it; callers that carry
    // on with another encoding replace it.
    out.clear();
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        // 0xC0 and 0xC1 could only begin overlong forms, and 0xF5 upwards only characters beyond
        // 0x10FFFF, so they are refused as lead bytes, like a continuation byte standing alone.
        const int extra = lead >= 0xC2 && lead < 0xE0   ? 1
                          : lead >= 0xE0 && lead < 0xF0 ? 2
                          : lead >= 0xF0 && lead < 0xF5 ? 3
                                                        : -1;
        // Also refuses a sequence cut off by the end of the text, before the loop below reads its
        // bytes.
        if (extra < 0 || i + static_cast<size_t>(extra) >= bytes.size()) {
            return i;
        }
        char32_t cp = lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            if ((b & 0xC0) != 0x80) {
                return i;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        // The least value for each length catches overlong forms: E0 80 80 decodes to 0, below
        // 0x800. ED A0 80 gives 0xD800, a surrogate, and F4 90 80 80 gives 0x110000, past the last
        // character.
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
            return i;
        }
        appendUtf16(out, cp);
        if (sawMultibyte) {
            *sawMultibyte = true;
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return std::string_view::npos;
}

// The line number of a byte offset in 8-bit text, counting CRLF, CR and LF as line ends.
int lineAt(std::string_view bytes, size_t offset) {
    int line = 1;
    for (size_t i = 0; i < offset && i < bytes.size(); ++i) {
        // The CR of a CRLF is not counted, its LF is, so the pair makes one line end.
        if (bytes[i] == '\n' ||
            (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n'))) {
            ++line;
        }
    }
    return line;
}

// The number of the line on which the text ends, by the same line ends as lineAt: "a", CRLF, "b"
// gives 2.
int linesIn(std::u16string_view text) {
    int line = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++line;
        }
    }
    return line;
}

// Byte order marks are tested first, since they settle the matter; only text without one is judged
// by its content. `encoding` is set on every path that returns, and Parser depends on it later.
std::u16string decode(std::string_view bytes, RegeditEncoding& encoding) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::u16string text;
    if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
        encoding = RegeditEncoding::Utf16;
        text.reserve(bytes.size() / 2);
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text += static_cast<char16_t>(byte(i) | (byte(i + 1) << 8));
        }
        // Tested after the loop so that the message can name the line where the text breaks off.
        if (bytes.size() % 2 != 0) {
            throw RegeditFileError(linesIn(text),
                                   "the file ends in the middle of a UTF-16 character");
        }
        return text;
    }
    if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
        throw RegeditFileError(1, "UTF-16 big-endian text is not supported; save the file as "
                                  "UTF-16LE or UTF-8");
    }
    if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        encoding = RegeditEncoding::Utf8;
        const std::string_view body = bytes.substr(3);
        const size_t bad = decodeUtf8(body, text);
        if (bad != std::string_view::npos) {
            throw RegeditFileError(lineAt(body, bad), "the text is not valid UTF-8");
        }
        return text;
    }
    // An ASCII character followed by a zero byte is how UTF-16LE text begins. NUL is valid UTF-8,
    // so without this test the file would be taken for 8-bit text and fail later with a less
    // helpful message.
    if (bytes.size() >= 2 && byte(0) != 0 && byte(1) == 0) {
        throw RegeditFileError(1, "UTF-16 text without a byte order mark");
    }
    // Without a mark: UTF-8 when the bytes are valid UTF-8, else the ANSI code page. A 1252
    // text is valid UTF-8 only where every accented capital such as 'Ã' is followed by a sign
    // from 0x80-0xBF, as in "Ã©": real text is not like that.
    bool multibyte = false;
    // Pure ASCII is valid in both encodings and is recorded as Cp1252. That matters for REGEDIT4
    // files: bytes above 0x7F in their hex string data are then read as 1252, not as UTF-8.
    if (decodeUtf8(bytes, text, &multibyte) == std::string_view::npos) {
        encoding = multibyte ? RegeditEncoding::Utf8 : RegeditEncoding::Cp1252;
        return text;
    }
    encoding = RegeditEncoding::Cp1252;
    return cp1252ToUtf16(bytes);
}

// Adds no terminating NUL, unlike regtext::stringData: the caller has already seen to it.
std::vector<uint8_t> unitsToData(std::u16string_view units) {
    std::vector<uint8_t> data;
    data.reserve(units.size() * 2);
    for (char16_t c : units) {
        data.push_back(static_cast<uint8_t>(c & 0xFF));
        data.push_back(static_cast<uint8_t>(c >> 8));
    }
    return data;
}

// A parser for one pass over one text. It keeps only a view of the text, which must outlive it,
// and fills `out` as it goes, so after an error `out` holds the sections read up to there.
// `out.encoding` must be set before run, since narrowTextToUtf16 reads it.
class Parser {
  public:
    Parser(std::u16string_view text, RegeditFile& out) : FText(text), FOut(out) {}

    void run() {
        std::u16string_view line;
        if (!nextLine(line)) {
            fail(notRegistryFile());
        }
        readHeader(line);
        while (nextLine(line)) {
            size_t i = skipBlanks(line, 0);
            if (i == line.size() || line[i] == ';') {
                continue;
            }
            // Only the first line of a hex list is seen here; readHexList fetches its continuation
            // lines itself, so a line starting with a hex digit is an error at this point.
            switch (line[i]) {
            case '[':
                readKey(line.substr(i + 1));
                break;
            case '@':
            case '"':
                readValue(line, i);
                break;
            default:
                fail("expected a [key], a value or a ; comment, not " + shown(line.substr(i)));
            }
        }
    }

  private:
    // Names the line read last, which inside a continued hex list is the continuation line and not
    // the one where the value began.
    [[noreturn]] void fail(const std::string& detail) const {
        throw RegeditFileError(FLineNumber, detail);
    }

    static std::string notRegistryFile() {
        return "not a registry file: the first line must be \"Windows Registry Editor Version "
               "5.00\" or \"REGEDIT4\"";
    }

    // Hands out the next line without its line end, as a view into the text. Text that ends in
    // CRLF gives no extra empty line: "a" and two CRLFs make two lines, the second empty.
    bool nextLine(std::u16string_view& line) {
        if (FDone) {
            return false;
        }
        size_t end = FPos;
        while (end < FText.size() && FText[end] != '\r' && FText[end] != '\n') {
            ++end;
        }
        line = FText.substr(FPos, end - FPos);
        // Counted before the NUL check below, so that the error names this line.
        ++FLineNumber;
        if (end == FText.size()) {
            FDone = true;
        } else {
            const bool crlf =
                FText[end] == '\r' && end + 1 < FText.size() && FText[end + 1] == '\n';
            FPos = end + (crlf ? 2 : 1);
            FDone = FPos == FText.size(); // a final line break ends the last line
        }
        // Together with the refusal of "\0" in readQuoted, this keeps NULs out of all names, paths
        // and quoted strings; only hex data can bring them in.
        if (line.find(u'\0') != std::u16string_view::npos) {
            fail("NUL character in the line");
        }
        return true;
    }

    static size_t skipBlanks(std::u16string_view s, size_t i) {
        while (i < s.size() && isBlank(s[i])) {
            ++i;
        }
        return i;
    }

    // Only blanks, then nothing or a comment.
    static bool restIsEmpty(std::u16string_view s, size_t i) {
        i = skipBlanks(s, i);
        return i == s.size() || s[i] == ';';
    }

    void readHeader(std::u16string_view line) {
        // Blanks before the header are allowed, but otherwise it must match exactly, with its case
        // and nothing behind it.
        const std::u16string_view header = line.substr(skipBlanks(line, 0));
        if (header == kHeader5) {
            FOut.version = RegeditVersion::Version5;
        } else if (header == kHeader4) {
            FOut.version = RegeditVersion::Regedit4;
        } else if (header.substr(0, 7) == u"REGEDIT") {
            // Windows 3.1 files, and "REGEDIT" headers that Windows takes but imports nothing
            // from.
            fail("unsupported header " + shown(header) +
                 ": only \"Windows Registry Editor Version 5.00\" and \"REGEDIT4\" are read");
        } else {
            fail(notRegistryFile());
        }
    }

    // `rest` follows the '['. The key name ends at the line's last ']', since names may hold
    // brackets.
    void readKey(std::u16string_view rest) {
        FSection = nullptr;
        if (!rest.empty() && isBlank(rest.front())) {
            fail("blank after '[' in the key name");
        }
        // In "[HKCU\a[1]]" the last bracket closes, which gives the path "HKCU\a[1]".
        const size_t close = rest.rfind(u']');
        if (close == std::u16string_view::npos) {
            fail("key name has no closing ']'");
        }
        if (!restIsEmpty(rest, close + 1)) {
            fail("text after the key name: " + shown(rest.substr(skipBlanks(rest, close + 1))));
        }
        std::u16string_view path = rest.substr(0, close);
        const bool deleted = !path.empty() && path.front() == '-';
        if (deleted) {
            path.remove_prefix(1);
        }
        // Split here only to check the root: the section stores the path as the file spells it,
        // less the '-' of a deletion.
        const auto key = splitRegeditPath(path);
        if (!key) {
            if (path.empty()) {
                fail("empty key name");
            }
            fail("unknown root key " + shown(path.substr(0, path.find(u'\\'))));
        }
        // An empty subkey means the root itself. splitRegeditPath drops empty parts, so a root
        // followed only by backslashes is caught as well.
        if (deleted && key->subkey.empty()) {
            fail("a root key cannot be deleted");
        }
        FOut.sections.push_back({std::u16string(path), deleted, {}, FLineNumber});
        // The pointer lasts only until the next push_back, which may move the sections. This is
        // the one place that adds a section, and it sets the pointer anew each time.
        FSection = &FOut.sections.back();
    }

    // Unescapes a quoted text from just after its opening quote; returns the position after
    // the closing quote.
    size_t readQuoted(std::u16string_view s, size_t i, std::u16string& out, const char* what) {
        for (; i < s.size(); ++i) {
            const char16_t c = s[i];
            if (c == '"') {
                return i + 1;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash that ends the line has nothing to escape, so this ends in the error for
            // a missing closing quote.
            if (++i == s.size()) {
                break;
            }
            // Just four escapes are known, and any other is an error instead of a guess: a path
            // typed with single backslashes, such as "C:\temp", stops at "\t".
            switch (s[i]) {
            case '\\':
            case '"':
                out += s[i];
                break;
            case 'n':
                out += u'\n';
                break;
            case 'r':
                out += u'\r';
                break;
            case '0':
                fail(std::string("\\0 in a ") + what + ": a NUL cannot be written this way");
            default:
                fail(std::string("unknown escape sequence \\") + toUtf8(s.substr(i, 1)) + " in a " +
                     what + " (only \\\\ \\\" \\n \\r are known)");
            }
        }
        fail(std::string(what) + " has no closing quote");
    }

    // Expects `i` at the '@' or the opening quote. '@' leaves the name empty, which stands for the
    // default value.
    void readValue(std::u16string_view line, size_t i) {
        if (!FSection) {
            fail("value before the first [key]");
        }
        if (FSection->deleted) {
            fail("value under a key that the file deletes");
        }
        RegeditValue entry;
        // Taken before the data is read: a hex list may run over several lines, and the entry is
        // to keep the line it starts on.
        entry.line = FLineNumber;
        if (line[i] == '@') {
            ++i;
        } else {
            i = readQuoted(line, i + 1, entry.value.name, "value name");
        }
        i = skipBlanks(line, i);
        if (i == line.size() || line[i] != '=') {
            fail("'=' expected after the value name");
        }
        i = skipBlanks(line, i + 1);
        size_t end = line.size();
        // Without the trailing blanks, a line with nothing but blanks after '=' is reported as
        // having no data.
        while (end > i && isBlank(line[end - 1])) {
            --end;
        }
        readData(line.substr(i, end - i), entry);
        FSection->values.push_back(std::move(entry));
    }

    // The first characters pick the form, and the prefixes are compared with their case, so
    // "DWORD:" is unknown data. The quoted, dword and deletion forms return at once; only the hex
    // forms go on to the list of bytes below.
    void readData(std::u16string_view data, RegeditValue& entry) {
        Value& v = entry.value;
        if (data.empty()) {
            fail("value has no data");
        }
        if (data.front() == '-') {
            if (!restIsEmpty(data, 1)) {
                fail("text after '-' of a deleted value: " + shown(data.substr(1)));
            }
            // Type and data keep their defaults: the flag alone tells a deletion from a value with
            // empty data.
            entry.deleted = true;
            return;
        }
        if (data.front() == '"') {
            std::u16string text;
            const size_t after = readQuoted(data, 1, text, "string");
            if (!restIsEmpty(data, after)) {
                fail("text after the closing quote: " +
                     shown(data.substr(skipBlanks(data, after))));
            }
            v.type = regtext::REG_SZ;
            v.data = regtext::stringData(text);
            return;
        }
        if (data.substr(0, 6) == u"dword:") {
            readDword(data.substr(6), v);
            return;
        }
        size_t i = 0;
        if (data.substr(0, 4) == u"hex:") {
            v.type = regtext::REG_BINARY;
            i = 4;
        } else if (data.substr(0, 4) == u"hex(") {
            i = 4;
            // Wider than the type it collects, and checked at each digit, so hex(100000000) is
            // seen as too large instead of wrapping to 0.
            uint64_t type = 0;
            size_t digits = 0;
            for (; i < data.size() && regtext::hexDigitValue(data[i]) >= 0; ++i, ++digits) {
                type = type * 16 + static_cast<uint64_t>(regtext::hexDigitValue(data[i]));
                if (type > 0xFFFFFFFFu) {
                    fail("type in hex(...) is larger than ffffffff");
                }
            }
            if (digits == 0 || data.substr(i, 2) != u"):") {
                fail("hex(...) needs a hex type number and \"):\", as in hex(2):");
            }
            v.type = static_cast<uint32_t>(type);
            i += 2;
        } else {
            fail("unknown data " + shown(data) +
                 ": expected \"string\", dword:, hex: or hex(type):");
        }
        readHexList(data, i, v.data);
        // Runs after the whole list is read, as a character may be split across a continuation. In
        // a version 5 file the bytes are already UTF-16 and stay as they are, and so does data of
        // other types.
        if (FOut.version == RegeditVersion::Regedit4 &&
            (v.type == regtext::REG_SZ || v.type == regtext::REG_EXPAND_SZ ||
             v.type == regtext::REG_MULTI_SZ)) {
            v.data = narrowTextToUtf16(v.data);
        }
    }

    void readDword(std::u16string_view s, Value& v) {
        size_t i = skipBlanks(s, 0);
        uint32_t value = 0;
        size_t digits = 0;
        for (; i < s.size() && regtext::hexDigitValue(s[i]) >= 0; ++i, ++digits) {
            value = (value << 4) | static_cast<uint32_t>(regtext::hexDigitValue(s[i]));
        }
        // More than eight digits would have pushed the first ones out of `value`, so the count
        // decides, even where the surplus digits are zeros. " 1f ; note" passes and gives 1F 00 00
        // 00.
        if (digits == 0 || digits > 8 || !restIsEmpty(s, i)) {
            fail("dword value needs 1 to 8 hex digits, not " + shown(s));
        }
        v.type = regtext::REG_DWORD;
        v.data = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    }

    // Comma-separated bytes, continued on the next lines after a trailing "\". Blank and
    // comment lines may come between the parts; the file's end closes the list.
    void readHexList(std::u16string_view s, size_t i, std::vector<uint8_t>& out) {
        // Each round takes one byte or one continuation. `s` and `i` are replaced when a new line
        // is fetched, so nothing may be kept from the old line across rounds.
        for (;;) {
            i = skipBlanks(s, i);
            // Reached at once for "hex:" with nothing behind it, which is a value with empty data,
            // and also after a comma that ends the line, which is therefore allowed.
            if (i == s.size() || s[i] == ';') {
                return;
            }
            // Seen only at the start of the list, after a comma or where a continuation has begun;
            // a '\' straight after a byte fails below for want of a comma.
            if (s[i] == '\\') {
                if (!restIsEmpty(s, i + 1)) {
                    fail("text after the continuation '\\': " +
                         shown(s.substr(skipBlanks(s, i + 1))));
                }
                if (!nextContinuation(s, i)) {
                    return;
                }
                continue;
            }
            const size_t start = i;
            // Accepts a "0x" prefix, so "0x1f" reads as 1F, but only with a hex digit behind it.
            // Otherwise the 0 is taken as the byte and the 'x' is reported.
            if (s[i] == '0' && i + 2 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
                regtext::hexDigitValue(s[i + 2]) >= 0) {
                i += 2;
            }
            unsigned byte = 0;
            size_t digits = 0;
            for (; i < s.size() && regtext::hexDigitValue(s[i]) >= 0; ++i, ++digits) {
                // Held at 0x100 once it gets there, so a long run of digits cannot overflow and
                // come back as a small number. Leading zeros do no harm: "001" is 1, while "100"
                // is refused.
                byte = std::min(byte * 16 + static_cast<unsigned>(regtext::hexDigitValue(s[i])),
                                0x100u);
            }
            if (digits == 0) {
                fail("hex byte expected at " + shown(s.substr(start)));
            }
            if (byte > 0xFF) {
                fail("hex byte " + shown(s.substr(start, i - start)) + " is larger than ff");
            }
            out.push_back(static_cast<uint8_t>(byte));
            if (i < s.size() && s[i] == ',') {
                ++i;
                continue;
            }
            if (!restIsEmpty(s, i)) {
                fail("',' expected after hex byte " + shown(s.substr(start, i - start)) + ", not " +
                     shown(s.substr(skipBlanks(s, i))));
            }
            return;
        }
    }

    // Moves `s` and `i` to the first line that carries data, and leaves both alone when the file
    // ends first. A key or value line where bytes are due is an error, so a stray '\' cannot
    // swallow it.
    bool nextContinuation(std::u16string_view& s, size_t& i) {
        std::u16string_view line;
        while (nextLine(line)) {
            const size_t j = skipBlanks(line, 0);
            if (j == line.size() || line[j] == ';') {
                continue;
            }
            if (regtext::hexDigitValue(line[j]) < 0) {
                fail("the hex data continued from the line before needs hex bytes here, not " +
                     shown(line.substr(j)));
            }
            s = line;
            i = j;
            return true;
        }
        return false;
    }

    // REGEDIT4 string data is text in the file's own 8-bit encoding; the registry holds
    // UTF-16 with a terminating NUL, which Windows adds when the file leaves it out.
    std::vector<uint8_t> narrowTextToUtf16(const std::vector<uint8_t>& bytes) const {
        // Empty data stays empty and gets no NUL; this also keeps units.back() below from being
        // called on an empty string.
        if (bytes.empty()) {
            return {};
        }
        const std::string_view narrow(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        std::u16string units;
        // The order of the two tests matters: decodeUtf8 fills `units` as it checks them. Only a
        // file known to be UTF-8 tries it, and bytes that fail are read as 1252 instead of being
        // refused.
        if (FOut.encoding != RegeditEncoding::Utf8 ||
            decodeUtf8(narrow, units) != std::string_view::npos) {
            units = cp1252ToUtf16(narrow);
        }
        // Adds a NUL only when the last unit is none: the byte 41 becomes 41 00 00 00, and 41 00
        // gives the same.
        if (units.back() != 0) {
            units += u'\0';
        }
        return unitsToData(units);
    }

    std::u16string_view FText;
    RegeditFile& FOut;
    // Where the next line starts.
    size_t FPos = 0;
    bool FDone = false;
    // Counts from 1 once the first line is read, and includes the lines taken by continuations.
    int FLineNumber = 0;
    // The section that values go to, inside FOut.sections; null until the first key.
    RegeditSection* FSection = nullptr;
};

// The reverse of Parser::readQuoted, with the same four escapes. Everything else goes out as it
// is, since the file is written in UTF-16.
void appendEscaped(std::u16string& out, std::u16string_view text) {
    for (char16_t c : text) {
        switch (c) {
        case '\\':
            out += u"\\\\";
            break;
        case '"':
            out += u"\\\"";
            break;
        case '\n':
            out += u"\\n";
            break;
        case '\r':
            out += u"\\r";
            break;
        default:
            out += c;
        }
    }
}

// REG_SZ data that a quoted string gives back exactly: whole UTF-16 units, one terminating
// NUL and no other.
bool isPlainString(const std::vector<uint8_t>& d) {
    if (d.size() < 2 || d.size() % 2 != 0 || d[d.size() - 1] != 0 || d[d.size() - 2] != 0) {
        return false;
    }
    // Stops short of the final unit. A NUL further inside would need "\0", which the parser
    // refuses, so such a string is written as hex.
    for (size_t i = 0; i + 2 < d.size(); i += 2) {
        if (d[i] == 0 && d[i + 1] == 0) {
            return false;
        }
    }
    return true;
}

void appendHexByte(std::u16string& out, uint8_t byte) {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
}

// `path` serves only the error message. The forms tried first are those that give the data back
// exactly; whatever does not fit them falls through to hex with its type number.
void appendValue(std::u16string& out, const RegeditValue& entry, std::u16string_view path) {
    const Value& v = entry.value;
    if (v.name.find(u'\0') != std::u16string::npos) {
        throw RegeditFileError("A value name with a NUL character cannot be written to a .reg "
                               "file (key " +
                               toUtf8(path) + ")");
    }
    // `out` holds the whole file so far, so the width of this line has to be measured from here.
    const size_t lineStart = out.size();
    if (v.name.empty()) {
        out += u"@=";
    } else {
        out += u'"';
        appendEscaped(out, v.name);
        out += u"\"=";
    }
    if (entry.deleted) {
        out += u"-\r\n";
        return;
    }
    if (v.type == regtext::REG_SZ && isPlainString(v.data)) {
        const std::u16string units = regtext::dataUnits(v.data);
        out += u'"';
        // Leaves off the terminating NUL, which reading a quoted string adds again.
        appendEscaped(out, std::u16string_view(units).substr(0, units.size() - 1));
        out += u"\"\r\n";
        return;
    }
    if (v.type == regtext::REG_DWORD && v.data.size() == 4) {
        out += u"dword:";
        // Highest byte first, as the data is stored low byte first: 78 56 34 12 is written as
        // 12345678.
        for (int i = 3; i >= 0; --i) {
            appendHexByte(out, v.data[static_cast<size_t>(i)]);
        }
        out += u"\r\n";
        return;
    }
    if (v.type == regtext::REG_BINARY) {
        out += u"hex:";
    } else {
        char buf[16];
        // The longest form, "hex(ffffffff):", has 14 characters and fits the buffer with its NUL.
        std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
        for (const char* p = buf; *p; ++p) {
            out += static_cast<char16_t>(*p);
        }
    }
    size_t lineLength = out.size() - lineStart;
    for (size_t i = 0; i < v.data.size(); ++i) {
        appendHexByte(out, v.data[i]);
        // No comma and no wrap after the last byte, so the list never ends in a continuation with
        // nothing to follow.
        if (i + 1 == v.data.size()) {
            break;
        }
        out += u',';
        lineLength += 3;
        // After `"a"=hex:`, 8 characters, each byte and comma add 3, so the line reaches 77 and
        // wraps after 23 bytes. The next lines begin with two blanks and take 25.
        if (lineLength >= kHexLineLimit) {
            out += u"\\\r\n  ";
            lineLength = 2;
        }
    }
    out += u"\r\n";
}

// Both names are accepted on reading, while regeditRootName gives back only the long one.
struct RootName {
    RegeditRoot root;
    std::u16string_view longName;
    std::u16string_view shortName;
};

constexpr RootName kRoots[] = {
    {RegeditRoot::LocalMachine, u"HKEY_LOCAL_MACHINE", u"HKLM"},
    {RegeditRoot::CurrentUser, u"HKEY_CURRENT_USER", u"HKCU"},
    {RegeditRoot::ClassesRoot, u"HKEY_CLASSES_ROOT", u"HKCR"},
    {RegeditRoot::Users, u"HKEY_USERS", u"HKU"},
    {RegeditRoot::CurrentConfig, u"HKEY_CURRENT_CONFIG", u"HKCC"},
};

// Folding ASCII letters is enough, as the root names it is used for hold nothing else.
bool equalsAsciiNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char16_t c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c + 32) : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

// The message gets the line number in front, while the bare detail is kept beside it, so that a
// caller can word its own message. A line of 0 or less means that no line applies.
RegeditFileError::RegeditFileError(int line, const std::string& detail)
    : PlatformError(line > 0 ? "line " + std::to_string(line) + ": " + detail : detail),
      FLine(line), FDetail(detail) {}

RegeditFile parseRegeditFile(std::string_view bytes) {
    RegeditFile file;
    // Must come before the parser is made: it sets file.encoding, and `text` has to stay alive
    // while the parser holds a view of it.
    const std::u16string text = decode(bytes, file.encoding);
    Parser(text, file).run();
    return file;
}

RegeditFile readRegeditFile(const fs::path& file) {
    std::string bytes;
    if (auto why = hostio::readInputFile(file, bytes)) {
        throw EFOpenError(file.string() + ": " + *why);
    }
    try {
        return parseRegeditFile(bytes);
    } catch (const RegeditFileError& e) {
        // Thrown anew to put the file's name in the message; the line and the bare detail are
        // passed on unchanged.
        throw RegeditFileError(file.string() + ": " + e.what(), e.line(), e.detail());
    }
}

// Any section or value that cannot be expressed throws, so the caller gets either the complete
// bytes or none. What is refused here is what Parser could not read back as the same content.
std::string formatRegeditFile(const RegeditFile& file) {
    std::u16string text(kHeader5);
    text += u"\r\n";
    for (const RegeditSection& section : file.sections) {
        const auto key = splitRegeditPath(section.path);
        if (!key) {
            throw RegeditFileError("Key " + shown(section.path) +
                                   " does not begin with a root key such as HKEY_CURRENT_USER");
        }
        // The length is given because the set itself holds a NUL, at which a plain literal would
        // end. Key paths are written without escapes, so a line break would cut the key line in
        // two.
        if (section.path.find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string::npos) {
            throw RegeditFileError("A key path with a line break or NUL cannot be written to a "
                                   ".reg file: " +
                                   shown(section.path));
        }
        if (section.deleted && (key->subkey.empty() || !section.values.empty())) {
            throw RegeditFileError(
                "The deletion of key " + shown(section.path) +
                (key->subkey.empty() ? " names a root key" : " cannot carry values"));
        }
        text += section.deleted ? u"\r\n[-" : u"\r\n[";
        text += section.path;
        text += u"]\r\n";
        for (const RegeditValue& value : section.values) {
            appendValue(text, value, section.path);
        }
    }
    text += u"\r\n";
    // The mark FF FE and then each unit low byte first: what decode recognizes as UTF-16.
    std::string bytes("\xFF\xFE", 2);
    bytes.reserve(2 + text.size() * 2);
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

void writeRegeditFile(const fs::path& file, const RegeditFile& content) {
    // Built before the disk is touched, so content that cannot be written leaves an existing file
    // alone.
    const std::string bytes = formatRegeditFile(content);
    const std::string name = file.string();
    // Through a link, the file it points to is replaced, not the link.
    struct stat st {};
    // stat follows links, so a link to a folder is refused like the folder itself. The result also
    // picks the wording of the last error below.
    const bool exists = ::stat(file.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        throw EFCreateError(name, "it is a folder");
    }
    hostio::FileReplacement out;
    if (const int err = out.begin(file, {std::nullopt, true})) {
        throw EFCreateError(name, std::strerror(err));
    }
    // errno is taken at once, before a later call can change it. The commit follows only when all
    // bytes were written.
    int err = hostio::writeAll(out.fd(), bytes.data(), bytes.size()) ? 0 : errno;
    if (!err) {
        err = out.commit();
    }
    if (err) {
        throw EWriteError("Cannot write the file " + name + ": " + std::strerror(err) + ". " +
                          (exists ? "The file was left as it was." : "No file was made."));
    }
}

std::optional<RegeditKey> splitRegeditPath(std::u16string_view path) {
    const size_t sep = path.find(u'\\');
    const std::u16string_view first = path.substr(0, sep);
    for (const RootName& r : kRoots) {
        if (!equalsAsciiNoCase(first, r.longName) && !equalsAsciiNoCase(first, r.shortName)) {
            continue;
        }
        RegeditKey key{r.root, {}};
        if (sep == std::u16string_view::npos) {
            return key;
        }
        const std::u16string_view rest = path.substr(sep + 1);
        size_t pos = 0;
        // `pos` may equal the length, for an empty rest or one that ends in a backslash; that
        // round finds an empty part, adds nothing and ends the loop.
        while (pos <= rest.size()) {
            size_t end = rest.find(u'\\', pos);
            if (end == std::u16string_view::npos) {
                end = rest.size();
            }
            if (end > pos) {
                if (!key.subkey.empty()) {
                    key.subkey += u'\\';
                }
                key.subkey += rest.substr(pos, end - pos);
            }
            pos = end + 1;
        }
        return key;
    }
    return std::nullopt;
}

std::u16string regeditRootName(RegeditRoot root) {
    for (const RootName& r : kRoots) {
        if (r.root == root) {
            return std::u16string(r.longName);
        }
    }
    return {};
}

} // namespace kvt
