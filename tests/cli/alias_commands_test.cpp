/*
 * Runs the alias commands in process through `run` and checks exit code, standard output and error
 * text against what the registry then holds. Aliases are mostly planted with `put` and read back
 * with `read`, which go through the registry classes and not through the commands, so a command is
 * not checked by its own output alone. None of these calls names a prefix: they share the current
 * one, which the fixture supplies, and a test that needs another prefix or architecture switches
 * it before the next call. Files to import or export lie beside the prefix folder, and several
 * tests compare a registry file byte for byte to prove that a refused command wrote nothing.
 */
#include "cli/commands.h"
#include "config/alias_store.h"
#include "platform/prefix.h"
#include "platform/registry/regedit_file.h"
#include "tests/cli/run_command.h"
#include "tests/support/fake_wine_server.h"
#include "tests/support/test_env.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace kvt::cli {
namespace {

namespace fs = std::filesystem;
using test::spit;

// The plain path, for both root keys. In a 64-bit prefix the export test finds the same global
// aliases under Wow6432Node in the file.
const char* kAliases = "\\Software\\Vorn\\TrevantLinks\\Configuration\\Aliases";

// Stores one value and creates the alias key if it is missing, so repeated calls build up an
// alias. Names and values go in as code page 1252 bytes, past the checks the commands make. A
// failed ASSERT leaves only this helper, not the test that called it.
void put(HKEY root, const std::string& alias, const std::string& name, const std::string& value) {
    TRegistry reg;
    reg.SetRootKey(root);
    ASSERT_TRUE(reg.OpenKey(std::string(kAliases) + "\\" + alias, true));
    reg.WriteString(name, value);
}

// `ReadAlias` takes just a name, so the root given to `ListAliases` before it decides where the
// alias is looked up. A new store for each call keeps nothing from an earlier read. The result is
// empty when the alias does not exist, which is how the tests check for absence.
std::optional<AliasSettings> read(HKEY root, const std::string& alias) {
    AliasStore store;
    store.ListAliases(root);
    return store.ReadAlias(alias);
}

// GoogleTest builds a new fixture for each test, so aliases left by one test are not seen by the
// next.
class AliasCommands : public ::testing::Test {
  protected:
    test::TempPrefix prefix;
};

// By name alone "mine" would stand between "Alpha" and "zeta". It comes last because the global
// aliases are listed before the user's.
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
    // The key is present and null for a readable alias, so a script can test it without first
    // asking whether it exists.
    EXPECT_TRUE(json["aliases"][0]["error"].is_null());
    EXPECT_EQ(json["aliases"][1]["name"], "zeta");
    EXPECT_EQ(json["aliases"][2]["scope"], "user");

    Result user = run({"alias", "list", "--user", "--names"});
    EXPECT_EQ(user.out, "mine\n");
    Result table = run({"alias", "list", "--global"});
    // Columns are as wide as their longest cell plus two spaces: "Alpha" has 5 characters, so
    // "NAME" is followed by three spaces, and "global" has 6, so "SCOPE" is too.
    EXPECT_EQ(table.out, "NAME   SCOPE   PATH\n"
                         "Alpha  global  C:\\a.mdb\n"
                         "zeta   global  C:\\z.mdb\n");
}

// Only two values are stored. The other sixteen settings must still appear, an unset flag as
// false, so the JSON has the same shape for any alias.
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
    // Showing passes on a stored text that is no number as it is, while `alias set` refuses such a
    // value. A bad value already in the registry stays visible that way.
    EXPECT_EQ(json["settings"]["Prefetch Threshold"], "abc");
    EXPECT_EQ(json["settings"]["ReportIndexesCaseSensitive"], false);
}

