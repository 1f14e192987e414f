/*
 * Runs AliasStore against real registry files in a temporary prefix. The tests seed keys through
 * TRegistry or by editing the text of user.reg, let the store work on them, and check the outcome
 * through the store, through TRegistry or in the raw file. ListAliases also selects the root on
 * which reading, writing, renaming and deleting then act, so tests of those operations list first.
 * The window placement and engine folder functions are static and need no listing.
 */
#include "config/alias_store.h"

#include "platform/errors.h"
#include "tests/support/fake_wine_server.h"
#include "tests/support/test_env.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

namespace kvt {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::spit;

// The leading backslash makes OpenKey start at the root key. A name without it is looked up below
// the key already open, as "Sub" is in the rename test.
const char* kAliases = "\\Software\\Vorn\\TrevantLinks\\Configuration\\Aliases";

// Values written straight through the registry, as another program would.
void put(HKEY root, const std::string& key, const std::string& name, const std::string& value) {
    TRegistry reg;
    reg.SetRootKey(root);
    // Passing true creates the missing keys of the path. A failed ASSERT_TRUE leaves only this
    // helper, so the calling test carries on without its seed.
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString(name, value);
}

// Returns the candidates that exist, in the order of the candidates and not of the registry. A
// missing key gives an empty list too, so a test that expects none has to prove separately that
// the key is there.
std::vector<std::string> valueNamesOf(HKEY root, const std::string& key,
                                      const std::vector<std::string>& candidates) {
    TRegistry reg;
    reg.SetRootKey(root);
    std::vector<std::string> found;
    if (reg.OpenKey(key, false)) {
        for (const auto& name : candidates) {
            if (reg.ValueExists(name)) {
                found.push_back(name);
            }
        }
    }
    return found;
}

// The order counts: valueNamesOf reports in it, and the expected list in the write test is a part
// of this one in the same order.
const std::vector<std::string> kAllValues = {"Path",
                                             "Exclusive",
                                             "Read Only",
                                             "Lock Edits",
                                             "Separate Workspace",
                                             "Use Defaults",
                                             "Use Constraints",
                                             "Use AllowZeroLength",
                                             "Rename Primary",
                                             "Show GUIDs",
                                             "Disable Refresh",
                                             "Disable SeeChanges",
                                             "ReportIndexesCaseSensitive",
                                             "SystemDb",
                                             "User Name",
                                             "Connect",
                                             "Prefetch Threshold",
                                             "Prefetch Reset Every"};

TEST(AliasStore, ListingCreatesTheAliasesKeyAndYieldsNothing) {
    test::TempPrefix prefix;
    AliasStore store;
    // Listing is not read-only here: it creates the aliases key where there is none, which the
    // checks below rely on.
    EXPECT_TRUE(store.ListAliases(HKEY_LOCAL_MACHINE).empty());
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(reg.KeyExists(kAliases));
    // The file text is searched because TRegistry hides the redirection: the path used above has
    // no Wow6432Node, but the key is stored beneath it. Each separator is two backslashes in the
    // file and so four in the literal.
    EXPECT_NE(
        slurp(prefix.root() / "system.reg")
            .find("[Software\\\\Wow6432Node\\\\Vorn\\\\TrevantLinks\\\\Configuration\\\\Aliases]"),
        std::string::npos);
}

TEST(AliasStore, ListsEachRootInRegistryOrderWithPaths) {
    test::TempPrefix prefix;
    // Seeded out of order on purpose: the listing must give DBDemos, NoPath, zeta, whichever key
    // was made first.
    put(HKEY_LOCAL_MACHINE, std::string(kAliases) + "\\zeta", "Path", "C:\\z.mdb");
    put(HKEY_LOCAL_MACHINE, std::string(kAliases) + "\\DBDemos", "Path", "C:\\Data\\dbdemos.mdb");
    put(HKEY_LOCAL_MACHINE, std::string(kAliases) + "\\NoPath", "Exclusive", "True");
    put(HKEY_CURRENT_USER, std::string(kAliases) + "\\Mine", "Path", "C:\\mine.mdb");
    AliasStore store;
    const auto global = store.ListAliases(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(global.size(), 3u);
    EXPECT_EQ(global[0].Name, "DBDemos");
    EXPECT_EQ(global[0].Path, "C:\\Data\\dbdemos.mdb");
    // An alias without a Path value is still an alias and must not drop out of the list.
    EXPECT_EQ(global[1].Name, "NoPath");
    EXPECT_EQ(global[1].Path, "");
    EXPECT_EQ(global[2].Name, "zeta");
    const auto user = store.ListAliases(HKEY_CURRENT_USER);
    ASSERT_EQ(user.size(), 1u);
    EXPECT_EQ(user[0].Name, "Mine");
    // Operations act on the root of the last listing.
    EXPECT_FALSE(store.ReadAlias("DBDemos").has_value());
    // The key is stored as "Mine", so the lookup ignores letter case.
    EXPECT_TRUE(store.ReadAlias("mine").has_value());
}

TEST(AliasStore, FlagsReadAsSetOnlyForTrueInAnyCase) {
    test::TempPrefix prefix;
    // Stored text is judged more strictly than typed text: "1" is accepted as input for a flag,
    // but found in the registry it reads as clear. The trailing space in "True " shows that the
    // whole text is compared.
    struct Case {
        const char* text;
        bool set;
    } cases[] = {{"True", true}, {"true", true}, {"TRUE", true}, {"tRuE", true},
                 {"1", false},   {"yes", false}, {"", false},    {"True ", false}};
    AliasStore store;
    // This only selects the root. The key Flags does not exist yet, so ReadAlias has to go to the
    // registry on each call and cannot answer from what the listing saw.
    store.ListAliases(HKEY_CURRENT_USER);
    for (const auto& c : cases) {
        put(HKEY_CURRENT_USER, std::string(kAliases) + "\\Flags", "Show GUIDs", c.text);
        const auto settings = store.ReadAlias("Flags");
        ASSERT_TRUE(settings.has_value());
        EXPECT_EQ(settings->ShowGUIDs, c.set) << "[" << c.text << "]";
        EXPECT_FALSE(settings->DisableSeeChanges) << "absent reads as clear";
    }
}

TEST(AliasStore, WritesEveryValueAndReadsItBack) {
    test::TempPrefix prefix;
    AliasStore store;
    store.ListAliases(HKEY_LOCAL_MACHINE);
    AliasSettings s;
    // The byte E9 is an e with an acute accent in code page 1252; it has to survive the way into
    // the file and back.
    s.Path = "C:\\Data\\caf\xE9.mdb";
    s.Exclusive = s.LockEdits = s.UseConstraints = s.ShowGUIDs = s.DisableSeeChanges = true;
    s.ReportIndexesCaseSensitive = true;
    s.SystemDb = "C:\\system.mdw";
    s.UserName = "admin";
    s.Connect = "ODBC;DSN=x";
    s.PrefetchThreshold = "40";
    s.PrefetchResetEvery = "25";
    ASSERT_TRUE(store.WriteAlias("Demo", s));
    // Written as "Demo" and read as "DEMO": both name the same key.
    const auto back = store.ReadAlias("DEMO");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, s);
    // Six flags and six texts are set, so 12 of the 18 names are expected. The six clear flags
    // must leave no value at all, not a stored "False".
    EXPECT_EQ(valueNamesOf(HKEY_LOCAL_MACHINE, std::string(kAliases) + "\\Demo", kAllValues),
              (std::vector<std::string>{"Path", "Exclusive", "Lock Edits", "Use Constraints",
                                        "Show GUIDs", "Disable SeeChanges",
                                        "ReportIndexesCaseSensitive", "SystemDb", "User Name",
                                        "Connect", "Prefetch Threshold", "Prefetch Reset Every"}));
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(std::string(kAliases) + "\\Demo", false));
    // The spelling is checked in the registry itself, because ReadAlias would accept any letter
    // case and hide a difference.
    EXPECT_EQ(reg.ReadString("Exclusive"), "True");
}

