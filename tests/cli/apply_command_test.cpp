/*
 * Checks the alias commands by their exit status, their text or JSON output, and what they leave
 * in the registry. A test seeds aliases with put(), writes a JSON document into the temporary
 * prefix, passes a command line to run(), and then compares the output or the raw .reg files. The
 * commands name no prefix, so they work on the one the fixture's TempPrefix set up. Whatever a
 * test compares against must be captured before the first command that really writes.
 */
#include "cli/apply_command.h"
#include "config/alias_store.h"
#include "tests/cli/run_command.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kvt::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::slurp;
using test::spit;

// Parent key of the aliases: each alias is a subkey holding its settings as values.
const std::string kAliases = "\\Software\\Vorn\\TrevantLinks\\Configuration\\Aliases";

// Writes the registry directly, so a test's starting state does not depend on the commands being
// tested. ASSERT_TRUE needs a void function and returns only from this helper; the calling test
// runs on after a failure here.
void put(HKEY root, const std::string& alias, const std::string& name, const std::string& value) {
    TRegistry reg;
    reg.SetRootKey(root);
    ASSERT_TRUE(reg.OpenKey(kAliases + "\\" + alias, true));
    reg.WriteString(name, value);
}

// Opens a new store on each call, so the answer comes from the registry after the command and not
// from a list loaded earlier. ListAliases goes first because it is the call that takes the root;
// ReadAlias is given only the name. The result is empty when the alias is absent.
std::optional<AliasSettings> read(HKEY root, const std::string& alias) {
    AliasStore store;
    store.ListAliases(root);
    return store.ReadAlias(alias);
}

class ApplyCommandTest : public ::testing::Test {
  protected:
    test::TempPrefix prefix;
    // The file name is fixed, so a test works with one document at a time.
    fs::path document(const std::string& text) {
        const fs::path file = prefix.root() / "aliases.json";
        spit(file, text);
        return file;
    }
};

// The seeds cover all three actions: Orders is in both registry and document (change), Notes only
// in the document (create), and Stale only in the registry, which --exact turns into a delete.
TEST_F(ApplyCommandTest, DryRunShowsTheDifferenceAndTheStatusSaysWhetherAnythingChanges) {
    put(HKEY_LOCAL_MACHINE, "Orders", "Path", "C:\\old");
    put(HKEY_LOCAL_MACHINE, "Stale", "Path", "C:\\stale");
    const fs::path file = document(R"([
        {"name": "Orders", "scope": "global", "settings": {"Path": "C:\\new", "Read Only": true}},
        {"name": "Notes", "scope": "global", "settings": {"Path": "D:\\n"}}])");
    const std::string system = slurp(prefix.root() / "system.reg");

    Result dry = run({"alias", "apply", file.string(), "--global", "--exact", "--dry-run"});
    EXPECT_EQ(dry.code, kChanged) << dry.err;
    // Orders was seeded with a Path alone, so its Read Only reads as False before the change.
    // Entries follow the document's order, with the deletion after them.
    EXPECT_EQ(dry.out, "global  \"Orders\"  change\n"
                       "    Path: \"C:\\old\" -> \"C:\\new\"\n"
                       "    Read Only: False -> True\n"
                       "global  \"Notes\"  create\n"
                       "    Path: (none) -> \"D:\\n\"\n"
                       "global  \"Stale\"  delete\n"
                       "    Path: \"C:\\stale\" -> (none)\n"
                       "would change\n");
    EXPECT_EQ(slurp(prefix.root() / "system.reg"), system);

    // This report is kept as the prediction that the real run below is held to.
    Result done =
        run({"alias", "apply", file.string(), "--global", "--exact", "--dry-run", "--json"});
    const json report = json::parse(done.out);
    EXPECT_EQ(report["dry_run"], true);
    EXPECT_EQ(report["changed"], true);
    ASSERT_EQ(report["changes"].size(), 3u);
    EXPECT_EQ(report["changes"][0]["action"], "change");
    EXPECT_EQ(report["changes"][0]["settings"]["Read Only"],
              json({{"before", false}, {"after", true}}));
    // A created alias has no earlier value: null in JSON, where the text output prints (none).
    EXPECT_EQ(report["changes"][1]["settings"]["Path"]["before"], nullptr);

    // The first run without --dry-run. Its changes can equal the report only if the dry runs
    // before it left the registry alone.
    done = run({"alias", "apply", file.string(), "--global", "--exact", "--json"});
    EXPECT_EQ(done.code, kChanged) << done.err;
    EXPECT_EQ(json::parse(done.out)["changes"], report["changes"]) << "as the dry run said";
    EXPECT_FALSE(read(HKEY_LOCAL_MACHINE, "Stale"));
    EXPECT_TRUE(read(HKEY_LOCAL_MACHINE, "Orders")->ReadOnly);

    // Applying the same document again finds nothing to do, so the status drops from kChanged to
    // kDone.
    Result again = run({"alias", "apply", file.string(), "--global", "--exact", "--json"});
    EXPECT_EQ(again.code, kDone);
    EXPECT_EQ(json::parse(again.out)["changed"], false);
    EXPECT_EQ(run({"alias", "apply", file.string(), "--global"}).out, "unchanged\n");
}

