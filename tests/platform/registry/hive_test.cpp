/*
 * Pushes registry text through Hive::parse, looks up or changes keys in the tree, and compares
 * what serialize gives with the input, with expected pieces of text or with results recorded from
 * Wine. Two ways of writing are kept apart: keys left alone must come back with their original
 * bytes, while setValue and rewriteAll cause blocks to be written anew from the tree. Many tests
 * run over tables of small files. The hand-edit test at the end joins a fixture fragment to a base
 * file, tries to add a value, then walks Wine's resulting tree beside ours.
 */
#include "platform/registry/hive.h"

#include "platform/codepage.h"
#include "tests/support/test_env.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace kvt {
namespace {

namespace fs = std::filesystem;
using regtext::Value;
using test::slurp;
using test::spit;

fs::path wineFixture(const std::string& rel) {
    return test::dataFile("wine/" + rel);
}

// The relative path is also passed as the file name, which parse puts into its error messages.
std::unique_ptr<Hive> load(const std::string& rel) {
    return Hive::parse(slurp(wineFixture(rel)), rel, "win64");
}

// Each argument is one whole path component and nothing is split, so a name such as
// dotted.key.name stays a single key.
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

// Both round-trip tests run over this list. A file added here must be exactly as Wine wrote it,
// because the second test regenerates every key and expects the same bytes.
const char* kWineFiles[] = {"fresh-win64/system.reg", "fresh-win64/user.reg",
                            "fresh-win64/userdef.reg", "typed-win64/system.reg",
                            "typed-win64/user.reg"};

// Shows the line around the first differing byte of two texts. With a = "x\nab" and b = "x\nac"
// the loop stops at i = 3, the newline before it is at 1, so both excerpts start at 2 and read
// "ab" and "ac".
std::string firstDifference(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) {
        ++i;
    }
    // Searching from i - 1 keeps a newline at i itself from counting as the start of the line,
    // which matters when one text has a line end where the other goes on.
    const size_t lineStart = a.rfind('\n', i == 0 ? 0 : i - 1);
    const size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
    // The start offset found in a also fits b, since the two are equal up to i. On a last line
    // without a newline, find gives npos and substr simply stops at the end of the text.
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
        hive->rewriteAll();
        const std::string out = hive->serialize();
        // Comparing inside EXPECT_TRUE keeps a failure down to the one differing line; EXPECT_EQ
        // would print both complete files.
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
    // Backslashes are doubled in the file and doubled again in the C++ literal. The closing
    // bracket and space keep the search from stopping at a subkey whose path merely begins the
    // same way.
    const std::string before = "[Software\\\\KvtFixture\\\\dotted.key.name] ";
    const size_t at = bytes.find(before);
    ASSERT_NE(at, std::string::npos);
    // The block runs through the blank line that follows it, so the + 2 puts the tail at the start
    // of the next block.
    const size_t blockEnd = bytes.find("\n\n", at) + 2;
    // Everything before and after the key's block is unchanged.
    EXPECT_EQ(out.substr(0, at), bytes.substr(0, at));
    const std::string tail = bytes.substr(blockEnd);
    // The tail is lined up from the end of the output, because the added value makes the block
    // longer and shifts every later offset.
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    const std::string block = out.substr(at, out.size() - tail.size() - at);
    EXPECT_NE(block.find("\"added\"=\"new \\xe9\"\n\"v\"=\"dots\"\n"), std::string::npos) << block;
    // The searched text is the time stamp the block had before the change; finding it would mean
    // the key was altered without a new time.
    EXPECT_EQ(block.find("1dd8cec5d5575d4"), std::string::npos) << "the key's time is new";
}

TEST(Hive, ValuesReadAsStored) {
    auto hive = load("typed-win64/user.reg");
    // The case differs from the fixture on purpose: finding a key must not depend on upper or
    // lower case.
    Hive::Key* key = hive->find(path({u"software", u"KVTFIXTURE"}));
    ASSERT_NE(key, nullptr);
    struct Case {
        // The empty name in the first row stands for the key's default value.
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
        // String data carries a terminating null unit, which has to go before the comparison with
        // the plain text.
        units.pop_back();
        EXPECT_EQ(units, c.text);
    }
    const Value* dword = hive->value(key, u"Dword");
    ASSERT_NE(dword, nullptr);
    // A dword is held as four little-endian bytes, so 0x12345678 is stored as 78 56 34 12.
    EXPECT_EQ(dword->data, (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(hive->value(key, u"missing"), nullptr);
}

TEST(Hive, HeadersWineRefusesMakeTheFileUnusable) {
    struct Case {
        const char* bytes;
        // A part of the expected message, so that a file refused for some other reason still fails
        // the test.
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
            // Reached only if parse returned normally; without it an accepted header would pass
            // unnoticed.
            ADD_FAILURE() << "accepted: " << c.bytes;
        } catch (const HiveError& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("user.reg"), std::string::npos) << e.what();
        }
    }
}