TEST(AliasStore, ClearSettingsDeleteTheirValuesAndLeaveOthers) {
    test::TempPrefix prefix;
    const std::string key = std::string(kAliases) + "\\Demo";
    put(HKEY_CURRENT_USER, key, "Path", "C:\\a.mdb");
    put(HKEY_CURRENT_USER, key, "Read Only", "True");
    // This name is not among the 18 the store manages, so no write may touch it.
    put(HKEY_CURRENT_USER, key, "Engine Private", "keep me");
    AliasStore store;
    store.ListAliases(HKEY_CURRENT_USER);
    ASSERT_TRUE(store.WriteAlias("Demo", AliasSettings{}));
    // Default settings remove Path and Read Only. The next check shows that the key itself is
    // still there, which an empty list alone would not.
    EXPECT_TRUE(valueNamesOf(HKEY_CURRENT_USER, key, kAllValues).empty());
    EXPECT_EQ(valueNamesOf(HKEY_CURRENT_USER, key, {"Engine Private"}).size(), 1u);
    ASSERT_TRUE(store.WriteAlias("Fresh", AliasSettings{}));
    // No root is set, so this TRegistry looks in HKEY_CURRENT_USER, the root listed above.
    TRegistry reg;
    EXPECT_TRUE(reg.KeyExists(std::string(kAliases) + "\\Fresh")) << "the key is created";
}