TEST_F(AliasCommands, SetCreatesChangesAndSaysSoHonestly) {
    // The setting is typed "read only" and lands in "Read Only": setting names match without
    // regard to case.
    Result created = run({"alias", "set", "db", "--global", "Path=C:\\x.mdb", "read only=true"});
    ASSERT_EQ(created.code, 0) << created.err;
    EXPECT_EQ(created.out, "created; changed\n");
    auto settings = read(HKEY_LOCAL_MACHINE, "db");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->Path, "C:\\x.mdb");
    EXPECT_TRUE(settings->ReadOnly);

    // No scope is given from here on. The alias exists in one scope only, so the command finds it
    // there; a new alias needs the scope spelled out. Writing the value already stored counts as
    // no change.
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
    // Where a setting is the bad part, a valid new Path usually stands before it, so a command
    // that wrote as it went would leave C:\new.mdb behind. In the code page case the euro sign
    // does exist in 1252 and the Chinese character after it does not, so the latter causes the
    // refusal.
    const Case cases[] = {
        {{"alias", "set", "db", "Path=C:\\new.mdb", "Colour=red"}, kUsage, "Unknown setting"},
        {{"alias", "set", "db", "Path=C:\\new.mdb", "Exclusive=maybe"}, kRefused, "True or False"},
        {{"alias", "set", "db", "Path=C:\\new.mdb", "Prefetch Threshold=lots"},
         kRefused,
         "\"Prefetch Threshold\" takes a whole number"},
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
        // Checked after each case, so a stray write is pinned to the arguments that made it.
        EXPECT_EQ(read(HKEY_CURRENT_USER, "db")->Path, "C:\\old.mdb");
    }
    // The case without a scope must not leave an empty key behind either.
    EXPECT_FALSE(read(HKEY_CURRENT_USER, "new"));
}

// Choosing one of the two silently could show or change the wrong alias, so the ambiguity is a
// usage error until a scope is named.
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
    // "TWO" collides with "two" because registry key names ignore case. The source alias must
    // survive the refusal, which the read of "one" confirms.
    Result taken = run({"alias", "rename", "one", "TWO"});
    EXPECT_EQ(taken.code, kRefused);
    EXPECT_NE(taken.err.find("already exists"), std::string::npos);
    EXPECT_EQ(read(HKEY_CURRENT_USER, "one")->Path, "1");

    EXPECT_EQ(run({"alias", "rename", "one", "three"}).code, 0);
    EXPECT_FALSE(read(HKEY_CURRENT_USER, "one"));
    EXPECT_EQ(read(HKEY_CURRENT_USER, "three")->Path, "1");

    EXPECT_EQ(run({"alias", "delete", "three"}).code, 0);
    EXPECT_FALSE(read(HKEY_CURRENT_USER, "three"));
    // The second delete finds nothing. That has an exit code of its own, apart from a refusal, and
    // the message gives the key that was searched.
    Result missing = run({"alias", "delete", "three"});
    EXPECT_EQ(missing.code, kNotFound);
    EXPECT_NE(missing.err.find("HKEY_CURRENT_USER\\Software\\Vorn"), std::string::npos);
}

