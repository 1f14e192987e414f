/*
 * Checks how .reg files are read into sections of values, written back as text and replaced on
 * disk. The small builders make expected values and file bytes, which the tests compare with what
 * parseRegeditFile and formatRegeditFile give, mostly through tables of cases. Reading is covered
 * first, with accepted forms, refusals and their exact messages, and the encodings; then writing,
 * including the wrapping of long hex data and the round trip. The last tests work in a temporary
 * folder of their own and look at file modes, links and failed writes. The refusal messages are
 * compared whole, so a reworded message has to be changed here too.
 */
#include "platform/registry/regedit_file.h"

#include "platform/host_io.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>

namespace kvt {

// Values in failure messages: name, type and data bytes.
void PrintTo(const RegeditValue& v, std::ostream* os) {
    *os << "{\"";
    // Anything outside printable ASCII becomes '?', so two names that differ just there look the
    // same in a failure message.
    for (char16_t c : v.value.name) {
        *os << (c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    *os << "\"";
    // A deletion has a name but no type or data worth printing.
    if (v.deleted) {
        *os << " deleted}";
        return;
    }
    *os << " type " << std::hex << v.value.type << ":";
    // Each byte is widened to int, as a uint8_t would be printed as a character. The bytes come
    // out in hex, because the setting made for the type stays on the stream until it is put back
    // at the end.
    for (uint8_t b : v.value.data) {
        *os << " " << static_cast<int>(b);
    }
    *os << std::dec << "}";
}

namespace {

namespace fs = std::filesystem;
using regtext::REG_BINARY;
using regtext::REG_DWORD;
using regtext::REG_EXPAND_SZ;
using regtext::REG_MULTI_SZ;
using regtext::REG_NONE;
using regtext::REG_SZ;
using test::slurp;
using test::spit;
using namespace std::string_view_literals;

// Starts with the byte order mark FF FE and writes each unit low byte first, so "R" becomes 52 00.
// A character beyond U+FFFF is already two units in the view and needs no special care.
std::string utf16(std::u16string_view text) {
    std::string out("\xFF\xFE", 2);
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

// stringData adds the closing NUL, so the expected data is that of a complete string. Strings
// without their NUL are built with typed() instead.
RegeditValue sz(std::u16string name, std::u16string_view text) {
    return {{std::move(name), REG_SZ, regtext::stringData(text)}, false};
}
// Takes the data bytes as they are, with no NUL added and no check that they suit the type.
RegeditValue typed(std::u16string name, uint32_t type, std::vector<uint8_t> data) {
    return {{std::move(name), type, std::move(data)}, false};
}
// The data of a DWORD is its four bytes, lowest first: 0xffff gives ff ff 00 00.
RegeditValue dword(std::u16string name, uint32_t v) {
    return typed(std::move(name), REG_DWORD,
                 {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)});
}
// Type and data keep their defaults, which is what a parsed deletion has to equal.
RegeditValue deleted(std::u16string name) {
    RegeditValue v;
    v.value.name = std::move(name);
    v.deleted = true;
    return v;
}

const std::string kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";
const std::string kKeyLine = "[HKEY_CURRENT_USER\\Software\\Kvt]\r\n";

fs::path exportFixture(const std::string& name) {
    return test::dataFile("wine/exports/" + name);
}

// Gives the position of the first byte that differs. If one text is the beginning of the other,
// that is the length of the shorter one.
std::string firstDifference(const std::string& got, const std::string& want) {
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) {
        ++i;
    }
    return "first difference at byte " + std::to_string(i) + " of " + std::to_string(want.size());
}

// --- Reading ----------------------------------------------------------------------------

TEST(RegeditFile, WinesExportsAreWrittenBackByteForByte) {
    // One export has another root than the other two, and one was saved under a reg32 name; all
    // have to be reproduced down to the last byte, wrapping and blank lines included.
    for (const char* name :
         {"hklm-KvtFixture.reg", "hkcu-KvtFixture.reg", "hklm-KvtFixture-reg32.reg"}) {
        const std::string bytes = slurp(exportFixture(name));
        const RegeditFile file = parseRegeditFile(bytes);
        EXPECT_EQ(file.encoding, RegeditEncoding::Utf16) << name;
        const std::string again = formatRegeditFile(file);
        // Compared as a bool so that a failure prints the position of the first difference and not
        // two whole UTF-16 files.
        EXPECT_TRUE(again == bytes) << name << ": " << firstDifference(again, bytes);
    }
}

TEST(RegeditFile, AnExportReadsAsTheValuesWineHeld) {
    const RegeditFile file = parseRegeditFile(slurp(exportFixture("hkcu-KvtFixture.reg")));
    // Returns a reference into file, which has to outlive it. A path that is missing throws, so
    // the caller never gets an empty section in its place; the match is exact, case included.
    const auto find = [&](std::u16string_view path) -> const RegeditSection& {
        for (const auto& s : file.sections) {
            if (s.path == path) {
                return s;
            }
        }
        throw std::runtime_error("no section");
    };
    // The return type is deduced without a reference, so this hands out a copy of the value.
    const auto value = [](const RegeditSection& s, std::u16string_view name) {
        for (const auto& v : s.values) {
            if (v.value.name == name) {
                return v;
            }
        }
        throw std::runtime_error("no value");
    };
    const auto& top = find(u"HKEY_CURRENT_USER\\Software\\KvtFixture");
    // The default value is written as @ and read as a value with an empty name.
    EXPECT_EQ(top.values.front(), sz(u"", u"default value"));
    EXPECT_EQ(value(top, u"Back\\Slash"), sz(u"Back\\Slash", u"C:\\Program Files\\Kvt\\bin"));
    EXPECT_EQ(value(top, u"Quote\"Name"), sz(u"Quote\"Name", u"say \"hi\""));
    // Type b holds eight bytes, lowest first: these are the number 0x123456789abcdef0.
    EXPECT_EQ(value(top, u"Qword"),
              typed(u"Qword", 0xb, {0xf0, 0xde, 0xbc, 0x9a, 0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(value(top, u"Multi").value.type, REG_MULTI_SZ);
    EXPECT_EQ(value(top, u"Multi").value.data.size(), 30u);
    EXPECT_EQ(value(top, u"W\u00e4hrung\u20ac"),
              sz(u"W\u00e4hrung\u20ac", u"\u20ac \u03a9 \u4e2d\u6587"));

    const auto& exotic = find(u"HKEY_CURRENT_USER\\Software\\KvtFixture\\Exotic");
    // A quoted "@" is an ordinary name and must not be taken for the default value, whose name is
    // empty.
    EXPECT_EQ(value(exotic, u"@"), sz(u"@", u"value named @ (not the default value)"));
    EXPECT_EQ(value(exotic, u"Newline\nName"), sz(u"Newline\nName", u"line1\nline2\r\nline3"));
    EXPECT_EQ(value(exotic, u"Tab\tName"), sz(u"Tab\tName", u"a\tb"));
    // Half of a surrogate pair is kept as it stands. The literal is split because the "a" would
    // otherwise be read as a further digit of the escape.
    EXPECT_EQ(value(exotic, u"LoneSurrogate"), sz(u"LoneSurrogate", u"\xd800"
                                                                    u"a"));
    EXPECT_EQ(value(exotic, u"Bin200").value.data.size(), 200u);
    // A DWORD with no data cannot be written as dword: and has to keep its type together with its
    // empty data.
    EXPECT_EQ(value(exotic, u"DwordEmpty"), typed(u"DwordEmpty", REG_DWORD, {}));
    EXPECT_EQ(value(exotic, u"TypeFFFF0007"), typed(u"TypeFFFF0007", 0xffff0007, {1, 0, 0, 0}));
    // Kept as written, without the NUL that Wine's import would add.
    EXPECT_EQ(value(exotic, u"ExpandNoNul").value.data.size(), 12u);

    // Key names are not escaped: brackets, quotes and tabs stand as they are.
    EXPECT_NO_THROW(find(u"HKEY_CURRENT_USER\\Software\\KvtFixture\\Key[With]Brackets\"Quote"));
    // find() throws for a path that is not there, so not throwing is the whole check.
    EXPECT_NO_THROW(find(u"HKEY_CURRENT_USER\\Software\\KvtFixture\\Tab\tKey"));
    EXPECT_TRUE(find(u"HKEY_CURRENT_USER\\Software\\KvtFixture\\Nested").values.empty());
}

// One value as it stands in a file, and what the parser has to make of it.
struct ValueCase {
    const char* line; // one line, or several joined by "\r\n"
    RegeditValue expected;
};

TEST(RegeditFile, ValueForms) {
    // Hex bytes are read more freely than a dword: one digit, a 0x prefix, blanks after a comma
    // and a last comma all pass, so hex:1,0x2, 3, gives 01 02 03, while dword:0x10 is refused
    // further down. String types given in hex keep their bytes as written, without a NUL being
    // added. A continuation may be followed by comments and blank lines before its bytes go on,
    // and these need no indent.
    const ValueCase cases[] = {
        {R"("s"="text")", sz(u"s", u"text")},
        {R"(@="default")", sz(u"", u"default")},
        {R"("@"="named @")", sz(u"@", u"named @")},
        {R"("s"="")", sz(u"s", u"")},
        {R"("q\"n\\"="say \"hi\" in C:\\dir\\")", sz(u"q\"n\\", u"say \"hi\" in C:\\dir\\")},
        {R"("nl\n"="a\nb\rc")", sz(u"nl\n", u"a\nb\rc")},
        {"\"tab\"=\"a\tb\"", sz(u"tab", u"a\tb")},
        {R"("br[x]=y"="[]=@#;")", sz(u"br[x]=y", u"[]=@#;")},
        {R"("s" = "blanks around =")", sz(u"s", u"blanks around =")},
        {"  \"s\"=\"indented\"  ; comment  ", sz(u"s", u"indented")},
        {R"(@ = "default with blanks")", sz(u"", u"default with blanks")},
        {R"("d"=dword:0000ffff)", dword(u"d", 0xffff)},
        {R"("d"=dword:FFFFFFFF)", dword(u"d", 0xffffffff)},
        {R"("d"=dword:1)", dword(u"d", 1)},
        {"\"d\"=dword:\t12 ;c", dword(u"d", 0x12)},
        {R"("b"=hex:01,02,ff)", typed(u"b", REG_BINARY, {1, 2, 0xff})},
        {R"("b"=hex:)", typed(u"b", REG_BINARY, {})},
        {R"("b"=hex:1,0x2, 3,)", typed(u"b", REG_BINARY, {1, 2, 3})},
        {R"("b"=hex:01,02;comment)", typed(u"b", REG_BINARY, {1, 2})},
        {R"("e"=hex(2):25,00,50,00,00,00)", typed(u"e", REG_EXPAND_SZ, {0x25, 0, 0x50, 0, 0, 0})},
        {R"("e"=hex(2):41,00)", typed(u"e", REG_EXPAND_SZ, {0x41, 0})},
        {R"("m"=hex(7):61,00,00,00,00,00)", typed(u"m", REG_MULTI_SZ, {0x61, 0, 0, 0, 0, 0})},
        {R"("n"=hex(0):)", typed(u"n", REG_NONE, {})},
        {R"("q"=hex(b):01,00,00,00,00,00,00,80)", typed(u"q", 0xb, {1, 0, 0, 0, 0, 0, 0, 0x80})},
        {R"("t"=hex(FFFF0007):01)", typed(u"t", 0xffff0007, {1})},
        {R"("x"=hex(1):41,00)", typed(u"x", REG_SZ, {0x41, 0})},
        {"\"c\"=hex:01,02,\\\r\n  03,04", typed(u"c", REG_BINARY, {1, 2, 3, 4})},
        {"\"c\"=hex:01,\\ ; more below\r\n; between\r\n\r\n  02", typed(u"c", REG_BINARY, {1, 2})},
        {"\"c\"=hex:01,\\\r\n02", typed(u"c", REG_BINARY, {1, 2})},
        {"\"c\"=hex:\\\r\n  01", typed(u"c", REG_BINARY, {1})},
        {R"("del"=-)", deleted(u"del")},
        {R"(@=-)", deleted(u"")},
        {R"("del" = - ; gone)", deleted(u"del")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Declared outside the assertion, since a variable made within the macro's statement would
        // be gone after it.
        RegeditFile file;
        ASSERT_NO_THROW(file = parseRegeditFile(kHeader + kKeyLine + c.line + "\r\n"));
        ASSERT_EQ(file.sections.size(), 1u);
        // A continued line must still give one value, not one for each line; the index below also
        // depends on this.
        ASSERT_EQ(file.sections[0].values.size(), 1u);
        EXPECT_EQ(file.sections[0].values[0], c.expected);
    }
}

// A view and not a plain C string, because one case holds a real NUL, at which a C string would
// end.
struct RefusalCase {
    std::string_view lines; // from line 4 on
    const char* message;
};

TEST(RegeditFile, RefusedLinesNameTheLineAndTheFault) {
    const RefusalCase cases[] = {
        {R"("v"=dword:123456789)",
         "line 4: dword value needs 1 to 8 hex digits, not \"123456789\""},
        {R"("v"=dword:)", "line 4: dword value needs 1 to 8 hex digits, not \"\""},
        {R"("v"=dword:0x10)", "line 4: dword value needs 1 to 8 hex digits, not \"0x10\""},
        {R"("v"=dword:1 x)", "line 4: dword value needs 1 to 8 hex digits, not \"1 x\""},
        {R"("v"=DWORD:1)",
         "line 4: unknown data \"DWORD:1\": expected \"string\", dword:, hex: or hex(type):"},
        {R"("v"=str(2):"x")", "line 4: unknown data \"str(2):\"x\"\": expected \"string\", "
                              "dword:, hex: or hex(type):"},
        {R"("v"=)", "line 4: value has no data"},
        {R"("v"=hex:01 02)", "line 4: ',' expected after hex byte \"01\", not \"02\""},
        {R"("v"=hex:01 ,02)", "line 4: ',' expected after hex byte \"01\", not \",02\""},
        {R"("v"=hex:01,,02)", "line 4: hex byte expected at \",02\""},
        {R"("v"=hex:100)", "line 4: hex byte \"100\" is larger than ff"},
        {R"("v"=hex:01\)", "line 4: ',' expected after hex byte \"01\", not \"\\\""},
        {R"("v"=hex(0x2):41)",
         "line 4: hex(...) needs a hex type number and \"):\", as in hex(2):"},
        {R"("v"=hex(2)41)", "line 4: hex(...) needs a hex type number and \"):\", as in hex(2):"},
        {R"("v"=hex(100000000):00)", "line 4: type in hex(...) is larger than ffffffff"},
        {"\"v\"=hex:01,\\ x", "line 4: text after the continuation '\\': \"x\""},
        {"\"v\"=hex:01,\\\r\n\"w\"=dword:1",
         "line 5: the hex data continued from the line before needs hex bytes here, not "
         "\"\"w\"=dword:1\""},
        {R"("v"="a\tb")",
         "line 4: unknown escape sequence \\t in a string (only \\\\ \\\" \\n \\r are known)"},
        {R"("v\x"="a")",
         "line 4: unknown escape sequence \\x in a value name (only \\\\ \\\" \\n \\r are known)"},
        {R"("v"="a\0b")", "line 4: \\0 in a string: a NUL cannot be written this way"},
        {R"("v"="abc)", "line 4: string has no closing quote"},
        {R"("v"="abc\")", "line 4: string has no closing quote"},
        {R"("v=1)", "line 4: value name has no closing quote"},
        {R"("v"="x" junk)", "line 4: text after the closing quote: \"junk\""},
        {R"("v"="x""y")", "line 4: text after the closing quote: \"\"y\"\""},
        {R"("v"=-x)", "line 4: text after '-' of a deleted value: \"x\""},
        {R"("v" "x")", "line 4: '=' expected after the value name"},
        {R"(@"x")", "line 4: '=' expected after the value name"},
        {R"('v'='x')", "line 4: expected a [key], a value or a ; comment, not \"'v'='x'\""},
        {"#comment", "line 4: expected a [key], a value or a ; comment, not \"#comment\""},
        {"[ HKEY_CURRENT_USER\\X]", "line 4: blank after '[' in the key name"},
        {"[HKEY_CURRENT_USER\\X", "line 4: key name has no closing ']'"},
        {"[HKEY_CURRENT_USER\\X] junk", "line 4: text after the key name: \"junk\""},
        {"[HKEY_BOGUS\\X]", "line 4: unknown root key \"HKEY_BOGUS\""},
        {"[Software\\X]", "line 4: unknown root key \"Software\""},
        {"[]", "line 4: empty key name"},
        {"[-HKEY_CURRENT_USER]", "line 4: a root key cannot be deleted"},
        {"[-HKEY_CURRENT_USER\\X]\r\n\"v\"=\"x\"",
         "line 5: value under a key that the file deletes"},
        {"\"v\"=\"a\0b\""sv, "line 4: NUL character in the line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        // Built from the view with its length, which keeps the NUL of the last case in the text.
        const std::string text = kHeader + kKeyLine + std::string(c.lines) + "\r\n";
        try {
            parseRegeditFile(text);
            ADD_FAILURE() << "accepted";
        } catch (const RegeditFileError& e) {
            // The message is compared whole, so a line refused for another reason than the
            // expected one fails as well.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(RegeditFile, RefusedFiles) {
    // The header has to match exactly: one blank after it or one empty line before it is enough
    // for a refusal. A UTF-8 byte order mark settles the encoding, so a lone E9 byte after it is
    // an error, though the same byte in a file without the mark makes it 1252 text. Byte strings
    // with NULs are given their length, as they would otherwise end at the first one.
    const struct {
        std::string bytes;
        const char* message;
    } cases[] = {
        {"", "line 1: not a registry file: the first line must be \"Windows Registry Editor "
             "Version 5.00\" or \"REGEDIT4\""},
        {"\r\nREGEDIT4\r\n", "line 1: not a registry file: the first line must be \"Windows "
                             "Registry Editor Version 5.00\" or \"REGEDIT4\""},
        {"[HKEY_CURRENT_USER\\X]\r\n", "line 1: not a registry file: the first line must be "
                                       "\"Windows Registry Editor Version 5.00\" or \"REGEDIT4\""},
        {"REGEDIT\r\nHKEY_CLASSES_ROOT\\.txt = txtfile\r\n",
         "line 1: unsupported header \"REGEDIT\": only \"Windows Registry Editor Version 5.00\" "
         "and \"REGEDIT4\" are read"},
        {"REGEDIT4 \r\n", "line 1: unsupported header \"REGEDIT4 \": only \"Windows Registry "
                          "Editor Version 5.00\" and \"REGEDIT4\" are read"},
        {"Windows Registry Editor Version 5.00 \r\n",
         "line 1: not a registry file: the first line must be \"Windows Registry Editor Version "
         "5.00\" or \"REGEDIT4\""},
        {std::string("R\0E\0G\0", 6), "line 1: UTF-16 text without a byte order mark"},
        {std::string("\xFE\xFF\0R", 4),
         "line 1: UTF-16 big-endian text is not supported; save the file as UTF-16LE or UTF-8"},
        {"\xEF\xBB\xBFREGEDIT4\r\n[HKEY_CURRENT_USER\\X]\r\n\"v\"=\"caf\xE9\"\r\n",
         "line 3: the text is not valid UTF-8"},
        {utf16(u"REGEDIT4\r\n") + "x", "line 2: the file ends in the middle of a UTF-16 character"},
        {"REGEDIT4\r\n\"v\"=\"x\"\r\n", "line 2: value before the first [key]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        try {
            parseRegeditFile(c.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const RegeditFileError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(RegeditFile, KeysAndDeletionsInFileOrder) {
    const RegeditFile file =
        parseRegeditFile(kHeader + "; a comment\r\n"
                                   "[HKLM\\Software\\A]\r\n"
                                   "\"v\"=\"1\"\r\n"
                                   "  [-HKEY_LOCAL_MACHINE\\Software\\B]  ; gone\r\n"
                                   "[hkey_current_user\\Software\\Key[With]Brackets]\r\n"
                                   "[HKEY_CURRENT_USER]\r\n"
                                   "\"atRoot\"=dword:1\r\n"
                                   "[HKLM\\Software\\A]\r\n"
                                   "\"v\"=-\r\n");
    // Five sections from four different keys: a key that comes twice is not merged, since the
    // deletion of its value has to come after the value was set.
    ASSERT_EQ(file.sections.size(), 5u);
    // The short root name is kept as written; neither it nor the case of a root further down is
    // changed to the full name.
    EXPECT_EQ(file.sections[0], (RegeditSection{u"HKLM\\Software\\A", false, {sz(u"v", u"1")}}));
    EXPECT_EQ(file.sections[1], (RegeditSection{u"HKEY_LOCAL_MACHINE\\Software\\B", true, {}}));
    // The key name ends at the last bracket here, not at the first closing one.
    EXPECT_EQ(file.sections[2].path, u"hkey_current_user\\Software\\Key[With]Brackets");
    EXPECT_EQ(file.sections[3],
              (RegeditSection{u"HKEY_CURRENT_USER", false, {dword(u"atRoot", 1)}}));
    EXPECT_EQ(file.sections[4].values, std::vector<RegeditValue>{deleted(u"v")});
}

TEST(RegeditFile, LineEndsAndTheFileEnd) {
    // Each | stands for a line end and is replaced below. The last line has none, so the file's
    // end must close a value as well.
    const std::string body = "Windows Registry Editor Version 5.00|[HKEY_CURRENT_USER\\K]|"
                             "\"b\"=hex:01,\\|  02|\"s\"=\"x\"";
    const auto with = [&](const std::string& eol) {
        std::string s = body;
        // Searches from the start again after each replacement. This ends because none of the line
        // ends put in holds a | itself.
        for (size_t p; (p = s.find('|')) != std::string::npos;) {
            s.replace(p, 1, eol);
        }
        return s;
    };
    const RegeditFile crlf = parseRegeditFile(with("\r\n"));
    ASSERT_EQ(crlf.sections.size(), 1u);
    EXPECT_EQ(crlf.sections[0].values,
              (std::vector<RegeditValue>{typed(u"b", REG_BINARY, {1, 2}), sz(u"s", u"x")}));
    for (const char* eol : {"\n", "\r"}) {
        // The character code labels a failure, 10 or 13, as the line end itself would not show.
        EXPECT_EQ(parseRegeditFile(with(eol)).sections, crlf.sections) << int(eol[0]);
    }
    // A continuation that the file's end cuts short keeps the bytes before it, as Wine does.
    const RegeditFile cut = parseRegeditFile(with("\n") + "\n\"c\"=hex:03,\\\n");
    EXPECT_EQ(cut.sections[0].values.back(), typed(u"c", REG_BINARY, {3}));
}

// é, € and a quote in a name and its data, in every encoding a file may come in.
TEST(RegeditFile, EveryEncodingGivesTheSameText) {
    // The quote has to be escaped in the file, as has the backslash that ends the data, so each
    // encoding is also tested together with the escapes.
    const std::u16string name = u"Caf\u00e9 \u20ac\"";
    const std::u16string data = u"\u00e9\u00e8 \u20ac 100\\";
    const std::string utf8Body = "[HKEY_CURRENT_USER\\Software\\Caf\xC3\xA9]\r\n"
                                 "\"Caf\xC3\xA9 \xE2\x82\xAC\\\"\"=\"\xC3\xA9\xC3\xA8 \xE2\x82\xAC "
                                 "100\\\\\"\r\n";
    // In code page 1252 the euro sign is the single byte 80 and é is E9. Neither forms valid UTF-8
    // where it stands, which is how this text can be told from the UTF-8 body when no mark is
    // there.
    const std::string cp1252Body = "[HKEY_CURRENT_USER\\Software\\Caf\xE9]\r\n"
                                   "\"Caf\xE9 \x80\\\"\"=\"\xE9\xE8 \x80 100\\\\\"\r\n";
    // The two substr calls cut off the last character, the quote of the name and the backslash of
    // the data, which are then written out in their escaped form.
    const std::u16string utf16Body = u"[HKEY_CURRENT_USER\\Software\\Caf\u00e9]\r\n\"" +
                                     name.substr(0, 6) + u"\\\"\"=\"" + data.substr(0, 8) +
                                     u"\\\\\"\r\n";
    // The header line does not decide the encoding: both versions are read as UTF-8 or as 1252
    // depending on the bytes that follow it.
    const struct {
        const char* what;
        std::string bytes;
        RegeditEncoding encoding;
        RegeditVersion version;
    } cases[] = {
        {"UTF-16LE", utf16(u"Windows Registry Editor Version 5.00\r\n\r\n" + utf16Body),
         RegeditEncoding::Utf16, RegeditVersion::Version5},
        {"UTF-8 with BOM", "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n" + utf8Body,
         RegeditEncoding::Utf8, RegeditVersion::Version5},
        {"UTF-8", "Windows Registry Editor Version 5.00\r\n" + utf8Body, RegeditEncoding::Utf8,
         RegeditVersion::Version5},
        {"1252", "Windows Registry Editor Version 5.00\r\n" + cp1252Body, RegeditEncoding::Cp1252,
         RegeditVersion::Version5},
        {"REGEDIT4 in 1252", "REGEDIT4\r\n" + cp1252Body, RegeditEncoding::Cp1252,
         RegeditVersion::Regedit4},
        {"REGEDIT4 in UTF-8", "REGEDIT4\r\n" + utf8Body, RegeditEncoding::Utf8,
         RegeditVersion::Regedit4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RegeditFile file;
        ASSERT_NO_THROW(file = parseRegeditFile(c.bytes));
        EXPECT_EQ(file.encoding, c.encoding);
        EXPECT_EQ(file.version, c.version);
        ASSERT_EQ(file.sections.size(), 1u);
        EXPECT_EQ(file.sections[0].path, u"HKEY_CURRENT_USER\\Software\\Caf\u00e9");
        // The same expected value for all six files, so a difference in any decoder shows here.
        EXPECT_EQ(file.sections[0].values, std::vector<RegeditValue>{sz(name, data)});
    }
}

// REGEDIT4 string data in hex is text in the file's code page, where version 5.00 has UTF-16.
TEST(RegeditFile, Regedit4HexStringsAreSingleByteText) {
    // The parsed file is a temporary. The value is returned as a copy, so it outlives the file it
    // came from.
    const auto value = [](const std::string& header, const std::string& line) {
        return parseRegeditFile(header + "\r\n[HKEY_CURRENT_USER\\K]\r\n" + line + "\r\n")
            .sections[0]
            .values[0];
    };
    // Five bytes become five UTF-16 units: e9 is é in 1252, and the 00 becomes the closing NUL
    // that stringData adds on the other side.
    EXPECT_EQ(value("REGEDIT4", "\"e\"=hex(2):25,50,e9,25,00"),
              typed(u"e", REG_EXPAND_SZ, regtext::stringData(u"%P\u00e9%")));
    EXPECT_EQ(value("REGEDIT4", "\"e\"=hex(2):25,50,e9,25"),
              typed(u"e", REG_EXPAND_SZ, regtext::stringData(u"%P\u00e9%")))
        << "the missing NUL is added";
    // The last of the two closing NULs is the one stringData adds, so the text given to it has
    // four units: a, NUL, b, NUL.
    EXPECT_EQ(value("REGEDIT4", "\"m\"=hex(7):61,00,62,00,00"),
              typed(u"m", REG_MULTI_SZ, regtext::stringData(std::u16string(u"a\0b\0", 4))));
    // Empty data stays empty: the missing NUL is added to a string that has bytes, not to one that
    // has none.
    EXPECT_EQ(value("REGEDIT4", "\"e\"=hex(2):"), typed(u"e", REG_EXPAND_SZ, {}));
    // Binary data is no text, so e9 is not widened.
    EXPECT_EQ(value("REGEDIT4", "\"b\"=hex:e9"), typed(u"b", REG_BINARY, {0xe9}));
    // Here the bytes are UTF-16 already and are taken over unchanged, without a closing NUL.
    EXPECT_EQ(value("Windows Registry Editor Version 5.00", "\"e\"=hex(2):25,00,e9,00"),
              typed(u"e", REG_EXPAND_SZ, {0x25, 0, 0xe9, 0}));
}

// --- Writing ----------------------------------------------------------------------------

std::string valueLines(const std::vector<RegeditValue>& values) {
    // Encoding and version are left at their defaults, which the caller expects to be UTF-16 and
    // version 5.00.
    RegeditFile file;
    file.sections.push_back({u"HKEY_CURRENT_USER\\K", false, values});
    return formatRegeditFile(file);
}

TEST(RegeditFile, ValuesAreWrittenAsWineExportsThem) {
    // Thirty bytes counting up from 0, enough to need a second line, with values that show where
    // the break falls.
    std::vector<uint8_t> bytes30(30);
    for (size_t i = 0; i < bytes30.size(); ++i) {
        bytes30[i] = static_cast<uint8_t>(i);
    }
    // For the wrapped cases: "b"=hex: takes 8 characters and each byte with its comma 3, so 23
    // bytes reach 8 + 69 = 77 and the line breaks after 16. With the longer name the start takes
    // 21 characters; 18 bytes give 75, so a 19th still fits in before the break, at 78. Following
    // lines begin with two blanks. Strings and DWORDs whose data has not the usual shape are
    // written as hex with their type number, which keeps the bytes as they are.
    const struct {
        RegeditValue value;
        std::u16string line;
    } cases[] = {
        {sz(u"", u"default"), u"@=\"default\""},
        {sz(u"@", u"x"), u"\"@\"=\"x\""},
        {sz(u"q\"\\", u"a\"b\\c\nd\re\tf\u00e9\u20ac\U0001F600"),
         u"\"q\\\"\\\\\"=\"a\\\"b\\\\c\\nd\\re\tf\u00e9\u20ac\U0001F600\""},
        {dword(u"d", 0x12345678), u"\"d\"=dword:12345678"},
        {typed(u"b", REG_BINARY, {}), u"\"b\"=hex:"},
        {typed(u"e", REG_EXPAND_SZ, {0x25, 0, 0, 0}), u"\"e\"=hex(2):25,00,00,00"},
        {typed(u"t", 0xffff0007, {1}), u"\"t\"=hex(ffff0007):01"},
        // Wine's export would lose these: a string without its NUL, a short DWORD.
        {typed(u"s", REG_SZ, {0x61, 0, 0x62, 0}), u"\"s\"=hex(1):61,00,62,00"},
        {typed(u"s", REG_SZ, {0x61, 0, 0, 0, 0x62, 0, 0, 0}),
         u"\"s\"=hex(1):61,00,00,00,62,00,00,00"},
        {typed(u"d", REG_DWORD, {1, 2}), u"\"d\"=hex(4):01,02"},
        {deleted(u"gone"), u"\"gone\"=-"},
        {deleted(u""), u"@=-"},
        // Wrapped once a line reaches 77 characters, counting the name.
        {typed(u"b", REG_BINARY, bytes30),
         u"\"b\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\r\n"
         u"  17,18,19,1a,1b,1c,1d"},
        {typed(u"Longer name", REG_MULTI_SZ, bytes30),
         u"\"Longer name\"=hex(7):00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,\\\r\n"
         u"  13,14,15,16,17,18,19,1a,1b,1c,1d"},
    };
    for (const auto& c : cases) {
        // A blank line follows the header and also the last value of a section, hence the two line
        // ends after the value.
        const std::string want = utf16(u"Windows Registry Editor Version 5.00\r\n\r\n"
                                       u"[HKEY_CURRENT_USER\\K]\r\n" +
                                       c.line + u"\r\n\r\n");
        EXPECT_EQ(valueLines({c.value}), want);
    }
}

TEST(RegeditFile, WhatIsWrittenReadsBackTheSame) {
    RegeditFile file;
    // Chosen for what could be lost on the way: escapes, a name beyond U+FFFF, half a surrogate
    // pair, a string of a single byte, which is not even one whole UTF-16 unit, and a deletion
    // among the values.
    file.sections.push_back(
        {u"HKEY_LOCAL_MACHINE\\Software\\Caf\u00e9 \u20ac\\Key[With]Brackets\"Quote",
         false,
         {sz(u"", u""), sz(u"line\r\nbreak \"quoted\" C:\\dir\\", u"\\\\server\\share\\\""),
          sz(u"\u00e9\u20ac\u4e2d\U0001F600", u"\xd800 lone"), typed(u"s", REG_SZ, {0x61}),
          typed(u"x", REG_EXPAND_SZ, regtext::stringData(u"%SystemRoot%\\system32")),
          typed(u"q", 0xb, {8, 7, 6, 5, 4, 3, 2, 1}), dword(u"d", 0), deleted(u"old")}});
    // A deleted key and a key without values look alike but for the flag, which has to survive.
    file.sections.push_back({u"HKEY_CURRENT_USER\\Software\\Gone", true, {}});
    file.sections.push_back({u"HKCU\\Software\\Empty", false, {}});
    const RegeditFile again = parseRegeditFile(formatRegeditFile(file));
    // Both sections and values are compared in their order, and root names in the spelling they
    // were given, HKCU included.
    EXPECT_EQ(again.sections, file.sections);
}

TEST(RegeditFile, WhatNoRegFileCanHoldIsRefused) {
    // These can be built in memory but would not read back as what they are: a line break would
    // split the key line, for example. The name with a NUL is given its length of 3, or it would
    // end after the "a".
    const struct {
        RegeditSection section;
        const char* message;
    } cases[] = {
        {{u"Software\\X", false, {}},
         "Key \"Software\\X\" does not begin with a root key such as HKEY_CURRENT_USER"},
        {{u"HKEY_CURRENT_USER\\Line\nBreak", false, {}},
         "A key path with a line break or NUL cannot be written to a .reg file: "
         "\"HKEY_CURRENT_USER\\Line\nBreak\""},
        {{u"HKEY_CURRENT_USER\\X", true, {sz(u"v", u"x")}},
         "The deletion of key \"HKEY_CURRENT_USER\\X\" cannot carry values"},
        {{u"HKEY_CURRENT_USER", true, {}},
         "The deletion of key \"HKEY_CURRENT_USER\" names a root key"},
        {{u"HKEY_CURRENT_USER\\X", false, {sz(std::u16string(u"a\0b", 3), u"x")}},
         "A value name with a NUL character cannot be written to a .reg file (key "
         "HKEY_CURRENT_USER\\X)"},
    };
    for (const auto& c : cases) {
        RegeditFile file;
        file.sections.push_back(c.section);
        try {
            formatRegeditFile(file);
            // Reached just when nothing was thrown. The expected message names the case, as these
            // have no name of their own.
            ADD_FAILURE() << c.message;
        } catch (const RegeditFileError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(RegeditFile, RootsOfPaths) {
    const struct {
        std::u16string_view path;
        std::optional<RegeditRoot> root;
        std::u16string_view subkey;
    } cases[] = {
        {u"HKEY_LOCAL_MACHINE\\Software\\X", RegeditRoot::LocalMachine, u"Software\\X"},
        {u"hklm\\Software", RegeditRoot::LocalMachine, u"Software"},
        {u"HKCU", RegeditRoot::CurrentUser, u""},
        {u"HKEY_CURRENT_USER\\", RegeditRoot::CurrentUser, u""},
        {u"HKCR\\.txt", RegeditRoot::ClassesRoot, u".txt"},
        {u"HKU\\.Default", RegeditRoot::Users, u".Default"},
        {u"HKEY_CURRENT_CONFIG\\System", RegeditRoot::CurrentConfig, u"System"},
        {u"HKCU\\a\\\\b\\", RegeditRoot::CurrentUser, u"a\\b"},
        {u"HKEY_LOCAL_MACHINEX\\Software", std::nullopt, u""},
        {u"HKLMSoftware", std::nullopt, u""},
        {u"\\HKLM\\Software", std::nullopt, u""},
        {u"", std::nullopt, u""},
    };
    for (const auto& c : cases) {
        const auto key = splitRegeditPath(c.path);
        // Checked before the values are used, as *c.root below would be read from an empty
        // optional if just one side had a root.
        ASSERT_EQ(key.has_value(), c.root.has_value()) << std::string(c.path.begin(), c.path.end());
        if (key) {
            EXPECT_EQ(key->root, *c.root);
            EXPECT_EQ(key->subkey, c.subkey);
        }
    }
    // The name given back is the long form, not the short one that paths may also use.
    EXPECT_EQ(regeditRootName(RegeditRoot::CurrentConfig), u"HKEY_CURRENT_CONFIG");
}

// --- Files ------------------------------------------------------------------------------

class RegeditFileOnDisk : public ::testing::Test {
  protected:
    // Each test gets a folder of its own, so that entries() counts nothing but what that test
    // made.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kvt-regedit-XXXXXX").string();
        // mkdtemp replaces the X's in the string itself, so the folder's name is known after this
        // call and FDir has to be set from it then.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        FDir = pattern;
    }
    void TearDown() override {
        // Lifts the limit even if a test stopped before doing so itself; otherwise the writes of
        // later tests would fail.
        hostio::setWriteBudgetForTests(std::nullopt);
        std::error_code ec;
        // One test takes away the right to write to the folder, without which its files could not
        // be removed. Errors go to ec, so that cleaning up does not throw.
        fs::permissions(FDir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(FDir, ec);
    }
    // Made anew for each call, and the same each time, so a written file can be compared with a
    // second sample.
    static RegeditFile sample() {
        RegeditFile file;
        file.sections.push_back({u"HKEY_CURRENT_USER\\Software\\Kvt", false, {sz(u"v", u"x")}});
        return file;
    }
    // Counts all entries, hidden ones too, so a temporary file left behind raises the number.
    size_t entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(FDir), {}));
    }
    fs::path FDir;
};

TEST_F(RegeditFileOnDisk, ReadingNamesTheFileAndTheLine) {
    const fs::path file = FDir / "bad file.reg";
    spit(file, kHeader + kKeyLine + "\"v\"=dword:xyz\r\n");
    try {
        readRegeditFile(file);
        FAIL() << "accepted";
    } catch (const RegeditFileError& e) {
        // The parser's message comes after the file's path, and the blank in the name needs no
        // quoting.
        EXPECT_EQ(std::string(e.what()),
                  file.string() + ": line 4: dword value needs 1 to 8 hex digits, not \"xyz\"");
        // The line can also be had as a number, apart from the text.
        EXPECT_EQ(e.line(), 4);
    }
    // A file that cannot be opened is another error than one with bad contents.
    EXPECT_THROW(readRegeditFile(FDir / "missing.reg"), EFOpenError);
}

TEST_F(RegeditFileOnDisk, WritingReplacesTheFileWholeAndKeepsItsMode) {
    const fs::path file = FDir / "out.reg";
    spit(file, "old");
    ::chmod(file.c_str(), 0640);
    writeRegeditFile(file, sample());
    EXPECT_EQ(slurp(file), formatRegeditFile(sample()));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Mode 0640 was set on the old file before the write and has to carry over to the contents
    // that replaced it. The mask leaves out the bits that tell the type of file.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(), 1u) << "no temporary file is left";
    EXPECT_EQ(readRegeditFile(file).sections, sample().sections);
}

TEST_F(RegeditFileOnDisk, AFailedWriteLeavesTheOldFile) {
    const fs::path file = FDir / "out.reg";
    spit(file, "old contents");
    // Makes the write fail partway, after which neither the old file nor the folder may show a
    // trace of it.
    hostio::setWriteBudgetForTests(10);
    EXPECT_THROW(writeRegeditFile(file, sample()), EWriteError);
    hostio::setWriteBudgetForTests(std::nullopt);
    EXPECT_EQ(slurp(file), "old contents");
    // The unfinished new file has been removed as well, leaving out.reg alone.
    EXPECT_EQ(entries(), 1u);

    ::chmod(FDir.c_str(), 0500);
    if (::access(FDir.c_str(), W_OK) != 0) { // root writes anyway
        // Without the right to write to the folder no new file can be made in it, so this fails on
        // creating and not on writing as above.
        EXPECT_THROW(writeRegeditFile(file, sample()), EFCreateError);
        EXPECT_EQ(slurp(file), "old contents");
    }
}

TEST_F(RegeditFileOnDisk, WritingThroughALinkReplacesItsTarget) {
    const fs::path target = FDir / "target.reg";
    spit(target, "old");
    // The link holds a bare name, which is looked up in the link's own folder and not in the
    // current one.
    fs::create_symlink("target.reg", FDir / "link.reg");
    writeRegeditFile(FDir / "link.reg", sample());
    // Replacing the link itself would leave a plain file here and the old text in the target.
    EXPECT_TRUE(fs::is_symlink(FDir / "link.reg"));
    EXPECT_EQ(slurp(target), formatRegeditFile(sample()));
}

} // namespace
} // namespace kvt
