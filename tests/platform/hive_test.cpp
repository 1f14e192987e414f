/*
 * Parses registry files in Wine's text format, looks up and changes keys, and compares what is
 * written back with the original bytes. Fixtures written by Wine check that an untouched file
 * stays identical and that formatting each key anew gives the same text; short texts built in the
 * tests cover refused headers, hand edits and unreadable lines. The usual path is parse, find or
 * create a key, setValue, then serialize, with the result checked as text.
 */
#include "platform/hive.h"

#include "platform/codepage.h"
#include "tests/support/test_env.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace kvt {
namespace {

namespace fs = std::filesystem;
using regtext::Value;

// Binary mode keeps line ends as they are, which the byte comparisons need. A file that cannot be
// opened gives an empty string, which parse refuses for its missing first line.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path wineFixture(const std::string& rel) {
    return test::sharedDir() / "fixtures" / "wine" / rel;
}

std::unique_ptr<Hive> load(const std::string& rel) {
    return Hive::parse(slurp(wineFixture(rel)), rel, "win64");
}

// Each part is one key name, with no separators joined in, so a name may itself hold any
// character.
Hive::Path path(std::initializer_list<const char16_t*> parts) {
    Hive::Path p;
    for (auto part : parts) {
        p.emplace_back(part);
    }
    return p;
}

Value sz(std::u16string name, std::u16string_view text) {
    return {std::move(name), regtext::REG_SZ, regtext::stringData(text)};
}

const char* kWineFiles[] = {"fresh-win64/system.reg", "fresh-win64/user.reg",
                            "fresh-win64/userdef.reg", "typed-win64/system.reg",
                            "typed-win64/user.reg"};

// Gives the line around the first difference in both texts. They agree up to i, so a line start
// found in one holds for the other. With "x\nab\n" and "x\nac\n", i is 3 and the line starts at 2,
// which gives "ab" and "ac". At i == 0 the search position stays 0, as i - 1 would wrap round and
// search from the end.
std::string firstDifference(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) {
        ++i;
    }
    const size_t lineStart = a.rfind('\n', i == 0 ? 0 : i - 1);
    const size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
    return "at byte " + std::to_string(i) + ":\n  got:  " + a.substr(from, a.find('\n', i) - from) +
           "\n  want: " + b.substr(from, b.find('\n', i) - from);
}

TEST(Hive, UnchangedFilesAreWrittenBackByteForByte) {
    for (const char* file : kWineFiles) {
        const std::string bytes = slurp(wineFixture(file));
        auto hive = Hive::parse(bytes, file, "win64");
        EXPECT_EQ(hive->serialize(), bytes) << file;
    }
}

// Rewriting every key from the tree must give Wine's own bytes: this checks the writer
// (escapes, value forms, hex wrapping, key order, time stamps) against every key Wine wrote.
TEST(Hive, EveryKeyRewrittenFromTheTreeGivesWinesBytes) {
    for (const char* file : kWineFiles) {
        const std::string bytes = slurp(wineFixture(file));
        auto hive = Hive::parse(bytes, file, "win64");
        // Without this call serialize could hand back the loaded text, and the writer would not be
        // tested at all.
        hive->rewriteAll();
        const std::string out = hive->serialize();
        // Comparing inside EXPECT_TRUE keeps a failure down to one differing line instead of
        // printing two whole registry files.
        EXPECT_TRUE(out == bytes) << file << " " << firstDifference(out, bytes);
    }
}

TEST(Hive, AChangeRewritesOnlyTheKeyItTouched) {
    const std::string bytes = slurp(wineFixture("typed-win64/user.reg"));
    auto hive = Hive::parse(bytes, "user.reg", "win64");
    Hive::Key* key = hive->find(path({u"Software", u"KvtFixture", u"dotted.key.name"}));
    ASSERT_NE(key, nullptr);
    hive->setValue(key, sz(u"added", u"new \u00e9"));
    const std::string out = hive->serialize();
    // In the file a separator is two backslashes, so the literal needs four. The closing bracket
    // and space keep longer key names from matching.
    const std::string before = "[Software\\\\KvtFixture\\\\dotted.key.name] ";
    const size_t at = bytes.find(before);
    ASSERT_NE(at, std::string::npos);
    // A blank line ends the block; adding 2 steps past both line ends, so the tail begins at the
    // next key.
    const size_t blockEnd = bytes.find("\n\n", at) + 2;
    // Everything before and after the key's block is unchanged.
    EXPECT_EQ(out.substr(0, at), bytes.substr(0, at));
    const std::string tail = bytes.substr(blockEnd);
    // The changed block has another length than before, so the tail is compared from the end of
    // the output rather than at its old position.
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    const std::string block = out.substr(at, out.size() - tail.size() - at);
    // The new value stands before "v", in name order and not in the order of adding, and the
    // accented letter is written as the escape \xe9.
    EXPECT_NE(block.find("\"added\"=\"new \\xe9\"\n\"v\"=\"dots\"\n"), std::string::npos) << block;
    EXPECT_EQ(block.find("1dd8cec5d5575d4"), std::string::npos) << "the key's time is new";
}

