// "alias list" writes its output itself, for speed: it must be exactly what the JSON library
// would write for the same listing, and its table must line up whatever the names hold.
#include "config/alias_store.h"
#include "tests/cli/run_command.h"
#include "tests/support/test_env.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kvt::cli {
namespace {

// It ends in a backslash so that put() and putNumber() can append the alias name as the last key:
// "Mine" opens ...\Aliases\Mine.
const char* kAliases = "\\Software\\Vorn\\TrevantLinks\\Configuration\\Aliases\\";

class ListCommand : public ::testing::Test {
  protected:
    test::TempPrefix prefix;

    void put(HKEY root, const std::string& alias, const std::string& path) {
        TRegistry reg;
        reg.SetRootKey(root);
        // The second argument creates the alias's key. ASSERT_TRUE in a helper leaves only the
        // helper, so after a failure here the test goes on to its listing.
        ASSERT_TRUE(reg.OpenKey(kAliases + alias, true));
        reg.WriteString("Path", path);
    }
    void putNumber(HKEY root, const std::string& alias) {
        TRegistry reg;
        reg.SetRootKey(root);
        ASSERT_TRUE(reg.OpenKey(kAliases + alias, true));
        reg.WriteInteger("Path", 7); // a value of the wrong type: the alias cannot be read
    }
};

TEST_F(ListCommand, JsonIsWhatTheJsonLibraryWrites) {
    // Parsing the output and dumping it again gives the library's own text for the same data.
    // ordered_json keeps the fields in the order printed; plain json would sort them by name.
    const Result empty = run({"alias", "list", "--json"});
    ASSERT_EQ(empty.code, 0) << empty.err;
    EXPECT_EQ(empty.out, nlohmann::ordered_json::parse(empty.out).dump(2) + "\n");
    EXPECT_EQ(nlohmann::json::parse(empty.out)["aliases"].size(), 0u);
    EXPECT_EQ(nlohmann::json::parse(empty.out)["route"], "files");

    // Registry text is in code page 1252, where \xE9 is an accented e; the output is expected in
    // UTF-8. The quotes, the tab and the byte 1 need JSON escapes.
    put(HKEY_LOCAL_MACHINE, "Caf\xE9", "C:\\caf\xE9\\\"quoted\"\t\x01.mdb");
    put(HKEY_LOCAL_MACHINE, "Qu\"ote", "");
    putNumber(HKEY_LOCAL_MACHINE, "Broken");
    put(HKEY_CURRENT_USER, "Mine", "C:\\m.mdb");
    const Result all = run({"alias", "list", "--json"});
    ASSERT_EQ(all.code, 0) << all.err;
    EXPECT_EQ(all.out, nlohmann::ordered_json::parse(all.out).dump(2) + "\n") << all.out;
    EXPECT_EQ(nlohmann::json::parse(all.out)["route"], "files");
    const auto json = nlohmann::json::parse(all.out)["aliases"];
    // The indexes below fix the order: global aliases come before the user's, and "Broken",
    // written third, is listed first because names are sorted within a root.
    ASSERT_EQ(json.size(), 4u);
    EXPECT_EQ(json[0]["name"], "Broken");
    EXPECT_EQ(json[0]["path"], "");
    EXPECT_NE(json[0]["error"].get<std::string>().find("Path"), std::string::npos);
    EXPECT_EQ(json[1]["name"], "Caf\u00e9");
    EXPECT_EQ(json[1]["path"], "C:\\caf\u00e9\\\"quoted\"\t\x01.mdb");
    EXPECT_TRUE(json[1]["error"].is_null());
    EXPECT_EQ(json[2]["name"], "Qu\"ote");
    EXPECT_EQ(json[3]["scope"], "user");
}

TEST_F(ListCommand, TableLinesUpAccentedNamesAndShowsErrors) {
    put(HKEY_LOCAL_MACHINE, "\xC9t\xE9", "C:\\e.mdb");
    put(HKEY_LOCAL_MACHINE, "Longer name", "C:\\l.mdb");
    putNumber(HKEY_CURRENT_USER, "Broken");
    const Result table = run({"alias", "list", "--all"});
    ASSERT_EQ(table.code, 0) << table.err;
    // The name column is padded by characters, not bytes: the accented name has 3 characters but 5
    // bytes in UTF-8, and gets 10 spaces to reach column 13, like the 11 characters and 2 spaces
    // of "Longer name".
    const std::string expected = "NAME         SCOPE   PATH\n"
                                 "\u00c9t\u00e9          global  C:\\e.mdb\n"
                                 "Longer name  global  C:\\l.mdb\n"
                                 "Broken       user    (cannot be read: ";
    EXPECT_EQ(table.out.substr(0, expected.size()), expected) << table.out;
    EXPECT_EQ(table.out.back(), '\n');
    EXPECT_EQ(table.out.substr(table.out.size() - 2), ")\n");

    EXPECT_EQ(run({"alias", "list", "--all", "--names"}).out,
              "\u00c9t\u00e9\nLonger name\nBroken\n");
}

// Thousands of aliases in both roots: the listing's buffer grows past what fits in small
// pages, once per root, and every alias comes out once, in order, with its path.
TEST_F(ListCommand, ThousandsOfAliasesInBothRootsListAsAFewDo) {
    const int kPerRoot = 7000;
    // Zeros pad the number to five digits so that the order of the names is that of the numbers:
    // 42 gives "Alias 00042". A number of six digits would make the length subtraction wrap.
    auto nameOf = [](int i) {
        std::string digits = std::to_string(i);
        return "Alias " + std::string(5 - digits.size(), '0') + digits;
    };
    {
        RegistryOperation operation; // one save of each file
        for (int i = 0; i < kPerRoot; ++i) {
            put(HKEY_LOCAL_MACHINE, nameOf(i), "C:\\Data\\global-" + std::to_string(i) + ".mdb");
            put(HKEY_CURRENT_USER, nameOf(i), "C:\\Data\\user-" + std::to_string(i) + ".mdb");
        }
        operation.commit();
    }
    const Result all = run({"alias", "list", "--all", "--json"});
    ASSERT_EQ(all.code, 0) << all.err;
    const auto json = nlohmann::json::parse(all.out)["aliases"];
    ASSERT_EQ(json.size(), size_t{2 * kPerRoot});
    for (int i = 0; i < 2 * kPerRoot; ++i) {
        const bool global = i < kPerRoot;
        // Entry 7003 is the user's alias 3, since the 7000 global ones come first.
        const int n = i % kPerRoot;
        const auto& alias = json[static_cast<size_t>(i)];
        ASSERT_EQ(alias["name"], nameOf(n)) << i;
        ASSERT_EQ(alias["scope"], global ? "global" : "user") << i;
        ASSERT_EQ(alias["path"], std::string("C:\\Data\\") + (global ? "global-" : "user-") +
                                     std::to_string(n) + ".mdb")
            << i;
    }
    const Result names = run({"alias", "list", "--all", "--names"});
    ASSERT_EQ(names.code, 0) << names.err;
    // Each name line is 12 characters with its newline, so 24 cover two.
    EXPECT_EQ(names.out.substr(0, 24), "Alias 00000\nAlias 00001\n");
    EXPECT_EQ(std::count(names.out.begin(), names.out.end(), '\n'), 2 * kPerRoot);
}

} // namespace
} // namespace kvt::cli