TEST(AliasStore, RenameCarriesEverythingAndNeverOverwrites) {
    test::TempPrefix prefix;
    const std::string old = std::string(kAliases) + "\\Old";
    put(HKEY_CURRENT_USER, old, "Path", "C:\\old.mdb");
    put(HKEY_CURRENT_USER, old, "Engine Private", "kept");
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(old + "\\Sub", true));
        reg.WriteInteger("n", 3);
        // The path is absolute, so this moves back from Sub to the alias key, and Number lands
        // beside Path.
        ASSERT_TRUE(reg.OpenKey(old, false));
        reg.WriteInteger("Number", 42);
    }
    put(HKEY_CURRENT_USER, std::string(kAliases) + "\\Other", "Path", "C:\\other.mdb");
    AliasStore store;
    store.ListAliases(HKEY_CURRENT_USER);
    // The whole file is kept for comparison, so even a partial copy or a changed value after a
    // refused rename would show.
    const std::string before = slurp(prefix.root() / "user.reg");
    for (const char* taken : {"Other", "OTHER", "other"}) {
        store.RenameAlias("Old", taken);
        EXPECT_EQ(slurp(prefix.root() / "user.reg"), before) << taken;
    }
    // A source that does not exist is no error: the call returns without throwing and without
    // creating Somebody.
    store.RenameAlias("Nobody", "Somebody");
    EXPECT_EQ(slurp(prefix.root() / "user.reg"), before);

    store.RenameAlias("Old", "New");
    TRegistry reg;
    EXPECT_FALSE(reg.KeyExists(old));
    ASSERT_TRUE(reg.OpenKey(std::string(kAliases) + "\\New", false));
    EXPECT_EQ(reg.ReadString("Path"), "C:\\old.mdb");
    EXPECT_EQ(reg.ReadString("Engine Private"), "kept");
    EXPECT_EQ(reg.ReadInteger("Number"), 42) << "types travel";
    // Without a leading backslash this opens Sub below New, which proves that the subkey moved
    // along with its parent.
    ASSERT_TRUE(reg.OpenKey("Sub", false));
    EXPECT_EQ(reg.ReadInteger("n"), 3);
}

TEST(AliasStore, DeleteRemovesTheKeyWithItsSubkeys) {
    test::TempPrefix prefix;
    // Two levels lie below the alias, so the deletion has to go through the whole tree and not
    // just remove direct subkeys.
    put(HKEY_CURRENT_USER, std::string(kAliases) + "\\Gone\\Sub\\Deeper", "v", "1");
    put(HKEY_CURRENT_USER, std::string(kAliases) + "\\Gone", "Path", "x");
    AliasStore store;
    store.ListAliases(HKEY_CURRENT_USER);
    store.DeleteAlias("Gone");
    EXPECT_TRUE(store.ListAliases(HKEY_CURRENT_USER).empty());
}

