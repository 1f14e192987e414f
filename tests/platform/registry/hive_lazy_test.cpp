// The tree is built as it is looked into: what a lookup, a listing or a change costs must not
// depend on the rest of the file, and what it does not touch is written back as it was.
#include "platform/registry/hive.h"

#include "platform/codepage.h"
#include "platform/file_bytes.h"
#include "tests/support/test_env.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace kvt {
namespace {

namespace fs = std::filesystem;
using regtext::Value;
using test::slurp;

const std::string kHeader = "WINE REGISTRY Version 2\n#arch=win64\n\n";

std::string wineFile(const std::string& rel) {
    return slurp(test::dataFile("wine/" + rel));
}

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

std::u16string text(const Value* v) {
    if (!v) {
        return u"(none)";
    }
    std::u16string units = regtext::dataUnits(v->data);
    if (!units.empty() && units.back() == 0) {
        units.pop_back();
    }
    return units;
}

// The key blocks of a file as Wine writes it (each key line starts a block that runs to the
// next one), by the text of the key line up to its time.
std::vector<std::pair<std::string, std::string>> keyBlocks(const std::string& file) {
    std::vector<std::pair<std::string, std::string>> blocks;
    size_t at = file.find("\n[");
    while (at != std::string::npos) {
        const size_t start = at + 1;
        const size_t next = file.find("\n[", start);
        const size_t end = next == std::string::npos ? file.size() : next + 1;
        const std::string block = file.substr(start, end - start);
        blocks.emplace_back(block.substr(0, block.find("] ") + 1), block);
        at = next;
    }
    return blocks;
}

// The same keys with their blocks in reverse order: a file edited by hand, out of Wine's order.
std::string reversedBlocks(const std::string& file) {
    const auto blocks = keyBlocks(file);
    std::string out = file.substr(0, file.find("\n[") + 1);
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        out += it->second;
        if (out.back() != '\n') {
            out += '\n';
        }
        if (out.substr(out.size() - 2) != "\n\n") {
            out += '\n';
        }
    }
    return out;
}

TEST(HiveLazy, ALookupBuildsOnlyTheKeysOnItsPathAndReadsNone) {
    auto hive = Hive::parse(wineFile("typed-win64/system.reg"), "system.reg", "win64");
    EXPECT_TRUE(hive->stats().lazy) << "Wine's own file is in Wine's order";
    EXPECT_EQ(hive->stats().keysBuilt, 0u);

    Hive::Key* leaf =
        hive->find(path({u"software", u"KVTFIXTURE", u"Nested", u"Level2", u"Level3"}));
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(hive->stats().keysBuilt, 5u);
    EXPECT_EQ(text(hive->value(leaf, u"V")), u"leaf");
    EXPECT_EQ(hive->stats().keysRead, 0u) << "one value is found by its line alone";

    EXPECT_EQ(hive->find(path({u"Software", u"KvtFixture", u"Missing"})), nullptr);
    EXPECT_EQ(hive->find(path({u"Software", u"KvtFixture", u"Nested", u"Level2", u"Level3", u"x"})),
              nullptr);
    EXPECT_EQ(hive->stats().keysBuilt, 5u);

    hive->setValue(leaf, sz(u"w", u"changed"));
    EXPECT_EQ(hive->stats().keysRead, 1u) << "a change reads the key it changes, and no other";
    EXPECT_EQ(hive->stats().keysBuilt, 5u);
}

// The first or last key of a file in Wine's order (where each key along the way has no lines
// of its own).
Hive::Key* outermost(Hive& h, bool first) {
    Hive::Key* key = h.root();
    for (auto names = h.subkeyNames(key); !names.empty(); names = h.subkeyNames(key)) {
        key = h.child(key, first ? names.front() : names.back());
    }
    return key;
}