// The é is stored as the single 1252 byte E9, so the round trip also covers the conversion to the
// text of the .reg file and back.
TEST_F(AliasCommands, ExportThenImportIntoAnotherPrefixGivesTheSameAliases) {
    put(HKEY_LOCAL_MACHINE, "shared", "Path", "C:\\s.mdb");
    put(HKEY_LOCAL_MACHINE, "shared", "Exclusive", "True");
    put(HKEY_CURRENT_USER, "caf\xE9", "Connect", "ODBC;DSN=x");
    const fs::path file = prefix.root().parent_path() / "aliases.reg";
    ASSERT_EQ(run({"alias", "export", "-o", file.string()}).code, 0);
    const RegeditFile reg = readRegeditFile(file);
    // One section for each alias, not for each value: "shared" has two values and still gives one.
    ASSERT_EQ(reg.sections.size(), 2u);
    // The 32-bit view, where the engine reads, whatever tool imports the file.
    EXPECT_EQ(reg.sections[0].path,
              u"HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Vorn\\TrevantLinks\\"
              u"Configuration\\Aliases\\shared");

    // From here on the commands and `read` work on this second, empty prefix. The exported file is
    // still there, as the first prefix lives until the test ends.
    test::TempPrefix other;
    Result dry = run({"alias", "import", file.string(), "--dry-run"});
    ASSERT_EQ(dry.code, 0) << dry.err;
    EXPECT_NE(dry.out.find("would change"), std::string::npos);
    // The dry run has reported a change, yet the alias must not exist.
    EXPECT_FALSE(read(HKEY_LOCAL_MACHINE, "shared"));

    EXPECT_EQ(run({"alias", "import", file.string()}).out.substr(0, 6), "global");
    EXPECT_EQ(read(HKEY_LOCAL_MACHINE, "shared")->Path, "C:\\s.mdb");
    EXPECT_TRUE(read(HKEY_LOCAL_MACHINE, "shared")->Exclusive);
    EXPECT_EQ(read(HKEY_CURRENT_USER, "caf\xE9")->Connect, "ODBC;DSN=x");
    // Importing the same file again finds each value already in place, so an import can be
    // repeated without harm.
    EXPECT_EQ(run({"alias", "import", file.string()}).out, "unchanged\n");
}

// One file covers three things: a global key written in its Wow6432Node form, a whole key removed
// by the minus before its name, and a single value removed by `=-`.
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
    // The four are the key "fromwin", its Path, the removed key "gone" and the removed value "User
    // Name".
    EXPECT_EQ(nlohmann::json::parse(result.out)["changes"].size(), 4u); // with the new key
    EXPECT_EQ(read(HKEY_LOCAL_MACHINE, "fromwin")->Path, "D:\\data\\w.mdb");
    EXPECT_FALSE(read(HKEY_CURRENT_USER, "gone"));
    // Removing the value leaves the alias itself in place, and the missing setting reads as empty
    // text.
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
        {good + "\"Path\"=dword:zz\n", kRefused, "bad.reg:5: dword"},
        {good + "\"Prefetch Threshold\"=dword:00000064\n", kRefused,
         ":5: the value \"Prefetch Threshold\" is a dword"},
        {good + "\"Prefetch Threshold\"=\"lots\"\n", kRefused, ":5: the setting"},
        {good + "\"Read Only\"=\"yes\"\n", kRefused, ":5: the setting \"Read Only\" is a flag"},
        {good + "[HKEY_CURRENT_USER\\Software\\Vorn\\TrevantLinks\\Configuration\\Aliases\\t\tb]\n",
         kRefused, ":5: the alias name \"t\\tb\" holds a tab"},
        {good + "[-HKEY_CURRENT_USER]\n", kRefused, ":5: a root key cannot be deleted"},
    };
    const fs::path file = prefix.root().parent_path() / "bad.reg";
    for (const Case& c : cases) {
        spit(file, "Windows Registry Editor Version 5.00\n\n" + c.body);
        Result result = run({"alias", "import", file.string()});
        EXPECT_EQ(result.code, c.code) << c.body;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // "ok" is valid in each case and mostly comes before the bad line. Its absence shows that
        // the file is checked as a whole before anything is written.
        EXPECT_FALSE(read(HKEY_CURRENT_USER, "ok")) << c.body;
    }
}