// A name that cannot address a key is refused by every operation; a name that breaks the
// rule is refused as a new name and for writes, and (see below) still reaches an alias that
// another tool stored under it.
TEST(AliasStore, NamesTheRegistryCannotKeepAreRefusedByEveryOperation) {
    test::TempPrefix prefix;
    put(HKEY_CURRENT_USER, std::string(kAliases) + "\\a", "Path", "p");
    AliasStore store;
    store.ListAliases(HKEY_CURRENT_USER);
    const std::string before = slurp(prefix.root() / "user.reg");
    // The reason is a fragment of the message that InvalidAliasName gives. The name holding a NUL
    // is built with an explicit length, since the literal alone would end at that character.
    struct Case {
        std::string name;
        const char* reason;
        bool addressable; // an existing key of that name can be read, renamed and deleted
    } cases[] = {{"", "needs a name", false},
                 {"a\\b", "backslash", false},
                 {std::string(256, 'n'), "256 characters long", false},
                 {"line1\nline2", "a line break (\\n)", true},
                 {"cr\r", "a carriage return (\\r)", true},
                 {"tab\there", "a tab (\\t)", true},
                 {std::string("nul\0", 4), "a NUL character (\\x00)", true},
                 {"bell\x07", "the control character \\x07", true},
                 {"del\x7F", "the control character \\x7F", true}};
    for (const auto& c : cases) {
        ASSERT_TRUE(InvalidAliasName(c.name).has_value()) << c.name;
        const std::string why = *InvalidAliasName(c.name);
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        // The length of 6 takes in the closing NUL, so the message is searched for that one as
        // well.
        EXPECT_EQ(why.find_first_of(std::string("\n\r\t\x07\x7F\0", 6)), std::string::npos)
            << "the message shows the name escaped: " << why;
        // Renaming to a bad name belongs with the writes because it would create such a key.
        // Renaming from one is in the other group, since it only has to find the key.
        const std::function<void()> writes[] = {
            [&] { store.WriteAlias(c.name, AliasSettings{}); },
            [&] { store.WriteAliasChanges(c.name, AliasSettings{}, AliasSettings{}); },
            [&] { store.RenameAlias("a", c.name); },
        };
        // No key has any of these names, so the addressable ones find nothing and end quietly.
        // That is why the file can still be compared unchanged after the loop.
        const std::function<void()> addressing[] = {
            [&] { store.ReadAlias(c.name); },
            [&] { store.AliasExists(c.name); },
            [&] { store.DeleteAlias(c.name); },
            [&] { store.RenameAlias(c.name, "b"); },
        };
        for (const auto& operation : writes) {
            EXPECT_THROW(operation(), EInvalidAliasName) << c.name;
        }
        for (const auto& operation : addressing) {
            if (c.addressable) {
                EXPECT_NO_THROW(operation()) << c.name;
            } else {
                EXPECT_THROW(operation(), EInvalidAliasName) << c.name;
            }
        }
    }
    // One comparison covers all cases: neither the refused calls nor the ones that found nothing
    // may have written.
    EXPECT_EQ(slurp(prefix.root() / "user.reg"), before);

    // The longest name the registry keeps is an ordinary alias, and so are names of any
    // other code page 1252 byte.
    for (const std::string& name :
         {std::string(kMaxAliasNameLength, 'n'), std::string("odd ]\x81\x9D\xA0\xFF\" '[")}) {
        // A name of 256 characters was refused above, so this covers the accepted side of the
        // limit. The second name has brackets and a quote, which also delimit keys and values in
        // the file and must not confuse its reading.
        EXPECT_FALSE(InvalidAliasName(name).has_value()) << name;
        AliasSettings s;
        s.Path = "C:\\long.mdb";
        ASSERT_TRUE(store.WriteAlias(name, s));
        EXPECT_EQ(store.ReadAlias(name), s);
    }
}

// Another tool stored a name with a line break: it is listed beside the others with why,
// and can be read, renamed to a good name or deleted; it is never written into.
TEST(AliasStore, AStoredNameBreakingTheRuleIsListedRenamedAndDeleted) {
    test::TempPrefix prefix;
    const std::string odd = "line1\nline2";
    put(HKEY_CURRENT_USER, std::string(kAliases) + "\\" + odd, "Path", "C:\\odd.mdb");
    // A second bad name, so that one can be renamed and the other deleted.
    put(HKEY_CURRENT_USER, std::string(kAliases) + "\\" + odd + "2", "Path", "C:\\odd2.mdb");
    put(HKEY_CURRENT_USER, std::string(kAliases) + "\\good", "Path", "C:\\good.mdb");
    AliasStore store;
    auto entries = store.ListAliases(HKEY_CURRENT_USER);
    ASSERT_EQ(entries.size(), 3u);
    for (const auto& entry : entries) {
        // Error and NameProblem are separate: these aliases could be read without trouble, and
        // only their names break the rule.
        EXPECT_FALSE(entry.Error) << entry.Name;
        EXPECT_EQ(entry.NameProblem.has_value(), entry.Name != "good") << entry.Name;
    }
    EXPECT_EQ(store.ReadAlias(odd)->Path, "C:\\odd.mdb");
    AliasSettings changed;
    changed.Path = "C:\\x.mdb";
    EXPECT_THROW(store.WriteAlias(odd, changed), EInvalidAliasName);

    // Only the new name has to satisfy the rule; the old one merely has to address a key.
    // Otherwise such an alias could never be mended.
    ASSERT_TRUE(store.RenameAlias(odd, "mended"));
    EXPECT_EQ(store.ReadAlias("mended")->Path, "C:\\odd.mdb");
    store.DeleteAlias(odd + "2");
    entries = store.ListAliases(HKEY_CURRENT_USER);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_FALSE(entries[0].NameProblem || entries[1].NameProblem);
}

