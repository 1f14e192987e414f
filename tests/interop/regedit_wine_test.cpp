// .reg files and the Wine runner against real Wine: what we write, "reg import" takes; what
// "reg export" writes, we read and write back byte for byte; and the behaviours of Wine that
// writing through a running Wine relies on. Needs Debian's wine package; skipped without it
// unless KVT_REQUIRE_WINE is set.
#include "platform/registry/regedit_file.h"
#include "platform/registry/wine_command.h"

#include "tests/support/test_env.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <ostream>

namespace kvt {

// Values in failure messages: name, type and data bytes.
void PrintTo(const RegeditValue& v, std::ostream* os) {
    *os << "{\"";
    for (char16_t c : v.value.name) {
        *os << (c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    *os << "\"";
    if (v.deleted) {
        *os << " deleted}";
        return;
    }
    *os << " type " << std::hex << v.value.type << ":";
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

bool haveWine() {
    const WinePrograms programs = findWinePrograms();
    return !programs.wine.empty() && !programs.wineserver.empty();
}

RegeditValue value(std::u16string name, uint32_t type, std::vector<uint8_t> data) {
    return {{std::move(name), type, std::move(data)}, false};
}
RegeditValue sz(std::u16string name, std::u16string_view text) {
    return value(std::move(name), REG_SZ, regtext::stringData(text));
}
RegeditValue deleted(std::u16string name) {
    RegeditValue v;
    v.value.name = std::move(name);
    v.deleted = true;
    return v;
}

std::string utf8(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) { // the key names used here are all in the BMP
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

class RegeditWine : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!haveWine()) {
            return;
        }
        char name[] = "/tmp/kvt-regwine-XXXXXX";
        base = ::mkdtemp(name);
        // No Mono or Gecko installers in a test prefix.
        ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        wine = std::make_unique<WineCommand>(base / "prefix", std::chrono::seconds(300));
        wine->runWine({"wineboot", "-i"});
        // The registry files appear when wineboot's server ends; then one server for the whole
        // suite, so that each reg command starts in a moment.
        wine->runWineserver({"-w"});
        wine->runWineserver({"-p"});
    }
    static void TearDownTestSuite() {
        if (wine) {
            wine->runWineserver({"-k"});
            wine->runWineserver({"-w"});
            wine.reset();
        }
        ::unsetenv("WINEDLLOVERRIDES");
        if (!base.empty()) {
            std::error_code ec;
            fs::remove_all(base, ec);
        }
    }
    void SetUp() override {
        if (!wine) {
            if (std::getenv("KVT_REQUIRE_WINE")) {
                FAIL() << "wine is not installed";
            }
            GTEST_SKIP() << "wine is not installed";
        }
        ASSERT_TRUE(fs::exists(base / "prefix" / "system.reg")) << "wineboot made no prefix";
    }

    static void import(const std::string& bytes, bool view32) {
        const WineRun run = wine->regImport(bytes, view32);
        ASSERT_TRUE(run.succeeded()) << run.exitCode << run.output << run.errors;
    }
    static void import(const RegeditFile& file, bool view32) {
        import(formatRegeditFile(file), view32);
    }
    // Wine's export bytes of a key; empty when the key does not exist.
    static std::string exportBytes(const std::string& key, bool view32) {
        std::string bytes;
        const WineRun run = wine->regExport(key, bytes, view32);
        if (!run.succeeded()) {
            return {};
        }
        EXPECT_FALSE(bytes.empty()) << key;
        // Whatever Wine exports, we read and write back byte for byte.
        EXPECT_EQ(formatRegeditFile(parseRegeditFile(bytes)), bytes) << key;
        return bytes;
    }
    static std::map<std::u16string, RegeditValue> valuesOf(const std::string& exported,
                                                           std::u16string_view path) {
        std::map<std::u16string, RegeditValue> values;
        const RegeditFile file = parseRegeditFile(exported);
        for (const auto& section : file.sections) {
            if (section.path == path) {
                for (const auto& v : section.values) {
                    values[v.value.name] = v;
                }
            }
        }
        return values;
    }
    static bool hasSection(const std::string& exported, std::u16string_view path) {
        const auto sections = parseRegeditFile(exported).sections;
        return std::any_of(sections.begin(), sections.end(),
                           [&](const RegeditSection& s) { return s.path == path; });
    }

    static inline fs::path base;
    static inline std::unique_ptr<WineCommand> wine;
};

// Every type, with names and data that need escapes or lie beyond ASCII, goes in through
// "reg import" and comes out of "reg export" as the very bytes we would write for it.
TEST_F(RegeditWine, WhatWeWriteWineImportsExactly) {
    std::vector<uint8_t> bytes200(200);
    for (size_t i = 0; i < bytes200.size(); ++i) {
        bytes200[i] = static_cast<uint8_t>(i);
    }
    const std::u16string top = u"HKEY_CURRENT_USER\\Software\\KvtRegedit";
    const std::u16string types = top + u"\\Types";
    const std::u16string odd = top + u"\\Schl\u00fcssel \u20ac [x] \"q\"";
    std::vector<RegeditValue> values = {
        sz(u"", u"default \u00e9"),
        sz(u"Quote\"Back\\slash", u"C:\\Program Files\\\"x\"\\"),
        sz(u"Line\nBreak\r", u"one\r\ntwo\nthree\r"),
        sz(u"Caf\u00e9 \u20ac \u4e2d", u"\u00e9\u00e8\u20ac\u4e2d\u6587\U0001F600 tab\t;[x]=@"),
        sz(u"Empty", u""),
        value(u"Expand", REG_EXPAND_SZ, regtext::stringData(u"%SystemRoot%\\system32;%PATH%")),
        value(u"Multi", REG_MULTI_SZ,
              regtext::stringData(std::u16string(u"one\0two\0caf\u00e9\0", 13))),
        value(u"Binary", REG_BINARY, bytes200),
        value(u"BinaryEmpty", REG_BINARY, {}),
        value(u"Dword", REG_DWORD, {0xef, 0xbe, 0xad, 0xde}),
        value(u"Qword", 0xb, {1, 2, 3, 4, 5, 6, 7, 0x80}),
        value(u"None", REG_NONE, {0xff, 0}),
        value(u"NoneEmpty", REG_NONE, {}),
        value(u"Type100", 0x100, {0xaa, 0xbb}),
    };
    RegeditFile file;
    file.sections.push_back({types, false, values});
    file.sections.push_back({odd, false, {sz(u"v", u"\u00e9")}});
    import(file, false);

    const std::string exported = exportBytes(utf8(top), false);
    ASSERT_FALSE(exported.empty());
    const auto got = valuesOf(exported, types);
    ASSERT_EQ(got.size(), values.size());
    for (const auto& v : values) {
        EXPECT_EQ(got.at(v.value.name), v) << utf8(v.value.name);
    }
    EXPECT_EQ(valuesOf(exported, odd).at(u"v"), sz(u"v", u"\u00e9"));

    // Wine lists values and keys by their lower-cased names: in that order, our file for the
    // same keys is Wine's export byte for byte.
    std::sort(values.begin(), values.end(), [](const RegeditValue& a, const RegeditValue& b) {
        return regtext::compareLowered(a.value.name, b.value.name) < 0;
    });
    RegeditFile same;
    same.sections = {{top, false, {}}, {odd, false, {sz(u"v", u"\u00e9")}}, {types, false, values}};
    EXPECT_EQ(formatRegeditFile(same), exported);

    // A deleted value and a deleted key go.
    RegeditFile removal;
    removal.sections = {{types, false, {deleted(u"Dword"), deleted(u"")}}, {odd, true, {}}};
    import(removal, false);
    const std::string after = exportBytes(utf8(top), false);
    EXPECT_EQ(valuesOf(after, types).count(u"Dword"), 0u);
    EXPECT_EQ(valuesOf(after, types).count(u""), 0u);
    EXPECT_EQ(valuesOf(after, types).size(), values.size() - 2);
    EXPECT_FALSE(hasSection(after, odd));
}

std::u16string widen(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

std::string utf16File(std::u16string_view text) {
    std::string out("\xFF\xFE", 2);
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

// The reader's leniency is Wine's: every value form it accepts, Wine imports to the same value,
// and every line it refuses, Wine drops (the escapes and key lines that Wine takes with a
// warning or half read are left out: the reader refuses those on purpose).
TEST_F(RegeditWine, WineAgreesWithTheReaderOnWhatALineMeans) {
    const std::string header = "Windows Registry Editor Version 5.00\n\n";
    const std::string forms = "[HKCU\\Software\\KvtRegedit\\Forms]\n"
                              "\"a01\"=\"text\"\n"
                              "@=\"default\"\n"
                              "\"a02\"=\"\"\n"
                              "\"a03\\\"n\\\\\"=\"say \\\"hi\\\" in C:\\\\dir\\\\\"\n"
                              "\"a04\\n\"=\"a\\nb\\rc\"\n"
                              "\"a05\"=\"a\tb\"\n"
                              "\"a06\" = \"blanks around =\"\n"
                              "  \"a07\"=\"indented\"  ; comment  \n"
                              "\"a08\"=dword:0000ffff\n"
                              "\"a09\"=dword:FFFFFFFF\n"
                              "\"a10\"=dword:1\n"
                              "\"a11\"=dword:\t12 ;c\n"
                              "\"a12\"=hex:01,02,ff\n"
                              "\"a13\"=hex:\n"
                              "\"a14\"=hex:1,0x2, 3,\n"
                              "\"a15\"=hex:01,02;comment\n"
                              "\"a16\"=hex(2):25,00,50,00,00,00\n"
                              "\"a17\"=hex(7):61,00,00,00,00,00\n"
                              "\"a18\"=hex(0):\n"
                              "\"a19\"=hex(b):01,00,00,00,00,00,00,80\n"
                              "\"a20\"=hex(FFFF0007):01\n"
                              "\"a21\"=hex:01,02,\\\n  03,04\n"
                              "\"a22\"=hex:01,\\ ; more below\n; between\n\n  02\n"
                              "\"a23\"=hex:01,\\\n02\n"
                              "\"a24\"=hex:\\\n  01\n"
                              "\"a25\"=\"set, then deleted\"\n"
                              "\"a25\"=-\n";
    const std::string refusedKey = "[HKEY_CURRENT_USER\\Software\\KvtRegedit\\Refused]\n";
    const char* refusedLines[] = {
        "\"v01\"=dword:123456789",
        "\"v02\"=dword:",
        "\"v03\"=dword:0x10",
        "\"v04\"=dword:1 x",
        "\"v05\"=DWORD:1",
        "\"v06\"=str(2):\"x\"",
        "\"v07\"=",
        "\"v08\"=hex:01 02",
        "\"v09\"=hex:01 ,02",
        "\"v10\"=hex:01,,02",
        "\"v11\"=hex:100",
        "\"v12\"=hex:01\\",
        "\"v13\"=hex(0x2):41",
        "\"v14\"=hex(2)41",
        "\"v15\"=hex(100000000):00",
        "\"v16\"=hex:01,\\ x",
        "\"v17\"=hex:01,\\\n\"v18\"=dword:1",
        "\"v19\"=\"a\\0b\"",
        "\"v20\"=\"abc",
        "\"v21\"=\"abc\\\"",
        "\"v22=1",
        "\"v23\"=\"x\" junk",
        "\"v25\" \"x\"",
        "'v26'='x'",
        "#comment",
        "[ HKEY_CURRENT_USER\\Software\\KvtRegedit\\Refused\\Blank]",
        "[HKEY_CURRENT_USER\\Software\\KvtRegedit\\Refused\\NoClose",
        "[HKEY_BOGUS\\Software\\KvtRegedit]\n\"v27\"=\"x\"",
        "[-HKEY_CURRENT_USER\\Software\\KvtRegedit\\Refused\\Gone]\n\"v28\"=\"x\""};
    std::string refused = header + "\"v00\"=\"before any key\"\n";
    for (const char* line : refusedLines) {
        EXPECT_THROW(parseRegeditFile(header + refusedKey + line + "\n"), RegeditFileError) << line;
        refused += refusedKey + line + "\n";
    }

    // Wine reads both in UTF-16, as it would read our files.
    import(utf16File(widen(header + forms)), false);
    import(utf16File(widen(refused + refusedKey)), false);

    std::map<std::u16string, RegeditValue> expected;
    const RegeditFile parsed = parseRegeditFile(header + forms);
    for (const auto& v : parsed.sections.at(0).values) {
        if (v.deleted) {
            expected.erase(v.value.name);
        } else {
            expected[v.value.name] = v;
        }
    }
    const std::string exported = exportBytes("HKEY_CURRENT_USER\\Software\\KvtRegedit", false);
    EXPECT_EQ(valuesOf(exported, u"HKEY_CURRENT_USER\\Software\\KvtRegedit\\Forms"), expected);
    EXPECT_TRUE(hasSection(exported, u"HKEY_CURRENT_USER\\Software\\KvtRegedit\\Refused"));
    EXPECT_TRUE(valuesOf(exported, u"HKEY_CURRENT_USER\\Software\\KvtRegedit\\Refused").empty());
    const RegeditFile all = parseRegeditFile(exported);
    for (const auto& section : all.sections) {
        EXPECT_EQ(section.path.find(u"Refused\\"), std::u16string::npos) << utf8(section.path);
    }
}

// Wine's import completes string data that lacks its NUL; our reader keeps what the file says.
TEST_F(RegeditWine, WinesImportAddsAMissingNulToStringData) {
    const std::u16string key = u"HKEY_CURRENT_USER\\Software\\KvtRegedit\\NoNul";
    RegeditFile file;
    file.sections.push_back(
        {key,
         false,
         {value(u"Expand", REG_EXPAND_SZ, {0x41, 0}), value(u"Sz", REG_SZ, {0x61, 0, 0x62, 0})}});
    import(file, false);
    const auto got = valuesOf(exportBytes(utf8(key), false), key);
    EXPECT_EQ(got.at(u"Expand"), value(u"Expand", REG_EXPAND_SZ, {0x41, 0, 0, 0}));
    EXPECT_EQ(got.at(u"Sz"), sz(u"Sz", u"ab"));
}

// On a 64-bit prefix, "/reg:32" puts HKLM\Software\X at Software\Wow6432Node\X, for values
// and for "name"=- alike.
TEST_F(RegeditWine, ImportWithReg32WritesThe32BitView) {
    ASSERT_NE(test::slurp(base / "prefix" / "system.reg").find("#arch=win64"), std::string::npos);
    const std::u16string key = u"HKEY_LOCAL_MACHINE\\Software\\KvtView";
    RegeditFile file;
    file.sections = {{key, false, {sz(u"keep", u"k"), sz(u"gone", u"g")}},
                     {key + u"\\Sub", false, {sz(u"v", u"sub")}}};
    import(file, true);
    RegeditFile removal;
    removal.sections = {{key, false, {deleted(u"gone")}}};
    import(removal, true);

    const std::string view32 = exportBytes(utf8(key), true);
    const auto values = valuesOf(view32, key);
    EXPECT_EQ(values.size(), 1u);
    EXPECT_EQ(values.at(u"keep"), sz(u"keep", u"k"));
    EXPECT_TRUE(hasSection(view32, key + u"\\Sub"));
    const std::u16string wow = u"HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\KvtView";
    EXPECT_EQ(valuesOf(exportBytes(utf8(wow), false), wow).size(), 1u);
    EXPECT_EQ(exportBytes(utf8(key), false), "") << "nothing in the 64-bit view";
}

// "[-KEY]" under "/reg:32" is ignored without a word; naming the key by its Wow6432Node path
// without "/reg:32" deletes it.
TEST_F(RegeditWine, KeyDeletionsNeedTheExplicitWow6432NodePath) {
    const std::u16string key = u"HKEY_LOCAL_MACHINE\\Software\\KvtDelete";
    RegeditFile file;
    file.sections = {{key + u"\\Sub", false, {sz(u"v", u"sub")}}};
    import(file, true);

    RegeditFile viaView;
    viaView.sections = {{key + u"\\Sub", true, {}}};
    import(viaView, true);
    EXPECT_TRUE(hasSection(exportBytes(utf8(key), true), key + u"\\Sub"))
        << "Wine 8 ignores a key deletion under /reg:32";

    RegeditFile explicitPath;
    explicitPath.sections = {
        {u"HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\KvtDelete\\Sub", true, {}}};
    import(explicitPath, false);
    const std::string after = exportBytes(utf8(key), true);
    ASSERT_FALSE(after.empty());
    EXPECT_FALSE(hasSection(after, key + u"\\Sub"));
}

// Wine reads a file without a byte order mark in the ANSI code page (1252 here), refuses a
// UTF-8 byte order mark, and takes UTF-16LE as it is. Only UTF-16LE is safe in every locale.
TEST_F(RegeditWine, OnlyUtf16KeepsTextWhateverTheLocale) {
    const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n";
    const std::string key = "HKEY_CURRENT_USER\\Software\\KvtRegedit\\Encodings";
    const auto file = [&](const std::string& sub, const std::string& data) {
        return header + "[" + key + "\\" + sub + "]\r\n\"v\"=\"" + data + "\"\r\n";
    };
    import(file("Cp1252", "caf\xE9 \x80"), false);
    import(file("Utf8", "caf\xC3\xA9 \xE2\x82\xAC"), false);
    EXPECT_EQ(wine->regImport("\xEF\xBB\xBF" + file("Utf8Bom", "caf\xC3\xA9"), false).exitCode, 1);
    RegeditFile utf16;
    utf16.sections = {{u"HKEY_CURRENT_USER\\Software\\KvtRegedit\\Encodings\\Utf16",
                       false,
                       {sz(u"v", u"caf\u00e9 \u20ac \u4e2d")}}};
    import(utf16, false);

    const std::string exported = exportBytes(key, false);
    const auto text = [&](const char* sub) {
        const auto values =
            valuesOf(exported, u"HKEY_CURRENT_USER\\Software\\KvtRegedit\\Encodings\\" +
                                   std::u16string(sub, sub + std::strlen(sub)));
        return values.count(u"v") ? values.at(u"v") : RegeditValue{};
    };
    EXPECT_EQ(text("Utf16"), sz(u"v", u"caf\u00e9 \u20ac \u4e2d"));
    EXPECT_EQ(text("Cp1252"), sz(u"v", u"caf\u00e9 \u20ac"));
    EXPECT_EQ(text("Utf8"), sz(u"v", u"caf\u00c3\u00a9 \u00e2\u201a\u00ac")) << "garbled";
    EXPECT_FALSE(
        hasSection(exported, u"HKEY_CURRENT_USER\\Software\\KvtRegedit\\Encodings\\Utf8Bom"));

    // Our reader takes every one of them as the writer meant it.
    for (const std::string& bytes :
         {file("X", "caf\xE9 \x80"), file("X", "caf\xC3\xA9 \xE2\x82\xAC"),
          "\xEF\xBB\xBF" + file("X", "caf\xC3\xA9 \xE2\x82\xAC")}) {
        EXPECT_EQ(parseRegeditFile(bytes).sections.at(0).values.at(0),
                  sz(u"v", u"caf\u00e9 \u20ac"));
    }
}

// The runner in a C locale still hands Wine a key beyond ASCII, and reports a failure.
TEST_F(RegeditWine, TheRunnerExportsByNameAndReportsFailures) {
    const std::u16string key = u"HKEY_CURRENT_USER\\Software\\KvtRegedit\\Gr\u00f6\u00dfe \u20ac";
    RegeditFile file;
    file.sections = {{key, false, {sz(u"v", u"1")}}};
    import(file, false);

    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE"}) {
        const char* v = std::getenv(name);
        saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        ::unsetenv(name);
    }
    ::setenv("LANG", "C", 1);
    std::string exported;
    const WineRun found = wine->regExport(utf8(key), exported, false);
    std::string none = "stale";
    const WineRun missing = wine->regExport("HKEY_CURRENT_USER\\Software\\KvtMissing", none);
    for (const auto& [name, v] : saved) {
        v ? ::setenv(name, v->c_str(), 1) : ::unsetenv(name);
    }

    ASSERT_TRUE(found.succeeded()) << found.output << found.errors;
    EXPECT_EQ(valuesOf(exported, key).at(u"v"), sz(u"v", u"1"));
    EXPECT_FALSE(missing.succeeded());
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(none, "");
}

} // namespace
} // namespace kvt