TEST(Hive, ValuesReadAsStored) {
    auto hive = load("typed-win64/user.reg");
    // The fixture spells these names in other letter case, so finding the key shows that lookups
    // ignore case.
    Hive::Key* key = hive->find(path({u"software", u"KVTFIXTURE"}));
    ASSERT_NE(key, nullptr);
    struct Case {
        const char16_t* name;
        uint32_t type;
        std::u16string text; // for strings
    } cases[] = {
        {u"", regtext::REG_SZ, u"default value"},
        {u"back\\slash", regtext::REG_SZ, u"C:\\Program Files\\Kvt\\bin"},
        {u"Expand", regtext::REG_EXPAND_SZ, u"%SystemRoot%\\system32"},
        {u"Gr\u00f6\u00dfe", regtext::REG_SZ, u"\u00e9\u00fc\u00df"},
        {u"Quote\"Name", regtext::REG_SZ, u"say \"hi\""},
        {u"W\u00e4hrung\u20ac", regtext::REG_SZ, u"\u20ac \u03a9 \u4e2d\u6587"},
    };
    for (const auto& c : cases) {
        const Value* v = hive->value(key, c.name);
        ASSERT_NE(v, nullptr) << utf16ToCp1252(c.name);
        EXPECT_EQ(v->type, c.type);
        std::u16string units = regtext::dataUnits(v->data);
        // Stored strings carry a closing zero unit, which is taken off before the text is
        // compared.
        units.pop_back();
        EXPECT_EQ(units, c.text);
    }
    const Value* dword = hive->value(key, u"Dword");
    ASSERT_NE(dword, nullptr);
    // A dword is held as its four bytes, lowest first: 0x12345678 becomes 78 56 34 12.
    EXPECT_EQ(dword->data, (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(hive->value(key, u"missing"), nullptr);
}

TEST(Hive, HeadersWineRefusesMakeTheFileUnusable) {
    struct Case {
        const char* bytes;
        const char* why;
    } cases[] = {
        {"", "first line"},
        {"WINE REGISTRY Version 1\n", "first line"},
        {"\xEF\xBB\xBFWINE REGISTRY Version 2\n", "first line"},
        {"[Software\\\\X] 1\n", "first line"},
        {"WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S\n\n#arch=win32\n",
         "another architecture"},
    };
    for (const auto& c : cases) {
        try {
            Hive::parse(c.bytes, "user.reg", "win64");
            ADD_FAILURE() << "accepted: " << c.bytes;
        } catch (const HiveError& e) {
            // The message has to hold both the reason and the file name passed to parse, since
            // that name is how a user finds the file.
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("user.reg"), std::string::npos) << e.what();
        }
    }
}

// The cases Wine itself accepts from a hand-edited file.
TEST(Hive, HandEditsWineAcceptsAreRead) {
    // Ends straight after the architecture line; each fragment brings its own line end, so one of
    // them can use CR LF.
    const std::string header = "WINE REGISTRY Version 2\n#arch=win64\n";
    // Each row gives a fragment and the raw bytes expected. Nine dword digits keep the last eight:
    // 123456789 is read as 0x23456789, stored as 89 67 45 23. In \x12345 the escape takes four
    // digits and leaves the 5 as a character, while \q is simply q. When a key and value are
    // repeated in other letter case, the later one wins.
    struct Case {
        const char* fragment;
        Hive::Path key;
        const char16_t* name;
        std::vector<uint8_t> data;
    } cases[] = {
        {"\n[A] 1\n\"dw\"=dword:1\n", path({u"A"}), u"dw", {1, 0, 0, 0}},
        {"\n[A] 1\n\"dw\"=dword:123456789\n", path({u"A"}), u"dw", {0x89, 0x67, 0x45, 0x23}},
        {"\n[A] 1\n\"spaces\" = \"x\"\n", path({u"A"}), u"spaces", {'x', 0, 0, 0}},
        {"\n[A] 1\n\"h\"=hex:01,02,\\\n03\n", path({u"A"}), u"h", {1, 2, 3}},
        {"\n[A] 1\n\"h\"=hex:01,02,\\\n\t\t03\n", path({u"A"}), u"h", {1, 2, 3}},
        {"\n[\\\\Lead\\\\B] 1\n\"v\"=\"ok\"\n", path({u"Lead", u"B"}), u"v", {'o', 0, 'k', 0, 0, 0}},
        {"\n[Trail\\\\] 1\n\"v\"=\"ok\"\n", path({u"Trail"}), u"v", {'o', 0, 'k', 0, 0, 0}},
        {"\r\n[A] 1\r\n\"v\"=\"crlf\"\r\n", path({u"A"}), u"v",
         {'c', 0, 'r', 0, 'l', 0, 'f', 0, 0, 0}},
        {"\n[A] 1\n\"raw\"=\"\xC3\xA9\"", path({u"A"}), u"raw", {0xE9, 0, 0, 0}},
        {"\n[A] 1\n\"esc\"=\"\\q\\x12345\"\n", path({u"A"}), u"esc", {'q', 0, 0x34, 0x12, '5', 0, 0, 0}},
        {"\n[A] 1\n\"v\"=\"first\"\n\n[a] 2\n\"V\"=\"second\"\n", path({u"A"}), u"v",
         {'s', 0, 'e', 0, 'c', 0, 'o', 0, 'n', 0, 'd', 0, 0, 0}},
    };
    for (const auto& c : cases) {
        auto hive = Hive::parse(header + c.fragment, "user.reg", "win64");
        Hive::Key* key = hive->find(c.key);
        ASSERT_NE(key, nullptr) << c.fragment;
        const Value* v = hive->value(key, c.name);
        ASSERT_NE(v, nullptr) << c.fragment;
        EXPECT_EQ(v->data, c.data) << c.fragment;
    }
}

// A line that cannot be read back is kept while its key is untouched; changing that key is
// refused with the file and line, and the rest of the file stays usable.
TEST(Hive, UnreadableLinesAreKeptAndProtectTheirKey) {
    const std::string bytes = "WINE REGISTRY Version 2\n#arch=win64\n\n"
                              "[Bad] 1797374000\n#time=1dd8ce400000000\n\"ok\"=\"1\"\n"
                              "this is junk\n\"BadHex\"=hex:zz,01\n\n"
                              "[Good] 1797374000\n#time=1dd8ce400000000\n\"v\"=\"x\"\n";
    auto hive = Hive::parse(bytes, "/p/user.reg", "win64");
    Hive::Key* bad = hive->find(path({u"Bad"}));
    ASSERT_NE(bad, nullptr);
    // The readable values of a damaged key can still be looked up; only changing the key is
    // refused.
    EXPECT_NE(hive->value(bad, u"ok"), nullptr);
    try {
        hive->setValue(bad, sz(u"new", u"v"));
        ADD_FAILURE() << "changed a key with an unreadable line";
    } catch (const HiveError& e) {
        EXPECT_NE(std::string(e.what()).find("/p/user.reg:7"), std::string::npos) << e.what();
    }
    hive->setValue(hive->find(path({u"Good"})), sz(u"w", u"y"));
    const std::string out = hive->serialize();
    // Both lines must survive side by side even though another key in the same file was changed
    // and written anew.
    EXPECT_NE(out.find("this is junk\n\"BadHex\"=hex:zz,01\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\"w\"=\"y\""), std::string::npos);
}

TEST(Hive, KeysAreCreatedAndDeletedInWinesOrder) {
    auto hive = Hive::parse("WINE REGISTRY Version 2\n#arch=win64\n", "user.reg", "win64");
    for (const char16_t* name : {u"zeta", u"Alpha", u"beta", u"_x", u"10", u"9"}) {
        // Creating the first name also makes the missing parent "Names", which gets no value of
        // its own.
        hive->setValue(hive->create(path({u"Names", name})), sz(u"v", u"1"));
    }
    // Names sort as text without regard to case, so "10" comes before "9". "_x" comes before
    // "Alpha" because '_' (0x5F) is below 'a' (0x61), though it is above 'A' (0x41); comparing in
    // upper case would give another order.
    EXPECT_EQ(hive->subkeyNames(hive->find(path({u"names"}))),
              (std::vector<std::u16string>{u"10", u"9", u"_x", u"Alpha", u"beta", u"zeta"}));
    EXPECT_TRUE(hive->copyTree(path({u"Names"}), path({u"Copy"})));
    // "copy" differs from the existing "Copy" only in letter case, so it counts as the same key
    // and the copy is refused.
    EXPECT_FALSE(hive->copyTree(path({u"Names"}), path({u"copy"}))) << "the target exists";
    EXPECT_TRUE(hive->deleteTree(path({u"NAMES"})));
    EXPECT_EQ(hive->find(path({u"Names", u"beta"})), nullptr);
    const std::string out = hive->serialize();
    EXPECT_EQ(out.find("[Names"), std::string::npos);
    EXPECT_LT(out.find("[Copy\\\\10]"), out.find("[Copy\\\\9]"));
    EXPECT_EQ(out.find("[Copy]"), std::string::npos) << "a key with subkeys and no values is implicit";
    // The last 8 bytes are one value line with its line end, which shows that no blank line
    // follows the final key.
    EXPECT_EQ(out.substr(out.size() - 8), "\"v\"=\"1\"\n");
}

} // namespace
} // namespace kvt