// A number setting takes digits only; a value another program stored stays as it is when
// other values change.
TEST(AliasStore, NumberSettingsTakeNumbersOnly) {
    test::TempPrefix prefix;
    put(HKEY_CURRENT_USER, std::string(kAliases) + "\\db", "Prefetch Threshold", "lots");
    AliasStore store;
    store.ListAliases(HKEY_CURRENT_USER);
    // What was read serves as the base for WriteAliasChanges, which stores only the settings that
    // differ from it. "lots" is the same in both, so it is neither checked nor rewritten.
    const AliasSettings shown = *store.ReadAlias("db");
    AliasSettings typed = shown;
    typed.UserName = "bob";
    ASSERT_TRUE(store.WriteAliasChanges("db", shown, typed));
    EXPECT_EQ(store.ReadAlias("db")->PrefetchThreshold, "lots");

    for (const char* bad : {"lots", "-1", "1.5", " 5", "1234567890"}) {
        AliasSettings number = typed;
        number.PrefetchResetEvery = bad;
        try {
            // The two settings differ in Prefetch Reset Every alone, so the exception can only
            // come from that value. The line after it is reached only if nothing was thrown.
            store.WriteAliasChanges("db", typed, number);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const EInvalidAliasValue& e) {
            EXPECT_NE(std::string(e.what()).find("\"Prefetch Reset Every\""), std::string::npos)
                << e.what();
        }
    }
    // A refused number must not have been stored before the exception was raised.
    EXPECT_EQ(store.ReadAlias("db")->PrefetchResetEvery, "");
    typed.PrefetchResetEvery = "100";
    // The base is read afresh, so the only difference is the new "100"; "lots" is again equal on
    // both sides and passes.
    EXPECT_TRUE(store.WriteAliasChanges("db", *store.ReadAlias("db"), typed));
    EXPECT_EQ(store.ReadAlias("db")->PrefetchResetEvery, "100");
}

TEST(AliasStore, AListedNameTooLongIsReportedBesideTheOthers) {
    test::TempPrefix prefix;
    put(HKEY_CURRENT_USER, std::string(kAliases) + "\\a", "Path", "C:\\a.mdb");
    // Written into the file as another tool would; Wine itself would drop it on loading.
    const std::string marker(20, 'm');
    put(HKEY_CURRENT_USER, std::string(kAliases) + "\\" + marker, "Path", "C:\\long.mdb");
    std::string file = slurp(prefix.root() / "user.reg");
    // The short marker goes in through the registry and is then stretched from 20 to 300
    // characters in the file text, past the limit on names.
    file.replace(file.find(marker), marker.size(), std::string(300, 'm'));
    spit(prefix.root() / "user.reg", file);
    AliasStore store;
    const auto entries = store.ListAliases(HKEY_CURRENT_USER);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Path, "C:\\a.mdb");
    EXPECT_FALSE(entries[0].Error.has_value());
    EXPECT_EQ(entries[1].Name.size(), 300u);
    // The listing gives the same words as InvalidAliasName, so a name is explained alike wherever
    // it is met.
    EXPECT_EQ(entries[1].NameProblem, InvalidAliasName(std::string(entries[1].Name)));
}

TEST(AliasStore, OneUnreadableAliasDoesNotHideTheOthers) {
    test::TempPrefix prefix;
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(std::string(kAliases) + "\\Typed", true));
        // Path is stored as a number where a string is expected, so reading this one alias fails.
        reg.WriteInteger("Path", 1);
    }
    put(HKEY_CURRENT_USER, std::string(kAliases) + "\\After", "Path", "C:\\after.mdb");
    put(HKEY_CURRENT_USER, std::string(kAliases) + "\\Before", "Path", "C:\\before.mdb");
    AliasStore store;
    const auto entries = store.ListAliases(HKEY_CURRENT_USER);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].Name, "After");
    EXPECT_EQ(entries[0].Path, "C:\\after.mdb");
    EXPECT_EQ(entries[1].Name, "Before");
    EXPECT_EQ(entries[1].Path, "C:\\before.mdb");
    EXPECT_FALSE(entries[0].Error || entries[1].Error);
    EXPECT_EQ(entries[2].Name, "Typed");
    EXPECT_EQ(entries[2].Path, "");
    // The failure is kept in the entry instead of being thrown, so the aliases around it are still
    // returned.
    EXPECT_EQ(entries[2].Error, "Invalid data type for 'Path'");
    // This tells whether the aliases key as a whole could be opened; one alias with a bad value
    // does not change it.
    EXPECT_TRUE(store.AliasesKeyOpened());
}