// Every other key's bytes stay as they were, in their place, and are written as slices of the
// loaded file rather than copied or formatted again.
TEST(HiveLazy, AChangeRewritesOnlyTheKeysItTouches) {
    const std::string original = wineFile("typed-win64/system.reg");
    const auto before = keyBlocks(original);
    const std::string firstKey = before.front().first;
    const std::string lastKey = before.back().first;
    const std::string fixture = "[Software\\\\KvtFixture";
    struct Case {
        const char* name;
        std::function<void(Hive&)> change;
        std::vector<std::string> touched; // key lines whose blocks change, appear or go
    } cases[] = {
        {"a value set in a key in the middle",
         [](Hive& h) {
             h.setValue(h.find(path({u"Software", u"KvtFixture", u"Key With Spaces"})),
                        sz(u"v", u"changed"));
         },
         {fixture + "\\\\Key With Spaces]"}},
        {"a value deleted",
         [](Hive& h) {
             h.deleteValue(h.find(path({u"Software", u"KvtFixture", u"Order"})), u"a");
         },
         {fixture + "\\\\Order]"}},
        {"the file's first key",
         [](Hive& h) { h.setValue(outermost(h, true), sz(u"x", u"1")); },
         {firstKey}},
        {"the file's last key",
         [](Hive& h) { h.setValue(outermost(h, false), sz(u"x", u"1")); },
         {lastKey}},
        {"a key with subkeys",
         [](Hive& h) {
             h.setValue(h.find(path({u"Software", u"KvtFixture"})), sz(u"x", u"1"));
         },
         {fixture + "]"}},
        {"a new key",
         [](Hive& h) {
             h.create(path({u"Software", u"KvtFixture", u"Added"}));
         },
         {fixture + "]", fixture + "\\\\Added]"}},
        {"a deleted subtree",
         [](Hive& h) {
             h.deleteTree(path({u"Software", u"KvtFixture", u"Nested"}));
         },
         {fixture + "]", fixture + "\\\\Nested\\\\Level2\\\\Level3]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto hive = Hive::parse(original, "system.reg", "win64");
        c.change(*hive);
        const Hive::Image image = hive->image();
        const std::string out = image.join();
        EXPECT_LE(image.slices().size(), 2 * c.touched.size() + 1);

        auto isTouched = [&](const std::string& keyLine) {
            return std::find(c.touched.begin(), c.touched.end(), keyLine) != c.touched.end();
        };
        std::vector<std::pair<std::string, std::string>> kept;
        for (const auto& block : before) {
            if (!isTouched(block.first)) {
                kept.push_back(block);
            }
        }
        std::vector<std::pair<std::string, std::string>> after;
        for (const auto& block : keyBlocks(out)) {
            if (!isTouched(block.first)) {
                after.push_back(block);
            }
        }
        ASSERT_EQ(after.size(), kept.size());
        for (size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(after[i], kept[i]);
        }
        // And the file reads back with the change.
        auto again = Hive::parse(out, "system.reg", "win64");
        EXPECT_TRUE(again->stats().lazy) << "what we write is in Wine's order";
        EXPECT_EQ(again->serialize(), out);
    }
}

// The tree is built on demand only from a file whose key lines are in Wine's order; each row
// is a file that tests where that order is decided, and a value that must be found in it.
struct OrderCase {
    const char* name;
    const char* keys;
    bool inOrder;
    Hive::Path key;
    const char16_t* value; // of "v"
};
const OrderCase kOrderCases[] = {
    {"siblings in order", "[A] 1\n\"v\"=\"a\"\n\n[B] 1\n\"v\"=\"b\"\n", true, path({u"b"}), u"b"},
    {"a subkey before its parent", "[A\\\\B] 1\n\"v\"=\"ab\"\n\n[A] 1\n\"v\"=\"a\"\n", false,
     path({u"A", u"B"}), u"ab"},
    {"letter case aside, in order", "[a] 1\n\"v\"=\"a\"\n\n[B] 1\n\"v\"=\"b\"\n", true,
     path({u"B"}), u"b"},
    {"letter case aside, out of order", "[b] 1\n\"v\"=\"b\"\n\n[A] 1\n\"v\"=\"a\"\n", false,
     path({u"a"}), u"a"},
    // A separator sorts before any character of a name, although '\' is a larger byte.
    {"a sibling whose name extends another's, after that one's subkeys",
     "[a\\\\x] 1\n\"v\"=\"ax\"\n\n[A B] 1\n\"v\"=\"ab\"\n", true, path({u"A B"}), u"ab"},
    {"the same, out of order", "[A B] 1\n\"v\"=\"ab\"\n\n[a\\\\x] 1\n\"v\"=\"ax\"\n", false,
     path({u"A", u"X"}), u"ax"},
    {"a name that another extends, after its subkeys",
     "[Ab\\\\x] 1\n\"v\"=\"x\"\n\n[Abc] 1\n\"v\"=\"c\"\n", true, path({u"ABC"}), u"c"},
    {"a name that another extends, before its subkeys",
     "[Abc] 1\n\"v\"=\"c\"\n\n[Ab\\\\x] 1\n\"v\"=\"x\"\n", false, path({u"ab", u"X"}), u"x"},
    {"an empty component where the paths differ",
     "[A\\\\\\\\Z] 1\n\"v\"=\"z\"\n\n[A\\\\C] 1\n\"v\"=\"c\"\n", false, path({u"A", u"C"}), u"c"},
    {"a parent after a longer sibling", "[Ab] 1\n\"v\"=\"ab\"\n\n[A\\\\x] 1\n\"v\"=\"ax\"\n", false,
     path({u"A", u"x"}), u"ax"},
    {"an escaped name in order", "[\\x41] 1\n\"v\"=\"A\"\n\n[B] 1\n\"v\"=\"b\"\n", true,
     path({u"a"}), u"A"},
    {"an escaped name out of order", "[\\x43] 1\n\"v\"=\"C\"\n\n[B] 1\n\"v\"=\"b\"\n", false,
     path({u"C"}), u"C"},
    {"escapes that differ in a digit", "[K\\x4a] 1\n\"v\"=\"J\"\n\n[K\\x49] 1\n\"v\"=\"I\"\n",
     false, path({u"KI"}), u"I"},
    {"escapes that differ in a digit, in order",
     "[K\\x39] 1\n\"v\"=\"9\"\n\n[K\\x3a] 1\n\"v\"=\":\"\n", true, path({u"K:"}), u":"},
    {"escaped brackets", "[K\\[1\\]] 1\n\"v\"=\"1\"\n\n[K\\[2\\]] 1\n\"v\"=\"2\"\n", true,
     path({u"k[2]"}), u"2"},
    // An escaped ']' where the paths differ is a character of a name, not the path's end.
    {"a name with an escaped bracket before a subkey of its start",
     "[A\\]B] 1\n\"v\"=\"a]b\"\n\n[A\\\\C] 1\n\"v\"=\"c\"\n", false, path({u"A", u"C"}), u"c"},
    {"the same, the other key looked up", "[A\\]B] 1\n\"v\"=\"a]b\"\n\n[A\\\\C] 1\n\"v\"=\"c\"\n",
     false, path({u"a]B"}), u"a]b"},
    {"a subkey before a name with an escaped bracket",
     "[A\\\\C] 1\n\"v\"=\"c\"\n\n[A\\]B] 1\n\"v\"=\"a]b\"\n", true, path({u"A]b"}), u"a]b"},
    {"a key written twice", "[A] 1\n\"v\"=\"first\"\n\n[a] 2\n\"v\"=\"second\"\n", true,
     path({u"A"}), u"second"},
    {"a broken key line stays with the key before",
     "[A] 1\n\"v\"=\"a\"\n[B\n\"w\"=\"x\"\n\n[C] 1\n\"v\"=\"c\"\n", true, path({u"C"}), u"c"},
    {"doubled and trailing separators", "[A] 1\n\n[A\\\\\\\\B\\\\] 1\n\"v\"=\"ab\"\n", true,
     path({u"A", u"B"}), u"ab"},
    {"names beyond ASCII", "[\\xe9] 1\n\"v\"=\"e\"\n\n[\\xc9x] 1\n\"v\"=\"Ex\"\n", true,
     path({u"\u00e9X"}), u"Ex"},
    {"raw UTF-8 names out of order", "[\xC3\xA9] 1\n\"v\"=\"e\"\n\n[\xC3\xA8] 1\n\"v\"=\"e2\"\n",
     false, path({u"\u00c8"}), u"e2"},
    {"a key only implied by its subkeys", "[A\\\\B\\\\C] 1\n\"v\"=\"abc\"\n\n[A\\\\D] 1\n", true,
     path({u"a", u"b", u"c"}), u"abc"},
};

TEST(HiveLazy, TheOrderOfKeyLinesIsJudgedAsTheTreeOrdersKeys) {
    for (const auto& c : kOrderCases) {
        SCOPED_TRACE(c.name);
        auto hive = Hive::parse(kHeader + c.keys, "user.reg", "win64");
        EXPECT_EQ(hive->stats().lazy, c.inOrder);
        Hive::Key* key = hive->find(c.key);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(text(hive->value(key, u"v")), c.value);
        EXPECT_EQ(text(&hive->values(key).front()), c.value);
    }
    auto broken = Hive::parse(kHeader + "[A] 1\n[B\n\"w\"=\"x\"\n", "user.reg", "win64");
    EXPECT_EQ(broken->find(path({u"B"})), nullptr) << "a key line without its ']' is no key";
}

// A command's mapped file is read for its key lines a piece at a time: the order is judged
// the same where the two key lines are in different pieces, and a file cut short since it was
// mapped is refused rather than read past its end.
TEST(HiveLazy, AMappedFileIsJudgedTheSameAcrossItsPieces) {
    test::TempPrefix prefix;
    const fs::path file = prefix.root().parent_path() / "mapped.reg";
    constexpr size_t kPiece = 64 * 1024; // what a piece holds at most
    AllowMappedFiles(true);
    for (const auto& c : kOrderCases) {
        SCOPED_TRACE(c.name);
        // A key of padding puts the second key line of the pair across the end of the first
        // piece, which then ends before it; more padding after makes the file large enough
        // to be mapped.
        const std::string keys = c.keys;
        const size_t second = keys.find("\n[", keys.find('[') + 1) + 1;
        const std::string padStart = "[0pad] 1\n\"p\"=\"";
        const std::string padEnd = "\"\n\n";
        const size_t filler = kPiece - 2 - second - padStart.size() - padEnd.size();
        std::string bytes = kHeader + padStart + std::string(filler, 'x') + padEnd + keys;
        ASSERT_EQ(bytes.find(keys), kHeader.size() + kPiece - 2 - second);
        for (int i = 0; i < 4000; ++i) {
            bytes += "\"p" + std::to_string(i) + "\"=\"" + std::string(60, 'y') + "\"\n";
        }
        test::spit(file, bytes);
        FileBytes mapped;
        ASSERT_TRUE(FileBytes::read(file, mapped));
        ASSERT_NE(test::slurp("/proc/self/maps").find(file.string()), std::string::npos);
        auto hive = Hive::parse(std::move(mapped), "user.reg", "win64");
        EXPECT_EQ(hive->stats().lazy, c.inOrder);
        Hive::Key* key = hive->find(c.key);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(text(hive->value(key, u"v")), c.value);
    }

    FileBytes cut;
    ASSERT_TRUE(FileBytes::read(file, cut));
    fs::resize_file(file, 100 * 1024);
    try {
        Hive::parse(std::move(cut), "user.reg", "win64");
        ADD_FAILURE() << "a file cut short was read";
    } catch (const HiveError& e) {
        EXPECT_EQ(std::string(e.what()), "user.reg could not be read: it was cut short or "
                                         "changed while it was being read.");
    }
    AllowMappedFiles(false);
}

// Wine's files read on demand give the same tree as when read whole: the same keys, values
// and times, and the same file when every key is written again.
TEST(HiveLazy, ATreeBuiltOnDemandIsTheTreeOfTheWholeFile) {
    for (const char* file : {"fresh-win64/system.reg", "fresh-win64/user.reg",
                             "typed-win64/system.reg", "typed-win64/user.reg"}) {
        SCOPED_TRACE(file);
        const std::string bytes = wineFile(file);
        auto lazy = Hive::parse(bytes, file, "win64");
        auto whole = Hive::parse(reversedBlocks(bytes), file, "win64");
        ASSERT_TRUE(lazy->stats().lazy);
        ASSERT_FALSE(whole->stats().lazy);
        lazy->rewriteAll();
        whole->rewriteAll();
        EXPECT_TRUE(lazy->serialize() == whole->serialize());
        EXPECT_TRUE(lazy->serialize() == bytes);
    }
}

TEST(HiveLazy, SubkeysAreListedWithOneValueWithoutBuildingThem) {
    const std::string bytes = wineFile("typed-win64/system.reg");
    for (const bool inOrder : {true, false}) {
        SCOPED_TRACE(inOrder ? "in order" : "out of order");
        auto hive = Hive::parse(inOrder ? bytes : reversedBlocks(bytes), "system.reg", "win64");
        Hive::Key* fixture = hive->find(path({u"Software", u"KvtFixture"}));
        ASSERT_NE(fixture, nullptr);
        hive->find(path({u"Software", u"KvtFixture", u"Nested"})); // built before: from the tree

        auto check = [&](const std::vector<std::u16string>& expectedNames) {
            const size_t built = hive->stats().keysBuilt;
            const auto listed = hive->subkeyValues(fixture, u"V");
            EXPECT_EQ(hive->stats().keysBuilt, built);
            std::vector<std::u16string> names;
            for (const auto& entry : listed) {
                names.push_back(entry.name);
            }
            EXPECT_EQ(names, expectedNames);
            EXPECT_EQ(hive->subkeyCount(fixture), expectedNames.size());
            // What each key says when looked into one by one.
            for (const auto& entry : listed) {
                Hive::Key* key = hive->child(fixture, entry.name);
                ASSERT_NE(key, nullptr);
                EXPECT_EQ(text(entry.value ? &*entry.value : nullptr), text(hive->value(key, u"v")))
                    << utf16ToCp1252(entry.name);
                EXPECT_EQ(entry.link, hive->isLink(key)) << utf16ToCp1252(entry.name);
            }
        };
        const std::vector<std::u16string> names = {u"dotted.key.name",
                                                   u"Exotic",
                                                   u"Imported",
                                                   u"Key With Spaces",
                                                   u"Key[With]Brackets\"Quote",
                                                   u"LinkToExotic",
                                                   u"LinkWithClass",
                                                   u"Nested",
                                                   u"NoValueGiven",
                                                   u"Order",
                                                   u"Schl\u00fcssel \u20ac",
                                                   u"slash/key",
                                                   u"Tab\tKey",
                                                   u"WithClass",
                                                   u"\u00e9a",
                                                   u"\u00c9t\u00e9 \u20ac\u4e2d"};
        check(names);
        const auto listed = hive->subkeyValues(fixture, u"v");
        EXPECT_EQ(text(listed[3].value ? &*listed[3].value : nullptr), u"spaces");
        EXPECT_FALSE(listed[7].value.has_value()) << "a key of subkeys only";
        EXPECT_TRUE(listed[5].link);

        // Changes show at once.
        hive->setValue(hive->child(fixture, u"Key With Spaces"), sz(u"v", u"changed"));
        hive->setValue(hive->create(path({u"Software", u"KvtFixture", u"Added"})),
                       sz(u"v", u"new"));
        hive->deleteTree(path({u"Software", u"KvtFixture", u"dotted.key.name"}));
        std::vector<std::u16string> changed(names.begin() + 1, names.end());
        changed.insert(changed.begin(), u"Added");
        check(changed);
        EXPECT_EQ(text(&*hive->subkeyValues(fixture, u"v")[3].value), u"changed");
    }
}

// A listing may look its subkeys up as it goes (a link is followed so): the keys built on the
// way are read from the tree from then on, changes included.
TEST(HiveLazy, ALookupDuringAListingDoesNotLoseItsPlace) {
    auto hive = Hive::parse(wineFile("typed-win64/system.reg"), "system.reg", "win64");
    Hive::Key* fixture = hive->find(path({u"Software", u"KvtFixture"}));
    ASSERT_NE(fixture, nullptr);
    hive->setValue(hive->child(fixture, u"Order"), sz(u"v", u"changed in the tree"));
    const auto before = hive->subkeyValues(fixture, u"v");
    std::vector<std::u16string> seen;
    hive->forEachSubkeyValue(fixture, u"v", [&](std::u16string_view name, const Value* v, bool) {
        seen.emplace_back(name);
        if (name == u"Order") {
            EXPECT_EQ(text(v), u"changed in the tree");
        }
        EXPECT_NE(hive->child(fixture, name), nullptr);
    });
    ASSERT_EQ(seen.size(), before.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], before[i].name);
    }
}

