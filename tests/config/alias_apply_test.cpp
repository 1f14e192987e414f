/*
 * Takes JSON documents of aliases and their settings through parsing, applying and exporting, and
 * checks what ends up in the registry of a temporary prefix. The AliasDocument tests work on text
 * alone. The AliasApply tests first store aliases directly through TRegistry, then call
 * applyDocument, which hands the entries from ParseAliasDocument to ApplyAliases. The returned
 * changes are compared as short text lines, and the stored result is read back through an
 * AliasStore or by comparing the .reg files. The current prefix is shared state: registry calls go
 * to whichever one was made current last.
 */
#include "config/alias_apply.h"

#include "platform/errors.h"
#include "platform/host_io.h"
#include "platform/prefix.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

namespace kvt {
namespace {

namespace fs = std::filesystem;
using test::slurp;

const std::string kAliases = "\\Software\\Vorn\\TrevantLinks\\Configuration\\Aliases";

// Stores the value through TRegistry directly, so a test's starting state does not depend on the
// code it tests and can hold what a document would refuse. The true passed to OpenKey lets it
// create the key. A failed ASSERT here leaves this helper only; the calling test runs on.
void put(HKEY root, const std::string& alias, const std::string& name, const std::string& value) {
    TRegistry reg;
    reg.SetRootKey(root);
    ASSERT_TRUE(reg.OpenKey(kAliases + "\\" + alias, true));
    reg.WriteString(name, value);
}

// Stores a number where the alias settings are otherwise kept as text, to set up a value of the
// wrong type.
void putNumber(HKEY root, const std::string& alias, const std::string& name, int32_t value) {
    TRegistry reg;
    reg.SetRootKey(root);
    ASSERT_TRUE(reg.OpenKey(kAliases + "\\" + alias, true));
    reg.WriteInteger(name, value);
}

// ReadAlias takes no root, so the root reaches the store through ListAliases, which has to come
// first. A new store for each call keeps nothing from an earlier read. The result is empty when
// the root has no such alias.
std::optional<AliasSettings> read(HKEY root, const std::string& alias) {
    AliasStore store;
    store.ListAliases(root);
    return store.ReadAlias(alias);
}

// The scope is used twice: the parser gives it to entries that name none, and it limits the roots
// that ApplyAliases works on. With std::nullopt each entry must name its own scope and both roots
// are covered, which with exact means that aliases are deleted in both.
std::vector<AliasChange> applyDocument(const std::string& document, std::optional<HKEY> scope,
                                       bool exact = false, bool dryRun = false) {
    ApplyOptions options;
    options.Scopes = scope ? std::vector<HKEY>{*scope}
                           : std::vector<HKEY>{HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
    options.Exact = exact;
    options.DryRun = dryRun;
    return ApplyAliases(ParseAliasDocument(document, scope), options);
}

// "Read Only: False -> True" for each value change.
std::vector<std::string> described(const AliasChange& change) {
    // A dash stands for no value on that side, so "Path: - -> D:\n" is a value that was not there
    // before. Unreadable is tested first: a stored value of the wrong type shows as "?" whatever
    // Before holds.
    std::vector<std::string> lines;
    for (const auto& value : change.Values) {
        lines.push_back(std::string(value.Setting->Name) + ": " +
                        (value.Unreadable ? "?" : value.Before.value_or("-")) + " -> " +
                        value.After.value_or("-"));
    }
    return lines;
}

TEST(AliasDocument, RefusesWhatCannotBeAppliedNamingTheEntry) {
    struct Case {
        const char* document;
        std::optional<HKEY> scope;
        const char* message;
    };
    const Case cases[] = {
        {"[{\"name\": \"a\", \"scope\": \"user\"", std::nullopt, "not JSON"},
        {"\"aliases\"", std::nullopt, "is a string; it is a list of aliases"},
        {"[{\"name\": \"a\", \"scope\": \"user\"}, 7]", std::nullopt, "Entry 2 is a number"},
        {"[{\"name\": \"a\", \"scope\": \"user\", \"path\": \"x\"}]", std::nullopt,
         "Entry 1 has the field \"path\""},
        {"[{\"scope\": \"user\"}]", std::nullopt, "Entry 1 needs a \"name\""},
        {"[{\"name\": 12, \"scope\": \"user\"}]", std::nullopt, "Entry 1 needs a \"name\""},
        {"[{\"name\": \"a\\\\b\", \"scope\": \"user\"}]", std::nullopt, "backslash"},
        {"[{\"name\": \"\", \"scope\": \"user\"}]", std::nullopt, "needs a name"},
        {"[{\"name\": \"\u4e2d\", \"scope\": \"user\"}]", std::nullopt, "code page (1252)"},
        {"[{\"name\": \"a\", \"scope\": \"machine\"}]", std::nullopt,
         "Entry 1 (\"a\"): \"scope\" is \"global\" or \"user\", not \"machine\""},
        {"[{\"name\": \"a\"}]", std::nullopt, "Entry 1 (\"a\") names no \"scope\""},
        {"[{\"name\": \"a\", \"scope\": \"global\"}]", HKEY_CURRENT_USER,
         "is for the scope \"global\", but --user"},
        {"[{\"name\": \"a\", \"scope\": \"user\", \"settings\": []}]", std::nullopt,
         "\"settings\" is a list"},
        {"[{\"name\": \"a\", \"scope\": \"user\", \"absent\": 1}]", std::nullopt,
         "\"absent\" is true or false, not 1"},
        {"[{\"name\": \"a\", \"scope\": \"user\", \"absent\": true, \"settings\": {}}]",
         std::nullopt, "takes no \"settings\""},
        {"[{\"name\": \"a\", \"scope\": \"user\", \"settings\": {\"Colour\": \"red\"}}]",
         std::nullopt, "unknown setting \"Colour\". The settings are \"Path\""},
        {"[{\"name\": \"a\", \"scope\": \"user\", \"settings\": {\"Path\": \"x\", \"path\": "
         "\"y\"}}]",
         std::nullopt, "gives the setting \"Path\" twice"},
        {"[{\"name\": \"a\", \"scope\": \"user\", \"settings\": {\"Path\": \"x\", \"Path\": "
         "\"y\"}}]",
         std::nullopt, "names \"Path\" twice"},
        {"[{\"name\": \"a\", \"scope\": \"user\", \"settings\": {\"Exclusive\": \"maybe\"}}]",
         std::nullopt, "\"Exclusive\" is a flag: give true or false, not \"maybe\""},
        {"[{\"name\": \"a\", \"scope\": \"user\", \"settings\": {\"Exclusive\": null}}]",
         std::nullopt, "is a flag"},
        {"[{\"name\": \"a\", \"scope\": \"user\", \"settings\": {\"Path\": 1.5}}]", std::nullopt,
         "\"Path\" is a text: give a string, not a fraction"},
        {"[{\"name\": \"a\", \"scope\": \"user\", \"settings\": {\"Path\": [\"x\"]}}]",
         std::nullopt, "not a list"},
        {"[{\"name\": \"a\", \"scope\": \"user\", \"settings\": {\"Path\": \"\u20ac\u4e2d\"}}]",
         std::nullopt, "\"Path\" holds characters"},
        {"[{\"name\": \"Orders\", \"scope\": \"user\"}, {\"name\": \"ORDERS\", \"scope\": "
         "\"user\"}]",
         std::nullopt, "Entry 2 (\"ORDERS\") names the user alias of entry 1 again"},
    };
    // ADD_FAILURE does not end the test, so one document wrongly accepted does not hide the cases
    // after it. The messages are matched by a part of their text, which leaves the rest of the
    // wording free to change.
    for (const Case& c : cases) {
        try {
            ParseAliasDocument(c.document, c.scope);
            ADD_FAILURE() << c.document << ": accepted";
        } catch (const EAliasDocument& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.document << "\n"
                << error.what();
        }
    }
}

TEST(AliasDocument, TakesOneAliasOrAListWithValuesAsPeopleWriteThem) {
    const auto one = ParseAliasDocument(
        R"({"name": "caf\u00e9", "settings": {"read only": "yes", "Exclusive": true,
            "Prefetch Threshold": 100, "Path": "C:\\x"}})",
        HKEY_LOCAL_MACHINE);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].Name, "caf\xE9");
    EXPECT_EQ(one[0].Scope, HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(one[0].Values.ReadOnly);
    EXPECT_TRUE(one[0].Values.Exclusive);
    EXPECT_EQ(one[0].Values.PrefetchThreshold, "100");
    EXPECT_EQ(one[0].Values.Path, "C:\\x");
    // Four settings are named in the document and four are recorded, "read only" among them
    // although its letter case differs from the setting's name.
    EXPECT_EQ(one[0].Given.size(), 4u);
    // The same name in both scopes is two aliases.
    EXPECT_EQ(ParseAliasDocument(R"([{"name": "a", "scope": "user"},
                                     {"name": "A", "scope": "global"}])",
                                 std::nullopt)
                  .size(),
              2u);
    // An empty list is a valid document, not an error. Applied with exact it has a strong effect:
    // the aliases in the scopes it covers are deleted.
    EXPECT_TRUE(ParseAliasDocument("[]", std::nullopt).empty());
}