TEST(AliasStore, ListingReadsTheAliasKeysLinesWithoutBuildingThem) {
    test::TempPrefix prefix;
    std::string file = "WINE REGISTRY Version 2\n;; All keys relative to "
                       "REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n";
    for (int i = 0; i < 200; ++i) {
        // One entry comes to 142 characters with a three-digit number, so it fits. snprintf would
        // cut a longer one short without an error.
        char key[200];
        std::snprintf(key, sizeof key,
                      "\n[Software\\\\Vorn\\\\TrevantLinks\\\\Configuration\\\\Aliases\\\\"
                      "Alias %03d] 1797377441\n#time=1dd8cec4cc19c0c\n\"Exclusive\"=\"True\"\n"
                      "\"Path\"=\"C:\\\\db%03d.mdb\"\n",
                      i, i);
        file += key;
    }
    spit(prefix.root() / "user.reg", file);
    AliasStore store;
    const auto entries = store.ListAliases(HKEY_CURRENT_USER);
    ASSERT_EQ(entries.size(), 200u);
    EXPECT_EQ(entries[7].Name, "Alias 007");
    EXPECT_EQ(entries[7].Path, "C:\\db007.mdb");
    const Hive::Stats stats =
        RegistryFiles::current().file(RegistryRoot::CurrentUser).hive()->stats();
    // The counts below say something only if the hive was loaded lazily, so the test stops here if
    // it was not.
    ASSERT_TRUE(stats.lazy);
    // The five are Software, Vorn, TrevantLinks, Configuration and Aliases. Building the aliases
    // as well would add 200 more.
    EXPECT_EQ(stats.keysBuilt, 5u) << "only the keys on the way to the aliases key";
    EXPECT_EQ(stats.keysRead, 0u);
    // Here the aliases key exists already, so unlike in an empty prefix the listing has nothing to
    // create.
    EXPECT_EQ(slurp(prefix.root() / "user.reg"), file) << "a listing writes nothing";
}

TEST(AliasStore, WrongTypesRaiseOrAreCollectedBesideWhatCouldBeRead) {
    test::TempPrefix prefix;
    const std::string key = std::string(kAliases) + "\\Typed";
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(key, true));
        // Both values are numbers where the store expects strings; the two put below them are
        // sound.
        reg.WriteInteger("Exclusive", 1);
        reg.WriteInteger("Prefetch Threshold", 20);
    }
    put(HKEY_CURRENT_USER, key, "User Name", "bob");
    put(HKEY_CURRENT_USER, key, "Read Only", "True");
    AliasStore store;
    store.ListAliases(HKEY_CURRENT_USER);
    try {
        // Without a list for errors the first wrong type ends the read with an exception, and
        // nothing of the alias is returned.
        store.ReadAlias("Typed");
        ADD_FAILURE() << "no error";
    } catch (const ERegistryException& e) {
        EXPECT_STREQ(e.what(), "Invalid data type for 'Exclusive'");
    }
    std::vector<std::string> errors;
    // With a list, each wrong type adds a message and its setting stays at the default, while the
    // others are still filled in.
    const auto read = store.ReadAlias("Typed", &errors);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(errors, (std::vector<std::string>{"Invalid data type for 'Exclusive'",
                                                "Invalid data type for 'Prefetch Threshold'"}));
    EXPECT_FALSE(read->Exclusive);
    EXPECT_TRUE(read->ReadOnly);
    EXPECT_EQ(read->UserName, "bob");
    EXPECT_EQ(read->PrefetchThreshold, "");
}

