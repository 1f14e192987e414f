#include "cli/commands.h"
#include "config/alias_store.h"
#include "platform/registry/regedit_file.h"
#include "tests/cli/run_command.h"
#include "tests/support/fake_wine_server.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace kvt::cli {
namespace {

namespace fs = std::filesystem;
using test::spit;

const char* kAliases = "\\Software\\Vorn\\TrevantLinks\\Configuration\\Aliases";

void put(HKEY root, const std::string& alias, const std::string& name, const std::string& value) {
    TRegistry reg;
    reg.SetRootKey(root);
    ASSERT_TRUE(reg.OpenKey(std::string(kAliases) + "\\" + alias, true));
    reg.WriteString(name, value);
}

std::optional<AliasSettings> read(HKEY root, const std::string& alias) {
    AliasStore store;
    store.ListAliases(root);
    return store.ReadAlias(alias);
}

class AliasCommands : public ::testing::Test {
  protected:
    test::TempPrefix prefix;
};

TEST_F(AliasCommands, ListSortsLikeTheWindowAndGivesStableJson) {
    put(HKEY_LOCAL_MACHINE, "zeta", "Path", "C:\\z.mdb");
    put(HKEY_LOCAL_MACHINE, "Alpha", "Path", "C:\\a.mdb");
    put(HKEY_CURRENT_USER, "mine", "Path", "C:\\m.mdb");
    Result all = run({"alias", "list", "--json"});
    ASSERT_EQ(all.code, 0) << all.err;
    const auto json = nlohmann::json::parse(all.out);
    ASSERT_EQ(json["aliases"].size(), 3u);
    EXPECT_EQ(json["aliases"][0]["name"], "Alpha");
    EXPECT_EQ(json["aliases"][0]["scope"], "global");
    EXPECT_EQ(json["aliases"][0]["path"], "C:\\a.mdb");
    EXPECT_TRUE(json["aliases"][0]["error"].is_null());
    EXPECT_EQ(json["aliases"][1]["name"], "zeta");
    EXPECT_EQ(json["aliases"][2]["scope"], "user");

    Result user = run({"alias", "list", "--user", "--names"});
    EXPECT_EQ(user.out, "mine\n");
    Result table = run({"alias", "list", "--global"});
    EXPECT_EQ(table.out, "NAME   SCOPE   PATH\n"
                         "Alpha  global  C:\\a.mdb\n"
                         "zeta   global  C:\\z.mdb\n");
}

TEST_F(AliasCommands, ShowGivesAllEighteenSettingsByRegistryName) {
    put(HKEY_CURRENT_USER, "db", "Read Only", "tRuE");
    put(HKEY_CURRENT_USER, "db", "Prefetch Threshold", "abc");
    Result shown = run({"alias", "show", "db", "--json"});
    ASSERT_EQ(shown.code, 0) << shown.err;
    const auto json = nlohmann::json::parse(shown.out);
    EXPECT_EQ(json["scope"], "user");
    EXPECT_EQ(json["settings"].size(), 18u);
    EXPECT_EQ(json["settings"]["Read Only"], true);
    EXPECT_EQ(json["settings"]["Exclusive"], false);
    EXPECT_EQ(json["settings"]["Prefetch Threshold"], "abc");
    EXPECT_EQ(json["settings"]["ReportIndexesCaseSensitive"], false);
}

TEST_F(AliasCommands, SetCreatesChangesAndSaysSoHonestly) {
    Result created = run({"alias", "set", "db", "--global", "Path=C:\\x.mdb", "read only=true"});
    ASSERT_EQ(created.code, 0) << created.err;
    EXPECT_EQ(created.out, "created; changed\n");
    auto settings = read(HKEY_LOCAL_MACHINE, "db");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->Path, "C:\\x.mdb");
    EXPECT_TRUE(settings->ReadOnly);

    EXPECT_EQ(run({"alias", "set", "db", "Read Only=True"}).out, "unchanged\n");
    EXPECT_EQ(run({"alias", "set", "db", "Read Only=no"}).out, "changed\n");
    EXPECT_FALSE(read(HKEY_LOCAL_MACHINE, "db")->ReadOnly);
}