class AliasApply : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so each starts with its own prefix and sees
    // no aliases from another test.
    test::TempPrefix prefix;
};

TEST_F(AliasApply, CreatesChangesAndSaysWhatWasThereBefore) {
    put(HKEY_CURRENT_USER, "Orders", "Path", "C:\\old");
    put(HKEY_CURRENT_USER, "Orders", "User Name", "kept");
    const std::string document = R"([
        {"name": "Orders", "scope": "user", "settings": {"Path": "C:\\new", "Read Only": true}},
        {"name": "Notes", "scope": "user", "settings": {"Path": "D:\\n", "Exclusive": false}}])";
    const auto changes = applyDocument(document, HKEY_CURRENT_USER);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].Action, AliasAction::Change);
    // No "Read Only" was stored for Orders, yet the change starts from False and not from a dash:
    // in an alias that exists, a missing flag counts as False. In the alias created below, the
    // same absence shows as a dash.
    EXPECT_EQ(described(changes[0]),
              (std::vector<std::string>{"Path: C:\\old -> C:\\new", "Read Only: False -> True"}));
    EXPECT_EQ(changes[1].Action, AliasAction::Create);
    EXPECT_EQ(described(changes[1]),
              (std::vector<std::string>{"Path: - -> D:\\n", "Exclusive: - -> False"}));

    const auto orders = read(HKEY_CURRENT_USER, "Orders");
    EXPECT_EQ(orders->Path, "C:\\new");
    EXPECT_TRUE(orders->ReadOnly);
    EXPECT_EQ(orders->UserName, "kept") << "a setting the document does not name stays";
    EXPECT_EQ(read(HKEY_CURRENT_USER, "Notes")->Path, "D:\\n");

    // Taken between the two runs: the first has made its changes by now, so any difference found
    // later comes from the second.
    const std::string user = slurp(prefix.root() / "user.reg");
    EXPECT_TRUE(applyDocument(document, HKEY_CURRENT_USER).empty()) << "nothing left to do";
    EXPECT_EQ(slurp(prefix.root() / "user.reg"), user) << "and nothing written";
}