TEST(AliasStore, WritingChangesLeavesUntouchedValuesAsAnotherProgramStoredThem) {
    test::TempPrefix prefix;
    const std::string key = std::string(kAliases) + "\\Foreign";
    // MARK holds the place of a folder name that cannot be passed here, since these strings carry
    // code page 1252 only. It is replaced in the file below.
    put(HKEY_CURRENT_USER, key, "Path", "C:\\MARK\\x.mdb");
    put(HKEY_CURRENT_USER, key, "Read Only", "yes");
    put(HKEY_CURRENT_USER, key, "User Name", "old");
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(key, false));
        reg.WriteInteger("Exclusive", 1);
    }
    // A folder name outside code page 1252, as a Unicode program writes it.
    std::string file = slurp(prefix.root() / "user.reg");
    // Wine's registry files write such characters as \x followed by hexadecimal digits, so this
    // puts two of them in the path.
    file.replace(file.find("MARK"), 4, "\\x6570\\x636e");
    spit(prefix.root() / "user.reg", file);

    AliasStore store;
    store.ListAliases(HKEY_CURRENT_USER);
    std::vector<std::string> errors;
    // The error list is needed because Exclusive is a number here; without it this read would
    // throw.
    const auto shown = store.ReadAlias("Foreign", &errors);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->Path, "C:\\??\\x.mdb") << "what a code page 1252 program sees";
    // The copy keeps the path with its question marks. As shown and edited agree on it, it is not
    // written, and the real folder name survives. Storing every setting would replace that name
    // for good.
    AliasSettings edited = *shown;
    edited.UserName = "new";
    edited.ShowGUIDs = true;
    ASSERT_TRUE(store.WriteAliasChanges("Foreign", *shown, edited));
    const std::string after = slurp(prefix.root() / "user.reg");
    // In the file the path reads C:, an escaped backslash, the two \x escapes, another escaped
    // backslash and x.mdb. The last x follows a doubled backslash and so starts no escape.
    EXPECT_NE(after.find("\"Path\"=\"C:\\\\\\x6570\\x636e\\\\x.mdb\""), std::string::npos) << after;
    EXPECT_NE(after.find("\"Exclusive\"=dword:00000001"), std::string::npos) << after;
    EXPECT_NE(after.find("\"Read Only\"=\"yes\""), std::string::npos) << after;
    EXPECT_NE(after.find("\"User Name\"=\"new\""), std::string::npos) << after;
    EXPECT_NE(after.find("\"Show GUIDs\"=\"True\""), std::string::npos) << after;

    // A key that went missing meanwhile gets every value, as a new alias does.
    store.DeleteAlias("Foreign");
    // Writing only the differences would now leave an alias without its path, so everything in
    // edited is stored, question marks included.
    ASSERT_TRUE(store.WriteAliasChanges("Foreign", *shown, edited));
    EXPECT_EQ(store.ReadAlias("Foreign"), edited);
}

TEST(AliasStore, RenameToAnotherLetterCaseRenamesTheKey) {
    test::TempPrefix prefix;
    const std::string key = std::string(kAliases) + "\\alpha";
    put(HKEY_CURRENT_USER, key, "Path", "C:\\a.mdb");
    put(HKEY_CURRENT_USER, key + "\\Sub", "v", "1");
    AliasStore store;
    store.ListAliases(HKEY_CURRENT_USER);
    // A lookup of ALPHA finds alpha itself, so the check for a taken name must not count the key
    // being renamed.
    EXPECT_TRUE(store.RenameAlias("alpha", "ALPHA"));
    const auto entries = store.ListAliases(HKEY_CURRENT_USER);
    ASSERT_EQ(entries.size(), 1u);
    // The listing shows the stored spelling. KeyExists below would not, as it finds the key in
    // either letter case.
    EXPECT_EQ(entries[0].Name, "ALPHA");
    EXPECT_EQ(entries[0].Path, "C:\\a.mdb");
    TRegistry reg;
    EXPECT_TRUE(reg.KeyExists(std::string(kAliases) + "\\ALPHA\\Sub"));
    // No helper key with this word in its name may stay behind in the file.
    EXPECT_EQ(slurp(prefix.root() / "user.reg").find("renaming"), std::string::npos);
}

TEST(AliasStore, ADeletionThatCannotBeSavedSaysWhy) {
    struct Case {
        bool server; // else the file is read-only
        const char* reason;
    } cases[] = {{true, ""}, {false, "cannot be written"}};
    for (const auto& c : cases) {
        // A fresh prefix for each case keeps the read-only file of one from disturbing another.
        test::TempPrefix prefix;
        put(HKEY_CURRENT_USER, std::string(kAliases) + "\\Kept", "Path", "C:\\kept.mdb");
        AliasStore store;
        // The listing has to come before the file is blocked: a root that cannot be written lists
        // nothing.
        ASSERT_EQ(store.ListAliases(HKEY_CURRENT_USER).size(), 1u);
        // Declared outside the branch so that the server, if there is one, lives until the
        // deletion has been tried.
        std::unique_ptr<test::FakeWineServer> server;
        if (c.server) {
            server = std::make_unique<test::FakeWineServer>(prefix.root());
        } else {
            fs::permissions(prefix.root() / "user.reg", fs::perms(0444));
        }
        try {
            store.DeleteAlias("Kept");
            ADD_FAILURE() << c.reason << ": no error";
        } catch (const ERegistryException& e) {
            const std::string message = e.what();
            const std::string start = "The alias Kept could not be deleted. ";
            EXPECT_EQ(message.substr(0, start.size()), start);
            EXPECT_GT(message.size(), start.size()) << "and why";
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        }
        // The server is ended before the registry is looked at again. The alias must still be
        // there, as a failed deletion may not leave it half gone.
        server.reset();
        TRegistry reg;
        EXPECT_TRUE(reg.KeyExists(std::string(kAliases) + "\\Kept")) << c.reason;
    }
    // An alias that is gone already is no failure.
    test::TempPrefix prefix;
    AliasStore store;
    store.ListAliases(HKEY_CURRENT_USER);
    EXPECT_NO_THROW(store.DeleteAlias("Nobody"));
}