TEST_F(AliasCommands, SetRefusesBadInputAndWritesNothing) {
    put(HKEY_CURRENT_USER, "db", "Path", "C:\\old.mdb");
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {{"alias", "set", "db", "Path=C:\\new.mdb", "Colour=red"}, kUsage, "Unknown setting"},
        {{"alias", "set", "db", "Path=C:\\new.mdb", "Exclusive=maybe"}, kUsage, "True or False"},
        {{"alias", "set", "db", "Path"}, kUsage, "NAME=VALUE"},
        {{"alias", "set", "db", "Path=C:\\\xE2\x82\xAC\xE4\xB8\xAD.mdb"}, kRefused, "1252"},
        {{"alias", "set", "new", "Path=x"}, kUsage, "--global or --user"},
        {{"alias", "set", "a\\b", "--user", "Path=x"}, kRefused, "backslash"},
        {{"alias", "set", "db", "--user", "--global", "Path=x"}, kUsage, "excludes"},
    };
    for (const Case& c : cases) {
        Result result = run(c.args);
        EXPECT_EQ(result.code, c.code) << c.args.back();
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(read(HKEY_CURRENT_USER, "db")->Path, "C:\\old.mdb");
    }
    EXPECT_FALSE(read(HKEY_CURRENT_USER, "new"));
}

TEST_F(AliasCommands, NameInBothScopesNeedsAScope) {
    put(HKEY_CURRENT_USER, "db", "Path", "user");
    put(HKEY_LOCAL_MACHINE, "db", "Path", "global");
    EXPECT_EQ(run({"alias", "show", "db"}).code, kUsage);
    EXPECT_EQ(nlohmann::json::parse(
                  run({"alias", "show", "db", "--global", "--json"}).out)["settings"]["Path"],
              "global");
}

TEST_F(AliasCommands, RenameAndDelete) {
    put(HKEY_CURRENT_USER, "one", "Path", "1");
    put(HKEY_CURRENT_USER, "two", "Path", "2");
    Result taken = run({"alias", "rename", "one", "TWO"});
    EXPECT_EQ(taken.code, kRefused);
    EXPECT_NE(taken.err.find("already exists"), std::string::npos);
    EXPECT_EQ(read(HKEY_CURRENT_USER, "one")->Path, "1");

    EXPECT_EQ(run({"alias", "rename", "one", "three"}).code, 0);
    EXPECT_FALSE(read(HKEY_CURRENT_USER, "one"));
    EXPECT_EQ(read(HKEY_CURRENT_USER, "three")->Path, "1");

    EXPECT_EQ(run({"alias", "delete", "three"}).code, 0);
    EXPECT_FALSE(read(HKEY_CURRENT_USER, "three"));
    Result missing = run({"alias", "delete", "three"});
    EXPECT_EQ(missing.code, kNotFound);
    EXPECT_NE(missing.err.find("HKEY_CURRENT_USER\\Software\\Vorn"), std::string::npos);
}

TEST_F(AliasCommands, ExportThenImportIntoAnotherPrefixGivesTheSameAliases) {
    put(HKEY_LOCAL_MACHINE, "shared", "Path", "C:\\s.mdb");
    put(HKEY_LOCAL_MACHINE, "shared", "Exclusive", "True");
    put(HKEY_CURRENT_USER, "caf\xE9", "Connect", "ODBC;DSN=x");
    const fs::path file = prefix.root().parent_path() / "aliases.reg";
    ASSERT_EQ(run({"alias", "export", "-o", file.string()}).code, 0);
    const RegeditFile reg = readRegeditFile(file);
    ASSERT_EQ(reg.sections.size(), 2u);
    EXPECT_EQ(reg.sections[0].path,
              u"HKEY_LOCAL_MACHINE\\Software\\Vorn\\TrevantLinks\\Configuration\\Aliases\\shared");

    test::TempPrefix other;
    Result dry = run({"alias", "import", file.string(), "--dry-run"});
    ASSERT_EQ(dry.code, 0) << dry.err;
    EXPECT_NE(dry.out.find("would change"), std::string::npos);
    EXPECT_FALSE(read(HKEY_LOCAL_MACHINE, "shared"));

    EXPECT_EQ(run({"alias", "import", file.string()}).out.substr(0, 6), "global");
    EXPECT_EQ(read(HKEY_LOCAL_MACHINE, "shared")->Path, "C:\\s.mdb");
    EXPECT_TRUE(read(HKEY_LOCAL_MACHINE, "shared")->Exclusive);
    EXPECT_EQ(read(HKEY_CURRENT_USER, "caf\xE9")->Connect, "ODBC;DSN=x");
    EXPECT_EQ(run({"alias", "import", file.string()}).out, "unchanged\n");
}