TEST_F(AliasApply, ExactDeletesOnlyInTheScopesItDescribes) {
    put(HKEY_CURRENT_USER, "Stale", "Path", "C:\\stale");
    put(HKEY_CURRENT_USER, "Stale", "Exclusive", "True");
    put(HKEY_CURRENT_USER, "Kept", "Path", "C:\\k");
    put(HKEY_LOCAL_MACHINE, "Other", "Path", "C:\\o");
    const std::string document = R"([{"name": "kept", "scope": "user"}])";

    // The entry names "kept" while "Kept" is stored, and gives no settings. Names match without
    // regard to case, so this run just renames. With that done, the exact run below has the
    // deletion of Stale as its one change.
    auto changes = applyDocument(document, HKEY_CURRENT_USER);
    ASSERT_EQ(changes.size(), 1u) << "no deletion without exact";
    EXPECT_EQ(changes[0].Action, AliasAction::Change);
    EXPECT_EQ(changes[0].Name, "kept");
    EXPECT_EQ(changes[0].RenamedFrom, "Kept") << "a change of letter case renames";
    EXPECT_TRUE(changes[0].Values.empty());
    changes = applyDocument(document, HKEY_CURRENT_USER, true);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].Action, AliasAction::Delete);
    // A deletion lists the values that were stored, here two, and leaves out settings the alias
    // never had.
    EXPECT_EQ(described(changes[0]),
              (std::vector<std::string>{"Path: C:\\stale -> -", "Exclusive: True -> -"}));
    EXPECT_FALSE(read(HKEY_CURRENT_USER, "Stale"));
    EXPECT_TRUE(read(HKEY_LOCAL_MACHINE, "Other")) << "the other scope is not described";
    AliasStore store;
    // The same store is asked again after later changes, so each ListAliases call has to give the
    // present state. The size is asserted first because the next line takes element 0.
    ASSERT_EQ(store.ListAliases(HKEY_CURRENT_USER).size(), 1u);
    EXPECT_EQ(store.ListAliases(HKEY_CURRENT_USER)[0].Name, "kept");

    // An alias to be absent goes, and only once with exact.
    changes =
        applyDocument(R"([{"name": "KEPT", "absent": true}, {"name": "never", "absent": true}])",
                      HKEY_CURRENT_USER, true);
    // "KEPT" finds the alias stored as "kept". "never" does not exist, so its wish to be absent is
    // already met and gives no change.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].Action, AliasAction::Delete);
    EXPECT_EQ(described(changes[0]), (std::vector<std::string>{"Path: C:\\k -> -"}));

    // Without a scope the document describes both: an empty one empties the prefix.
    put(HKEY_CURRENT_USER, "Again", "Path", "C:\\a");
    changes = applyDocument("[]", std::nullopt, true);
    // One deletion is Other, which outlived the earlier runs because they covered the user scope
    // alone; the second is Again, stored just above.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].Scope, HKEY_LOCAL_MACHINE) << "global first";
    EXPECT_TRUE(store.ListAliases(HKEY_CURRENT_USER).empty());
    EXPECT_TRUE(store.ListAliases(HKEY_LOCAL_MACHINE).empty());
}