// Entry 1 is valid and would move Orders to a new path; only entry 2 is wrong. An unchanged
// user.reg therefore shows that a bad entry also holds back the good ones before it. Entries are
// counted from 1 in the message.
TEST_F(ApplyCommandTest, ABadDocumentIsRefusedWholeNamingTheFileAndEntry) {
    put(HKEY_CURRENT_USER, "Orders", "Path", "C:\\old");
    const std::string user = slurp(prefix.root() / "user.reg");
    const fs::path file = document(R"([
        {"name": "Orders", "scope": "user", "settings": {"Path": "C:\\new"}},
        {"name": "Bad", "scope": "user", "settings": {"Exclusive": "sometimes"}}])");
    Result refused = run({"alias", "apply", file.string()});
    EXPECT_EQ(refused.code, kRefused);
    EXPECT_NE(refused.err.find(file.string() + ": Entry 2 (\"Bad\")"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("Nothing was changed."), std::string::npos);
    EXPECT_EQ(slurp(prefix.root() / "user.reg"), user);

    Result missing = run({"alias", "apply", (prefix.root() / "none.json").string()});
    EXPECT_EQ(missing.code, kNotFound);
    EXPECT_NE(missing.err.find("does not exist"), std::string::npos);
    Result folder = run({"alias", "apply", prefix.root().string()});
    EXPECT_NE(folder.err.find("it is a folder"), std::string::npos);
}

TEST_F(ApplyCommandTest, ExportJsonIsWhatApplyReads) {
    put(HKEY_LOCAL_MACHINE, "Orders", "Path", "C:\\orders");
    // The name is seeded with the single byte E9 for the accented letter, while JSON is UTF-8, so
    // the export must give the two bytes C3 A9.
    put(HKEY_CURRENT_USER, "Caf\xE9", "Show GUIDs", "True");
    Result exported = run({"alias", "export", "--json"});
    ASSERT_EQ(exported.code, kDone) << exported.err;
    const json list = json::parse(exported.out);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]["name"], "Caf\xC3\xA9");
    EXPECT_EQ(list[1]["scope"], "user");
    // Only one value was seeded, yet all 18 settings are exported: those not stored are filled in.
    EXPECT_EQ(list[1]["settings"].size(), 18u);
    EXPECT_EQ(list[1]["settings"]["Show GUIDs"], true);
    // The form "alias show --json" prints is the form of one entry.
    // (show adds what it found while reading: "errors" and "name_problem", and which way the
    // registry was read.)
    json shown = json::parse(run({"alias", "show", "Orders", "--json"}).out);
    EXPECT_EQ(shown["route"], "files");
    shown.erase("errors");
    shown.erase("name_problem");
    shown.erase("route");
    EXPECT_EQ(shown, list[0]);
    // The lower-case name finds "Orders", so names match regardless of case. A single alias still
    // comes out as an array, the form that apply reads.
    EXPECT_EQ(json::parse(run({"alias", "export", "orders", "--global", "--json"}).out),
              json::array({list[0]}));

    const fs::path file = document(exported.out);
    // From here the commands work on this second, empty prefix, so it must be declared after the
    // exports above. The document stays readable because the fixture's own prefix outlives it.
    test::TempPrefix other;
    Result applied = run({"alias", "apply", file.string(), "--exact"});
    EXPECT_EQ(applied.code, kChanged) << applied.err;
    // Compares the text and not the parsed JSON, so order and formatting must survive the round
    // trip too.
    EXPECT_EQ(run({"alias", "export", "--json"}).out, exported.out);
    EXPECT_EQ(run({"alias", "export", "--json", "-o", "x"}).code, kUsage);
}

// Unlike apply, set and delete end with kDone whether or not something changes; a script has to
// read "changed" in the JSON.
TEST_F(ApplyCommandTest, SetDryRunAndDeleteMissingOkSayWhetherAnythingChanges) {
    put(HKEY_CURRENT_USER, "db", "Path", "C:\\db");
    const std::string user = slurp(prefix.root() / "user.reg");
    struct Case {
        std::vector<std::string> args;
        bool changed;
    };
    // Setting Path to the value db already has counts as no change, while naming an alias that
    // does not exist yet counts as one.
    const Case cases[] = {
        {{"alias", "set", "db", "--dry-run", "--json", "Read Only=True"}, true},
        {{"alias", "set", "db", "--dry-run", "--json", "Path=C:\\db"}, false},
        {{"alias", "set", "new", "--user", "--dry-run", "--json", "Path=x"}, true},
        {{"alias", "delete", "gone", "--user", "--missing-ok", "--json"}, false},
    };
    for (const Case& c : cases) {
        Result result = run(c.args);
        ASSERT_EQ(result.code, kDone) << result.err;
        EXPECT_EQ(json::parse(result.out)["changed"], c.changed) << c.args[2];
    }
    // Covers the whole loop, so it has to come before the real delete below.
    EXPECT_EQ(slurp(prefix.root() / "user.reg"), user);
    EXPECT_EQ(run({"alias", "delete", "gone", "--user"}).code, kNotFound) << "only when asked";
    Result deleted = run({"alias", "delete", "db", "--missing-ok", "--json"});
    EXPECT_EQ(json::parse(deleted.out)["changed"], true);
    EXPECT_FALSE(read(HKEY_CURRENT_USER, "db"));
}

} // namespace
} // namespace kvt::cli