// The cases Wine itself accepts from a hand-edited file.
TEST(Hive, HandEditsWineAcceptsAreRead) {
    // Each fragment follows this valid header and brings its own leading line break, which gives
    // the blank line before the first key.
    const std::string header = "WINE REGISTRY Version 2\n#arch=win64\n";
    struct Case {
        const char* fragment;
        Hive::Path key;
        const char16_t* name;
        // Expected raw data, with strings as UTF-16LE plus a null unit. Some rows show limits:
        // dword:123456789 has nine digits and keeps the low 32 bits, 0x23456789, stored as 89 67
        // 45 23. The escape \x12345 takes four digits, giving the unit 0x1234, and leaves '5' as
        // text. In the last row [A] and [a] are one key and "V" replaces "v", so the later value
        // wins.
        std::vector<uint8_t> data;
    } cases[] = {
        {"\n[A] 1\n\"dw\"=dword:1\n", path({u"A"}), u"dw", {1, 0, 0, 0}},
        {"\n[A] 1\n\"dw\"=dword:123456789\n", path({u"A"}), u"dw", {0x89, 0x67, 0x45, 0x23}},
        {"\n[A] 1\n\"spaces\" = \"x\"\n", path({u"A"}), u"spaces", {'x', 0, 0, 0}},
        {"\n[A] 1\n\"h\"=hex:01,02,\\\n03\n", path({u"A"}), u"h", {1, 2, 3}},
        {"\n[A] 1\n\"h\"=hex:01,02,\\\n\t\t03\n", path({u"A"}), u"h", {1, 2, 3}},
        {"\n[\\\\Lead\\\\B] 1\n\"v\"=\"ok\"\n",
         path({u"Lead", u"B"}),
         u"v",
         {'o', 0, 'k', 0, 0, 0}},
        {"\n[Trail\\\\] 1\n\"v\"=\"ok\"\n", path({u"Trail"}), u"v", {'o', 0, 'k', 0, 0, 0}},
        {"\r\n[A] 1\r\n\"v\"=\"crlf\"\r\n",
         path({u"A"}),
         u"v",
         {'c', 0, 'r', 0, 'l', 0, 'f', 0, 0, 0}},
        {"\n[A] 1\n\"raw\"=\"\xC3\xA9\"", path({u"A"}), u"raw", {0xE9, 0, 0, 0}},
        {"\n[A] 1\n\"esc\"=\"\\q\\x12345\"\n",
         path({u"A"}),
         u"esc",
         {'q', 0, 0x34, 0x12, '5', 0, 0, 0}},
        {"\n[A] 1\n\"v\"=\"first\"\n\n[a] 2\n\"V\"=\"second\"\n",
         path({u"A"}),
         u"v",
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
    // A readable value stays available even though its key holds lines that cannot be read.
    EXPECT_NE(hive->value(bad, u"ok"), nullptr);
    try {
        hive->setValue(bad, sz(u"new", u"v"));
        ADD_FAILURE() << "changed a key with an unreadable line";
    } catch (const HiveError& e) {
        EXPECT_NE(std::string(e.what()).find("/p/user.reg:7"), std::string::npos) << e.what();
    }
    // Changing another key makes the file differ from its input, so the check on the junk lines
    // covers a real write and not just an untouched file.
    hive->setValue(hive->find(path({u"Good"})), sz(u"w", u"y"));
    const std::string out = hive->serialize();
    EXPECT_NE(out.find("this is junk\n\"BadHex\"=hex:zz,01\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\"w\"=\"y\""), std::string::npos);
}

// Whatever loads must be written so that it loads back to the same tree: rewriting the file
// read back gives the same bytes again. Each row is a file that once broke this.
struct StableRewrite {
    const char* name;
    const char* file;
};

// Worked through: adding the 11644473600 seconds between 1601 and 1970 to the time below gives
// 144115188075855872, which is 2^57. Times 10^7 ticks per second that is 2^64 * 78125, so the low
// 64 bits are all zero.
const StableRewrite kStableRewrites[] = {
    // Seconds whose FILETIME wraps to 0, which reads back as "no time".
    {"key line time beyond a FILETIME",
     "WINE REGISTRY Version 2\n#arch=win64\n\n[A] 144115176431382272\n\"v\"=\"x\"\n"},
};

// The first rewrite may differ from the input, so it is compared with a second rewrite and not
// with the original text.
TEST(Hive, RewrittenFilesReadBackToTheSameRewrite) {
    for (const auto& c : kStableRewrites) {
        SCOPED_TRACE(c.name);
        auto hive = Hive::parse(c.file, "user.reg", "win64");
        hive->rewriteAll();
        const std::string first = hive->serialize();
        auto again = Hive::parse(first, "user.reg", "win64");
        // Needed because a hive that was parsed and left alone gives back its input bytes, and the
        // comparison would then prove nothing about the tree.
        again->rewriteAll();
        const std::string second = again->serialize();
        EXPECT_TRUE(second == first) << firstDifference(second, first);
    }
}

// The root key's own block: Wine writes "[] N" for a branch without keys, and a value set on
// the root itself goes there.
TEST(Hive, TheRootKeysOwnBlockIsReadAndKept) {
    // Kept apart from the rest of the file so that the same text, time stamp included, can be
    // searched for in the output.
    const std::string rootBlock = "[] 1797374000\n#time=1dd8ce400000000\n\"rootv\"=\"x\"\n";
    const std::string bytes = "WINE REGISTRY Version 2\n#arch=win64\n\n" + rootBlock +
                              "\n[A] 1797374000\n#time=1dd8ce400000000\n\"v\"=\"x\"\n";
    auto hive = Hive::parse(bytes, "user.reg", "win64");
    EXPECT_NE(hive->value(hive->root(), u"rootv"), nullptr);

    // The change is made to A, so the root block must come through the write byte for byte.
    hive->setValue(hive->find(path({u"A"})), sz(u"new", u"1"));
    EXPECT_NE(hive->serialize().find(rootBlock), std::string::npos) << hive->serialize();

    // Starts again from the original bytes and regenerates the root block from the tree. Its text
    // may change here, so the value is checked after reading the result back.
    auto rewritten = Hive::parse(bytes, "user.reg", "win64");
    rewritten->rewriteAll();
    auto reread = Hive::parse(rewritten->serialize(), "user.reg", "win64");
    EXPECT_NE(reread->value(reread->root(), u"rootv"), nullptr) << rewritten->serialize();
}

// A value looked up before its key was read (as listing aliases does) is the value read with
// the whole key. Each row is a key block and a value name on which the two once differed.
struct LookupCase {
    const char* name;
    const char* block;
    const char16_t* value;
};

const LookupCase kLookups[] = {
    // The name goes on after a line break escaped with a backslash.
    {"name continued on the next line", "[A] 1797374000\n\"na\\\nme\"=\"x\"\n", u"name"},
};

// Uses two hives parsed from the same text, so that the lookup in one cannot be helped by the full
// read in the other.
TEST(Hive, ValuesLookedUpAloneAreTheValuesReadWithTheirKey) {
    for (const auto& c : kLookups) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string("WINE REGISTRY Version 2\n#arch=win64\n\n") + c.block;
        auto probed = Hive::parse(file, "user.reg", "win64");
        // Asked for before anything calls values() on this hive. The pointer belongs to probed,
        // which has to outlive the comparisons below.
        const Value* alone = probed->value(probed->find(path({u"A"})), c.value);
        auto whole = Hive::parse(file, "user.reg", "win64");
        Hive::Key* key = whole->find(path({u"A"}));
        // The result is dropped on purpose; the call is there to have the whole key read before
        // the lookup.
        whole->values(key);
        const Value* read = whole->value(key, c.value);
        ASSERT_NE(read, nullptr);
        ASSERT_NE(alone, nullptr);
        EXPECT_EQ(alone->type, read->type);
        EXPECT_EQ(alone->data, read->data);
    }
}

TEST(Hive, KeysAreCreatedAndDeletedInWinesOrder) {
    auto hive = Hive::parse("WINE REGISTRY Version 2\n#arch=win64\n", "user.reg", "win64");
    // Added out of order to exercise sorting. Names compare character by character, so "10" comes
    // before "9", and without regard to case, so "Alpha" comes before "beta". "_x" before "Alpha"
    // fits a comparison in lower case, where '_' is 0x5F and 'a' is 0x61; in upper case 'A' is
    // 0x41 and the order would turn round.
    for (const char16_t* name : {u"zeta", u"Alpha", u"beta", u"_x", u"10", u"9"}) {
        hive->setValue(hive->create(path({u"Names", name})), sz(u"v", u"1"));
    }
    EXPECT_EQ(hive->subkeyNames(hive->find(path({u"names"}))),
              (std::vector<std::u16string>{u"10", u"9", u"_x", u"Alpha", u"beta", u"zeta"}));
    // The copy has to be made before Names is deleted, and it must survive that deletion, as the
    // checks on the output show.
    EXPECT_TRUE(hive->copyTree(path({u"Names"}), path({u"Copy"})));
    EXPECT_FALSE(hive->copyTree(path({u"Names"}), path({u"copy"}))) << "the target exists";
    EXPECT_TRUE(hive->deleteTree(path({u"NAMES"})));
    EXPECT_EQ(hive->find(path({u"Names", u"beta"})), nullptr);
    const std::string out = hive->serialize();
    EXPECT_EQ(out.find("[Names"), std::string::npos);
    EXPECT_LT(out.find("[Copy\\\\10]"), out.find("[Copy\\\\9]"));
    EXPECT_EQ(out.find("[Copy]"), std::string::npos)
        << "a key with subkeys and no values is implicit";
    // The eight characters are the last value line with its newline, so the file must end there
    // without a blank line after it.
    EXPECT_EQ(out.substr(out.size() - 8), "\"v\"=\"1\"\n");
}

} // namespace
} // namespace kvt