// A Wine server runs in the prefix and no Wine is at hand to reach it: the commands say that
// Wine is needed and how to point at it, not only that a key cannot be opened.
TEST_F(AliasCommands, AServerWithoutWineIsNamedAsTheReason) {
    // Stored before the server starts, because without Wine the registry cannot be reached once it
    // runs.
    put(HKEY_CURRENT_USER, "mine", "Path", "C:\\m.mdb");
    test::FakeWineServer server(prefix.root());
    // Copied into a string, since the pointer from `getenv` may no longer be valid after `setenv`.
    // The copy puts PATH back at the end for the tests that follow in this process.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::unsetenv("WINE");
    ::setenv("PATH", (prefix.root() / "no-wine-here").c_str(), 1);
    // "db" does not exist and "mine" does. Both must end in the same failure, not in "not found"
    // or an empty listing.
    const std::vector<std::vector<std::string>> commands = {
        {"alias", "list"},
        {"alias", "set", "db", "--user", "Path=x"},
        {"alias", "show", "mine"},
        {"alias", "rename", "mine", "yours"},
        {"alias", "delete", "mine"}};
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

// A registry file this user may only read: every command on an alias in it says so, none
// reads the alias as empty or its new name as taken, and the file stays as it was.
TEST_F(AliasCommands, AFileThatCannotBeWrittenIsNamedByEveryCommand) {
    // These must be stored while the file can still be written, so they come before the change of
    // permissions.
    put(HKEY_CURRENT_USER, "mine", "Path", "C:\\m.mdb");
    put(HKEY_CURRENT_USER, "other", "Path", "C:\\o.mdb");
    put(HKEY_CURRENT_USER, "Caf\xE9", "Path", "C:\\c.mdb"); // code page 1252, as stored
    const fs::path file = prefix.root() / "user.reg";
    fs::permissions(file, fs::perms(0444));
    // The bytes from before, compared at the end, would also show a file rewritten with the same
    // aliases in another form.
    const std::string before = test::slurp(file);
    // The commands that only read, and the dry run, are expected to fail as well. Renaming to
    // "other", which does exist, must still name the file as the reason.
    const std::vector<std::vector<std::string>> commands = {
        {"alias", "list", "--user"},
        {"alias", "show", "mine"},
        {"alias", "show", "mine", "--json"},
        {"alias", "set", "mine", "Path=C:\\n.mdb"},
        {"alias", "set", "mine", "Path=C:\\n.mdb", "--dry-run"},
        {"alias", "set", "new", "--user", "Path=C:\\n.mdb"},
        {"alias", "rename", "mine", "renamed"},
        {"alias", "rename", "mine", "other"},
        {"alias", "delete", "mine"},
    };
    for (const auto& args : commands) {
        const Result r = run(args);
        // A label such as "rename mine other" for failure messages. The shortest command has three
        // arguments, so only the fourth needs the size check.
        const std::string what = args[1] + " " + args[2] + (args.size() > 3 ? " " + args[3] : "");
        EXPECT_EQ(r.code, kFailed) << what << ": " << r.out << r.err;
        EXPECT_NE(r.err.find(file.string() + " cannot be written by this user"), std::string::npos)
            << what << ": " << r.err;
        // With `--json` in the list, this also rules out a half-written document on standard
        // output.
        EXPECT_EQ(r.out, "") << what;
    }
    // The message names the alias in UTF-8, as it was typed.
    const Result accented = run({"alias", "delete", "Caf\xC3\xA9"});
    // The typed bytes C3 A9 are the UTF-8 form of the é stored as E9, so the name has to be
    // converted for the lookup and converted back for the message.
    EXPECT_EQ(accented.code, kFailed);
    EXPECT_NE(accented.err.find("The alias Caf\xC3\xA9 could not be"), std::string::npos)
        << accented.err;
    EXPECT_EQ(test::slurp(file), before);
}

// Names that Wine's registry files and .reg files cannot both carry are refused wherever a
// name is given, naming the character, and nothing is written.
TEST_F(AliasCommands, NamesBreakingTheRuleAreRefusedNamingTheCharacter) {
    put(HKEY_LOCAL_MACHINE, "good", "Path", "C:\\g.mdb");
    const fs::path file = prefix.root().parent_path() / "named.reg";
    spit(file, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Vorn\\TrevantLinks\\Configuration\\"
               "Aliases\\a\x01z]\n\"Path\"=\"x\"\n");
    // The first two cases give the same name in two ways: with a real line break, and with a
    // backslash and an n as a user can type it. Both are read as a line break and refused alike.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"alias", "set", "line1\nline2", "--global", "Path=x"}, "holds a line break (\\n)"},
        {{"alias", "set", "line1\\nline2", "--global", "Path=x"}, "holds a line break (\\n)"},
        {{"alias", "set", "cr\r", "--global", "Path=x"}, "a carriage return (\\r)"},
        {{"alias", "rename", "good", "bad\x1B[2J"}, "the control character \\x1B"},
        {{"alias", "import", file.string()}, "named.reg:3: the alias name \"a\\x01z\""},
    };
    // Only system.reg needs comparing, as each name here is meant for a global alias.
    const std::string before = test::slurp(prefix.root() / "system.reg");
    for (const Case& c : cases) {
        Result result = run(c.args);
        EXPECT_EQ(result.code, kRefused) << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // The raw characters must not reach a terminal, where ESC [2J, for one, would clear the
        // screen.
        EXPECT_EQ(result.err.find_first_of("\r\x1B\x01"), std::string::npos)
            << "printed escaped: " << result.err;
    }
    EXPECT_EQ(test::slurp(prefix.root() / "system.reg"), before);
}