TEST(AliasStore, AliasesOfAnUnwritableRootAreNotShown) {
    test::TempPrefix prefix;
    put(HKEY_CURRENT_USER, std::string(kAliases) + "\\Mine", "Path", "p");
    // The file is made read-only only after seeding, which has to write to it.
    fs::permissions(prefix.root() / "user.reg", fs::perms(0444));
    AliasStore store;
    EXPECT_TRUE(store.ListAliases(HKEY_CURRENT_USER).empty());
    // This sets a root that could not be opened apart from one that holds no aliases; the empty
    // list is the same for both.
    EXPECT_FALSE(store.AliasesKeyOpened());
    // A write reports the unusable root by returning false, while reading and renaming an existing
    // alias throw.
    EXPECT_FALSE(store.WriteAlias("Mine", AliasSettings{}));
    // An alias that is there is not one without settings, nor one that is missing.
    for (const auto& [what, call] : std::vector<std::pair<const char*, std::function<void()>>>{
             {"read", [&] { store.ReadAlias("Mine"); }},
             {"rename", [&] { store.RenameAlias("Mine", "Yours"); }}}) {
        try {
            call();
            ADD_FAILURE() << what << ": no error";
        } catch (const ERegistryException& e) {
            EXPECT_NE(std::string(e.what()).find("The alias Mine could not be opened. The "
                                                 "registry file"),
                      std::string::npos)
                << what << ": " << e.what();
        }
    }
    // Even in this state an alias that does not exist is simply absent; the exception is kept for
    // one that is there but cannot be opened.
    EXPECT_FALSE(store.ReadAlias("Nobody").has_value());
}

TEST(AliasStore, WindowPlacementValuesAreEachOptional) {
    test::TempPrefix prefix;
    EXPECT_FALSE(AliasStore::LoadWindowPlacement().Width.has_value());
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\Vorn\\TrevantLinks\\Configuration", true));
        // Only the width is stored, as if the others had never been saved, and it must load
        // without them.
        reg.WriteInteger("LastWidth", 700);
    }
    const WindowPlacement only = AliasStore::LoadWindowPlacement();
    EXPECT_EQ(only.Width, 700);
    // These test whether a value is present, not whether it is zero, so a stored 0 would count as
    // present.
    EXPECT_FALSE(only.Left || only.Top || only.Height);
    AliasStore::SaveWindowPlacement(-10, 20, 688, 460);
    const WindowPlacement all = AliasStore::LoadWindowPlacement();
    EXPECT_EQ(all.Left, -10);
    EXPECT_EQ(all.Top, 20);
    EXPECT_EQ(all.Width, 688);
    EXPECT_EQ(all.Height, 460);
    // A DWORD has no sign, so -10 is stored as 2^32 - 10, which is fffffff6, and must come back as
    // -10.
    EXPECT_NE(slurp(prefix.root() / "user.reg").find("\"LastLeft\"=dword:fffffff6"),
              std::string::npos);

    // While a Wine server owns the registry the file is left alone, without an error.
    test::FakeWineServer server(prefix.root());
    const std::string before = slurp(prefix.root() / "user.reg");
    // The failure is only returned, not thrown, unlike that of a deletion under the same
    // conditions.
    EXPECT_FALSE(AliasStore::SaveWindowPlacement(1, 2, 3, 4));
    EXPECT_EQ(slurp(prefix.root() / "user.reg"), before);
}

TEST(AliasStore, EngineFolderComesFromTheMachineRoot) {
    test::TempPrefix prefix;
    EXPECT_FALSE(AliasStore::ReadEngineFolder().has_value());
    put(HKEY_LOCAL_MACHINE, "Software\\Vorn\\TrevantLinks\\KVTPI", "DLLPath", "C:\\Engine");
    EXPECT_EQ(AliasStore::ReadEngineFolder(), "C:\\Engine");
    // The second argument becomes the end of the file name: "30" gives KVT3230.dll.
    EXPECT_EQ(AliasStore::EngineLibrary("C:\\Engine", "30"), "C:\\Engine\\KVT3230.dll");
    // As with the aliases, the path given has no Wow6432Node, and only the file text shows that
    // the key lies beneath it.
    EXPECT_NE(slurp(prefix.root() / "system.reg")
                  .find("[Software\\\\Wow6432Node\\\\Vorn\\\\TrevantLinks\\\\KVTPI]"),
              std::string::npos)
        << "where the 32-bit engine installer put it";
}

} // namespace
} // namespace kvt