TEST_F(AliasApply, ADryRunReportsTheSameAndWritesNothing) {
    put(HKEY_LOCAL_MACHINE, "Orders", "Path", "C:\\old");
    put(HKEY_LOCAL_MACHINE, "Gone", "Path", "C:\\gone");
    const std::string document = R"([
        {"name": "Orders", "scope": "global", "settings": {"Path": "C:\\new"}},
        {"name": "Fresh", "scope": "global", "settings": {"Path": "C:\\f"}}])";
    const std::string system = slurp(prefix.root() / "system.reg");
    const std::string user = slurp(prefix.root() / "user.reg");
    // The two flags are exact and then dryRun. The dry run has to come before the real one, since
    // both must start from the same stored aliases for their reports to be comparable.
    const auto dry = applyDocument(document, HKEY_LOCAL_MACHINE, true, true);
    EXPECT_EQ(slurp(prefix.root() / "system.reg"), system);
    EXPECT_EQ(slurp(prefix.root() / "user.reg"), user);
    const auto done = applyDocument(document, HKEY_LOCAL_MACHINE, true);
    // Three changes: Orders gets a new path, Fresh is created, and Gone is deleted because exact
    // is set and the document does not name it.
    ASSERT_EQ(dry.size(), 3u);
    ASSERT_EQ(done.size(), dry.size());
    for (size_t i = 0; i < dry.size(); ++i) {
        EXPECT_EQ(dry[i].Name, done[i].Name);
        EXPECT_EQ(dry[i].Action, done[i].Action);
        EXPECT_EQ(described(dry[i]), described(done[i]));
    }
}

TEST_F(AliasApply, AValueOfAnotherTypeIsWrittenAgainOnlyWhenNamed) {
    putNumber(HKEY_CURRENT_USER, "db", "Read Only", 1);
    putNumber(HKEY_CURRENT_USER, "db", "Exclusive", 1);
    // The store reads the number as clear: the document's false still has to be written.
    const auto changes =
        applyDocument(R"({"name": "db", "settings": {"Read Only": false}})", HKEY_CURRENT_USER);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(described(changes[0]), (std::vector<std::string>{"Read Only: ? -> False"}));
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kAliases + "\\db", false));
    // A flag set to false is kept here as no value at all, so applying it removes the number. The
    // second run below then finds a missing flag, which counts as False, and has nothing to do.
    EXPECT_FALSE(reg.ValueExists("Read Only"));
    EXPECT_EQ(reg.ReadInteger("Exclusive"), 1) << "what the document does not name is kept";
    EXPECT_TRUE(
        applyDocument(R"({"name": "db", "settings": {"Read Only": false}})", HKEY_CURRENT_USER)
            .empty());
}