// Where runs of the file meet new text or each other, keys are separated by a blank line, as
// Wine separates them, and the file ends with its last line.
TEST(HiveLazy, KeysStaySeparatedWhereTheFileIsCut) {
    auto threeKeys = Hive::parse(kHeader + "[A] 1\n\"v\"=\"a\"\n\n[B] 1\n\"v\"=\"b\"\n\n[C] 1\n"
                                           "\"v\"=\"c\"\n",
                                 "user.reg", "win64");
    threeKeys->deleteTree(path({u"B"}));
    EXPECT_EQ(threeKeys->serialize(), kHeader + "[A] 1\n\"v\"=\"a\"\n\n[C] 1\n\"v\"=\"c\"\n");

    auto unterminated = Hive::parse(kHeader + "[A] 1\n\"v\"=\"a\"", "user.reg", "win64");
    unterminated->setValue(unterminated->create(path({u"B"})), sz(u"v", u"b"));
    const std::string out = unterminated->serialize();
    EXPECT_EQ(out.substr(0, kHeader.size() + 19), kHeader + "[A] 1\n\"v\"=\"a\"\n\n[B] ");
    EXPECT_EQ(out.substr(out.size() - 8), "\"v\"=\"b\"\n");

    // A line continued at the end of a key stays followed by a key line: a blank line there
    // would be read as its continuation.
    for (const char* keys : {"[A] 1\n\"h\"=hex:01,02,\\\n[B] 1\n\n[C] 1\n\"v\"=\"c\"\n",
                             "[C] 1\n\"v\"=\"c\"\n\n[A] 1\n\"h\"=hex:01,02,\\\n[B] 1\n"}) {
        SCOPED_TRACE(keys);
        auto continued = Hive::parse(kHeader + keys, "user.reg", "win64");
        const std::vector<Value> before = continued->values(continued->find(path({u"A"})));
        continued->deleteTree(path({u"B"}));
        auto reread = Hive::parse(continued->serialize(), "user.reg", "win64");
        const std::vector<Value> after = reread->values(reread->find(path({u"A"})));
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(after[0].type, before[0].type);
        EXPECT_EQ(after[0].data, before[0].data);
    }

    auto packed =
        Hive::parse(kHeader + "[A] 1\n\"v\"=\"a\"\n[B] 1\n\"v\"=\"b\"\n[C] 1\n\"v\"=\"c\"\n",
                    "user.reg", "win64");
    packed->setValue(packed->find(path({u"B"})), sz(u"v", u"new"));
    const std::string repacked = packed->serialize();
    EXPECT_EQ(repacked.substr(0, kHeader.size() + 19), kHeader + "[A] 1\n\"v\"=\"a\"\n\n[B] ");
    EXPECT_NE(repacked.find("\"v\"=\"new\"\n\n[C] 1\n\"v\"=\"c\"\n"), std::string::npos)
        << repacked;
}

} // namespace
} // namespace kvt