TEST_F(AliasCommands, ImportReadsRegedit4AndWow6432NodeAndAppliesDeletions) {
    put(HKEY_CURRENT_USER, "gone", "Path", "x");
    put(HKEY_CURRENT_USER, "kept", "User Name", "old");
    const fs::path file = prefix.root().parent_path() / "win.reg";
    spit(file, "REGEDIT4\r\n\r\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Vorn\\TrevantLinks\\Configuration\\"
               "Aliases\\fromwin]\r\n\"Path\"=\"D:\\\\data\\\\w.mdb\"\r\n\r\n"
               "[-HKEY_CURRENT_USER\\Software\\Vorn\\TrevantLinks\\Configuration\\Aliases\\gone]"
               "\r\n\r\n"
               "[HKEY_CURRENT_USER\\Software\\Vorn\\TrevantLinks\\Configuration\\Aliases\\kept]"
               "\r\n\"User Name\"=-\r\n");
    Result result = run({"alias", "import", file.string(), "--json"});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out)["changes"].size(), 4u); // with the new key
    EXPECT_EQ(read(HKEY_LOCAL_MACHINE, "fromwin")->Path, "D:\\data\\w.mdb");
    EXPECT_FALSE(read(HKEY_CURRENT_USER, "gone"));
    EXPECT_EQ(read(HKEY_CURRENT_USER, "kept")->UserName, "");
}

TEST_F(AliasCommands, ImportRefusesTheWholeFileNamingTheLine) {
    const std::string good =
        "[HKEY_CURRENT_USER\\Software\\Vorn\\TrevantLinks\\Configuration\\Aliases\\ok]\n"
        "\"Path\"=\"C:\\\\ok.mdb\"\n";
    struct Case {
        std::string body;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {good + "[HKEY_CURRENT_USER\\Software\\Other]\n\"x\"=\"y\"\n", kRefused,
         ":5: the key HKEY_CURRENT_USER\\Software\\Other is not an alias key"},
        {good + "\"Exclusive\"=hex(2):41,00,00,00\n", kRefused, ":5: the value \"Exclusive\""},
        {"[-HKEY_LOCAL_MACHINE\\Software\\Vorn\\TrevantLinks\\Configuration\\Aliases]\n" + good,
         kRefused, ":3: the aliases key itself"},
        {good + "\"Path\"=dword:zz\n", kFailed, "line 5"},
    };
    const fs::path file = prefix.root().parent_path() / "bad.reg";
    for (const Case& c : cases) {
        spit(file, "Windows Registry Editor Version 5.00\n\n" + c.body);
        Result result = run({"alias", "import", file.string()});
        EXPECT_EQ(result.code, c.code) << c.body;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_FALSE(read(HKEY_CURRENT_USER, "ok")) << c.body;
    }
}

// A Wine server runs in the prefix and no Wine is at hand to reach it: the commands say that
// Wine is needed and how to point at it, not only that a key cannot be opened.
TEST_F(AliasCommands, AServerWithoutWineIsNamedAsTheReason) {
    test::FakeWineServer server(prefix.root());
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::unsetenv("WINE");
    ::setenv("PATH", (prefix.root() / "no-wine-here").c_str(), 1);
    const std::vector<std::vector<std::string>> commands = {
        {"alias", "list"}, {"alias", "set", "db", "--user", "Path=x"}};
    for (const auto& args : commands) {
        const Result r = run(args);
        EXPECT_EQ(r.code, kFailed) << args[1];
        EXPECT_NE(r.err.find("set WINE to the wine"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Wine server of the prefix " + prefix.root().string() + " is running"),
                  std::string::npos)
            << r.err;
    }
    ::setenv("PATH", path.c_str(), 1);
}

} // namespace
} // namespace kvt::cli