// Another tool stored names with control characters: every command still works on the other
// aliases, and the odd ones are shown escaped, can be typed as shown, renamed and deleted.
TEST_F(AliasCommands, AStoredNameBreakingTheRuleNeverStopsTheOthers) {
    // `put` goes straight to the registry, as another tool would; `alias set` would refuse the
    // first two names.
    put(HKEY_LOCAL_MACHINE, "line1\nline2", "Path", "C:\\odd.mdb");
    put(HKEY_LOCAL_MACHINE, "cr\rx", "Path", "C:\\cr.mdb");
    put(HKEY_LOCAL_MACHINE, "good", "Path", "C:\\good.mdb");

    Result table = run({"alias", "list", "--global"});
    ASSERT_EQ(table.code, 0) << table.err;
    EXPECT_EQ(table.out.find('\r'), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("line1\\nline2"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("cr\\rx"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("(*) The name holds a control character"), std::string::npos);
    // Five lines: the header, three aliases and the note. A line break printed raw would make a
    // sixth.
    EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 5) << table.out;

    Result json = run({"alias", "list", "--json"});
    ASSERT_EQ(json.code, 0);
    const auto listed = nlohmann::json::parse(json.out)["aliases"];
    ASSERT_EQ(listed.size(), 3u);
    std::set<std::string> names;
    for (const auto& alias : listed) {
        names.insert(alias["name"].get<std::string>());
        // Both sides are booleans, so this says that `name_problem` is null for "good" and set for
        // the two odd names.
        EXPECT_EQ(alias["name_problem"].is_null(), alias["name"] == "good");
        EXPECT_TRUE(alias["error"].is_null());
    }
    // JSON gives the real characters, not the escaped form of the table, since its own string
    // escapes can carry them. A set is compared, so the order does not matter here.
    EXPECT_EQ(names, (std::set<std::string>{"line1\nline2", "cr\rx", "good"}));

    const fs::path file = prefix.root().parent_path() / "all.reg";
    Result exported = run({"alias", "export", "-o", file.string()});
    // Names left out are a warning on standard error, not a failure: the aliases that can be
    // carried are still exported.
    ASSERT_EQ(exported.code, 0) << exported.err;
    EXPECT_NE(exported.err.find("\"line1\\nline2\""), std::string::npos) << exported.err;
    EXPECT_NE(exported.err.find("left out"), std::string::npos) << exported.err;
    const RegeditFile reg = readRegeditFile(file);
    ASSERT_EQ(reg.sections.size(), 1u);
    // Cuts the path at its last backslash, which leaves the alias name with that backslash in
    // front.
    EXPECT_EQ(reg.sections[0].path.substr(reg.sections[0].path.rfind(u'\\')), u"\\good");

    EXPECT_EQ(run({"alias", "set", "good", "User Name=bob"}).code, 0);
    EXPECT_EQ(read(HKEY_LOCAL_MACHINE, "good")->UserName, "bob");
    Result shown = run({"alias", "show", "line1\\nline2", "--json"});
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_EQ(nlohmann::json::parse(shown.out)["settings"]["Path"], "C:\\odd.mdb");
    // An odd alias can be shown, renamed and deleted, but not written under its bad name. Renaming
    // it first is the way to change it.
    EXPECT_EQ(run({"alias", "set", "line1\\nline2", "Path=x"}).code, kRefused);

    Result renamed = run({"alias", "rename", "line1\\nline2", "mended"});
    ASSERT_EQ(renamed.code, 0) << renamed.err;
    EXPECT_EQ(read(HKEY_LOCAL_MACHINE, "mended")->Path, "C:\\odd.mdb");
    Result deleted = run({"alias", "delete", "cr\\rx"});
    ASSERT_EQ(deleted.code, 0) << deleted.err;
    // "mended" has taken the place of the name with the line break, and the alias with the
    // carriage return is gone.
    EXPECT_EQ(run({"alias", "list", "--names"}).out, "good\nmended\n");
}

// The mark's note says what is wrong with the names listed: an over-long name holds no
// control character.
TEST_F(AliasCommands, TheListingNotesWhyAStoredNameIsMarked) {
    // The long name is made in two steps: a short alias is stored through the registry, then its
    // 20 letters are replaced by 300 in the file itself. The run of 20 is long enough not to turn
    // up elsewhere in the file.
    const std::string marker(20, 'm');
    put(HKEY_LOCAL_MACHINE, marker, "Path", "C:\\long.mdb");
    put(HKEY_LOCAL_MACHINE, "good", "Path", "C:\\good.mdb");
    std::string file = test::slurp(prefix.root() / "system.reg");
    file.replace(file.find(marker), marker.size(), std::string(300, 'm'));
    test::spit(prefix.root() / "system.reg", file);

    Result table = run({"alias", "list", "--global"});
    ASSERT_EQ(table.code, 0) << table.err;
    // The name is printed whole, and as the longest in its column it is followed by just the two
    // spaces between columns.
    EXPECT_NE(table.out.find(std::string(300, 'm') + "  global"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("(*) The name is longer than 255 characters"), std::string::npos)
        << table.out;
    EXPECT_EQ(table.out.find("control character"), std::string::npos) << table.out;
}

// A value of a type the store cannot read as text (written by another tool) is reported for
// its alias; no command on the others fails because of it.
TEST_F(AliasCommands, AnOddValueIsReportedForItsAliasOnly) {
    {
        // Written as a number where the store expects text. Path is ordinary text, so the alias is
        // only partly unreadable. The block closes this registry object before the commands run.
        TRegistry reg;
        reg.SetRootKey(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey(std::string(kAliases) + "\\typed", true));
        reg.WriteInteger("Prefetch Threshold", 100);
        reg.WriteString("Path", "C:\\t.mdb");
    }
    put(HKEY_CURRENT_USER, "plain", "Path", "C:\\p.mdb");
    Result listed = run({"alias", "list", "--user", "--names"});
    EXPECT_EQ(listed.out, "plain\ntyped\n");
    Result shown = run({"alias", "show", "typed"});
    // One unreadable value does not make the command fail; the output names it and the exit code
    // stays 0.
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_NE(shown.out.find("Cannot be read"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("Prefetch Threshold"), std::string::npos);

    const fs::path file = prefix.root().parent_path() / "odd.reg";
    Result exported = run({"alias", "export", "-o", file.string()});
    ASSERT_EQ(exported.code, 0) << exported.err;
    EXPECT_NE(exported.err.find("A value of the alias \"typed\""), std::string::npos);
    EXPECT_EQ(readRegeditFile(file).sections.size(), 2u) << "both aliases, the odd value left out";

    // Setting another value keeps the odd one as it is; setting it replaces it by text.
    EXPECT_EQ(run({"alias", "set", "typed", "User Name=bob"}).code, 0);
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(std::string(kAliases) + "\\typed", false));
    // Still a number after the other setting was written, so `alias set` writes the settings it
    // was given and not the whole alias.
    EXPECT_EQ(reg.ReadInteger("Prefetch Threshold"), 100);
    EXPECT_EQ(run({"alias", "set", "typed", "Prefetch Threshold=20"}).code, 0);
    EXPECT_EQ(read(HKEY_CURRENT_USER, "typed")->PrefetchThreshold, "20");
}

// Only a regular file of bounded size is read: a device, a FIFO or a folder is refused at
// once, saying what it is.
TEST_F(AliasCommands, ImportReadsOnlyRegularFilesOfBoundedSize) {
    const fs::path base = prefix.root().parent_path();
    const fs::path fifo = base / "fifo";
    // Nobody writes to this FIFO, and a plain open for reading would wait for a writer. An import
    // that did not look at the file type first would hang here instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = base / "folder.reg";
    fs::create_directory(folder);
    const fs::path huge = base / "huge.reg";
    {
        // A valid header, so that the size is the reason for the refusal and not the content.
        std::ofstream out(huge);
        out << "REGEDIT4\n";
    }
    // 256 << 20 is 268435456 bytes; one byte more is the smallest size over the limit.
    fs::resize_file(huge, (uint64_t{256} << 20) + 1); // sparse: no disk used
    // A path that does not exist is told apart from one that exists but is of the wrong kind:
    // `kNotFound` against `kRefused`.
    struct Case {
        fs::path file;
        int code;
        const char* message;
    } cases[] = {
        {"/dev/zero", kRefused, "it is a device, not a regular file"},
        {fifo, kRefused, "it is a named pipe (FIFO), not a regular file"},
        {folder, kRefused, "it is a folder, not a regular file"},
        {huge, kRefused, "larger than 256 MB"},
        {base / "missing.reg", kNotFound, "does not exist"},
    };
    for (const Case& c : cases) {
        Result result = run({"alias", "import", c.file.string()});
        EXPECT_EQ(result.code, c.code) << c.file;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

// A 32-bit prefix has no Wow6432Node: its export names the plain path, and an import takes
// either form as the global aliases.
TEST_F(AliasCommands, ExportOfA32BitPrefixNamesThePlainPath) {
    std::string system = test::slurp(prefix.root() / "system.reg");
    // Both texts are 11 characters long, so only the architecture line changes.
    system.replace(system.find("#arch=win64"), 11, "#arch=win32");
    spit(prefix.root() / "system.reg", system);
    // The prefix object in use was opened while the file still said win64, so it is opened again.
    // This must come before `put`, or the alias would be stored as for a 64-bit prefix.
    setCurrentPrefix(WinePrefix::open(prefix.root()));
    ASSERT_FALSE(currentPrefix().is64Bit());
    put(HKEY_LOCAL_MACHINE, "g", "Path", "C:\\g.mdb");
    // Without `-o` the export goes to standard output, so the text is parsed directly and no file
    // is needed.
    Result exported = run({"alias", "export"});
    ASSERT_EQ(exported.code, 0) << exported.err;
    const RegeditFile reg = parseRegeditFile(exported.out);
    ASSERT_EQ(reg.sections.size(), 1u);
    EXPECT_EQ(reg.sections[0].path,
              u"HKEY_LOCAL_MACHINE\\Software\\Vorn\\TrevantLinks\\Configuration\\Aliases\\g");
}

} // namespace
} // namespace kvt::cli