namespace kvt {
namespace {

// What Wine made of each hand-edited file (recorded in hand-edits/): the files Wine refuses
// as a whole are refused here too; in the others every key Wine wrote back holds the values
// we read. Where a key holds a line Wine skipped or emptied, we refuse to change that key
// instead of dropping the line.
struct HandEdit {
    const char* name;
    // When this is set, the test stops at the failed parse, so keyChangeable is not looked at for
    // that row.
    bool refused;
    bool keyChangeable; // Software\KvtHand can take the "Saved" value
};

const HandEdit kHandEdits[] = {
    {"b1-append-unsorted", false, true},
    {"b2-mixed-case", false, true},
    {"b3-escapes", false, true},
    {"b3-raw-bytes", false, true},
    {"b3-junk-line", false, false},
    {"b3-no-equals", false, false},
    {"b3-bad-dword", false, true},
    {"b3-bad-hex", false, false},
    {"b3-unknown-type", false, false},
    {"b3-unterminated-string", false, false},
    {"b3-unterminated-name", false, false},
    {"b3-unclosed-key", false, false},
    {"b3-lenient", false, false},
    {"b3-str-forms", false, true},
    {"b4-crlf", false, true},
    {"b5-no-trailing-newline", false, true},
    {"b6-timestamps", false, true},
    {"e1-no-version-line", true, false},
    {"e2-no-relative-line", false, true},
    {"e3-no-arch-line", false, true},
    {"e4-arch-win32", true, false},
    {"e5-empty-file", true, false},
    {"e6-header-only-plus-key", false, true},
    {"e7-version-1", true, false},
    {"e8-utf8-bom", true, false},
    {"e9-relative-to-other-sid", false, true},
};

// Builds the complete file for a case. Names starting with 'b' add their fragment after the base
// file; for the others the fragment mostly takes the place of the header lines.
std::string handEditFile(const std::string& name) {
    const std::string base = slurp(wineFixture("typed-win64/user.reg"));
    const std::string fragment = slurp(wineFixture("hand-edits/" + name + ".fragment.reg"));
    const std::string h1 = "WINE REGISTRY Version 2\n";
    const std::string h2 = ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n";
    const std::string arch = "\n#arch=win64\n";
    // Only the lengths of the three header pieces are used. The base fixture must start with lines
    // of exactly these sizes, or the cut lands in the wrong place.
    const std::string body = base.substr(h1.size() + h2.size() + arch.size());
    // Gives the header cases the Software\KvtHand key, which the test needs to find in each file
    // that is accepted.
    const std::string extra =
        "\n[Software\\\\KvtHand] 1797374000\n#time=1dd8ce400000000\n\"v\"=\"hand\"\n";
    if (name[0] == 'b') {
        if (name == "b4-crlf") {
            std::string crlf;
            for (char c : base) {
                // Converts the base only; the fragment is appended just as it is stored.
                crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
            }
            return crlf + fragment;
        }
        return base + fragment;
    }
    // Here the fragment is the whole file, so for the case that is accepted it must contain the
    // KvtHand key itself.
    if (name == "e5-empty-file" || name == "e6-header-only-plus-key") {
        return fragment;
    }
    if (name == "e8-utf8-bom") {
        return "\xEF\xBB\xBF" + base + extra;
    }
    return fragment + body + extra;
}

// Wine's written-back key blocks, as a registry file of their own.
std::unique_ptr<Hive> wineResult(const std::string& name) {
    const std::string text = slurp(wineFixture("hand-edits/" + name + ".wine-result.txt"));
    const std::string marker = "key blocks (and AAA*):\n";
    const size_t at = text.find(marker);
    // The recorded text holds bare key blocks after the marker, so a version and arch header is
    // put in front to make parse accept it.
    return Hive::parse("WINE REGISTRY Version 2\n#arch=win64\n\n" + text.substr(at + marker.size()),
                       name, "win64");
}

// Walks Wine's tree depth first and looks up each key that has values in ours by path. Keys found
// only in our tree are not reported. It returns void because the ASSERT macros need that, and a
// failed one leaves just the current call, so the caller still pops its path entry.
void compareKeys(Hive& ours, Hive& wine, Hive::Key* wineKey, Hive::Path& path,
                 const std::string& caseName) {
    if (!path.empty() && !wine.values(wineKey).empty()) {
        Hive::Key* ourKey = ours.find(path);
        ASSERT_NE(ourKey, nullptr) << caseName << ": " << utf16ToCp1252(path.back());
        for (const auto& v : wine.values(wineKey)) {
            // "Saved" is the value added by the test and may be on one side only, so it is left
            // out here and evened out in the count below.
            if (v.name == u"Saved") {
                continue;
            }
            const regtext::Value* mine = ours.value(ourKey, v.name);
            ASSERT_NE(mine, nullptr) << caseName << ": value " << utf16ToCp1252(v.name);
            EXPECT_EQ(mine->type, v.type) << caseName << ": " << utf16ToCp1252(v.name);
            EXPECT_EQ(mine->data, v.data) << caseName << ": " << utf16ToCp1252(v.name);
        }
        // Catches values we read that Wine does not have. Each side is counted as if it had
        // "Saved": with 2 values of ours without it and 3 of Wine's including it, 2 + 1 - 0 = 3
        // matches.
        EXPECT_EQ(ours.values(ourKey).size() + (ours.value(ourKey, u"Saved") ? 0 : 1) -
                      (wine.value(wineKey, u"Saved") ? 0 : 1),
                  wine.values(wineKey).size())
            << caseName << ": " << utf16ToCp1252(path.back());
    }
    for (const auto& child : wine.subkeyNames(wineKey)) {
        // One path object serves the whole recursion, so each push needs its pop before the next
        // child.
        path.push_back(child);
        compareKeys(ours, wine, wine.find(path), path, caseName);
        path.pop_back();
    }
}

TEST(HiveHandEdits, WhatWineAcceptsIsReadAsWineReadsIt) {
    for (const auto& c : kHandEdits) {
        SCOPED_TRACE(c.name);
        const std::string file = handEditFile(c.name);
        std::unique_ptr<Hive> hive;
        try {
            hive = Hive::parse(file, "user.reg", "win64");
        } catch (const HiveError&) {
            // A refusal ends the case here, as there is no tree to compare.
            EXPECT_TRUE(c.refused) << "refused a file Wine reads";
            continue;
        }
        ASSERT_FALSE(c.refused) << "read a file Wine refuses";
        Hive::Key* hand = hive->find({u"Software", u"KvtHand"});
        ASSERT_NE(hand, nullptr);
        regtext::Value saved{u"Saved", regtext::REG_SZ, regtext::stringData(u"1")};
        if (c.keyChangeable) {
            // The hive is then replaced by one parsed from its own output, so the comparison below
            // also covers the writer. The pointer in hand came from the old hive and must not be
            // used after that.
            hive->setValue(hand, saved);
            // What we write reads back the same.
            hive = Hive::parse(hive->serialize(), "user.reg", "win64");
        } else {
            // A refused change must leave no trace: the output has to equal the complete input,
            // including the lines that could not be read.
            EXPECT_THROW(hive->setValue(hand, saved), HiveError);
            EXPECT_TRUE(hive->serialize() == file) << "nothing was changed";
        }
        auto wine = wineResult(c.name);
        Hive::Path path;
        // Runs for changeable and protected keys alike, so readable values are checked even where
        // the key also holds a bad line.
        compareKeys(*hive, *wine, wine->root(), path, c.name);
    }
}

} // namespace
} // namespace kvt