TEST_F(AliasApply, AFailedSaveLeavesTheFileAsItWas) {
    put(HKEY_CURRENT_USER, "Orders", "Path", "C:\\old");
    const std::string before = slurp(prefix.root() / "user.reg");
    // Makes the save fail while it is writing. The budget belongs to hostio and not to this
    // fixture, so it has to be lifted again below or it would reach later writes, in other tests
    // too. EXPECT_THROW does not end the test when it fails, so that reset is still reached.
    hostio::setWriteBudgetForTests(10);
    EXPECT_THROW(applyDocument(R"([{"name": "Orders", "settings": {"Path": "C:\\new"}},
                            {"name": "Notes", "settings": {"Path": "C:\\n"}}])",
                               HKEY_CURRENT_USER, true),
                 ERegistryException);
    hostio::setWriteBudgetForTests(std::nullopt);
    EXPECT_EQ(slurp(prefix.root() / "user.reg"), before);
    // Neither the change to Orders nor the new alias Notes may remain: the changes to one file are
    // kept together or not at all.
    EXPECT_EQ(read(HKEY_CURRENT_USER, "Orders")->Path, "C:\\old");
    EXPECT_FALSE(read(HKEY_CURRENT_USER, "Notes"));
}

TEST_F(AliasApply, WhatOnePrefixHoldsAppliesToAnother) {
    put(HKEY_LOCAL_MACHINE, "Orders", "Path", "C:\\orders");
    // Quotes, a semicolon and a line break have to survive the escaping of both the JSON document
    // and the .reg file. The bytes E9 and 80 below are 1252 characters outside ASCII, which the
    // document has to carry as well.
    put(HKEY_LOCAL_MACHINE, "Orders", "Connect", "PWD=\"x y\";\nline");
    put(HKEY_LOCAL_MACHINE, "Orders", "Read Only", "TRUE");
    put(HKEY_CURRENT_USER, "Caf\xE9", "Path", "D:\\\x80");
    const std::string document = AliasDocumentOf({HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER});
    // Orders exists, but under the machine root. A name is looked up just in the roots asked for,
    // so this export fails.
    EXPECT_THROW(AliasDocumentOf({HKEY_CURRENT_USER}, {"Orders"}), ERegistryException)
        << "a name not there is named";

    test::TempPrefix other; // current from here on
    put(HKEY_CURRENT_USER, "Extra", "Path", "x");
    // Orders and the Caf\xE9 alias are created and Extra is deleted, which makes three. Exporting
    // again must then give the very same text, so the order and form of a document depend on what
    // is stored and not on how it got there.
    EXPECT_EQ(applyDocument(document, std::nullopt, true).size(), 3u);
    EXPECT_EQ(AliasDocumentOf({HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}), document);
    EXPECT_TRUE(applyDocument(document, std::nullopt, true).empty());
    // The second prefix is still current, so the first has to be made current again before its
    // alias can be read.
    setCurrentPrefix(WinePrefix::openExisting(prefix.root()));
    EXPECT_EQ(read(HKEY_CURRENT_USER, "Caf\xE9")->Path, "D:\\\x80") << "the source is unchanged";
}

// Another tool stored a name that no document can carry: the export names it and why, and
// writes nothing.
TEST_F(AliasApply, ADocumentOfANameBreakingTheRuleSaysWhy) {
    put(HKEY_CURRENT_USER, "Orders", "Path", "C:\\orders");
    // Byte 07 is a control character. Storing it through put gets round the name rule that
    // documents are held to.
    put(HKEY_CURRENT_USER, "bell\x07", "Path", "C:\\bell");
    try {
        AliasDocumentOf({HKEY_CURRENT_USER});
        FAIL() << "a document was made";
    } catch (const ERegistryException& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("cannot be exported"), std::string::npos) << message;
        EXPECT_NE(message.find("control character"), std::string::npos) << message;
    }
    // The bad name is still stored. Naming Orders limits the export to that alias, so the other
    // one no longer stops it.
    EXPECT_NO_THROW(AliasDocumentOf({HKEY_CURRENT_USER}, {"Orders"})) << "the others still can";
}

} // namespace
} // namespace kvt
