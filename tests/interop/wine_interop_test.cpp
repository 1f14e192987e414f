// The store against real Wine: what the store writes, Wine's own "reg" tool reads, and what
// Wine writes, the store reads. Needs Debian's wine package; skipped without it unless
// KVT_REQUIRE_WINE is set (CI sets it).
#include "config/alias_apply.h"
#include "config/alias_regfile.h"
#include "config/alias_store.h"

#include "platform/prefix.h"
#include "platform/registry/registry.h"
#include "tests/interop/wine_shell.h"
#include "tests/support/test_env.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>

namespace kvt {
namespace {

namespace fs = std::filesystem;
using test::haveWine;
using test::queryKey;
using test::runInPrefix;
using test::shellQuote;
using test::waitForServer;

// The path has no root key and no leading backslash, so each use adds its own: "HKLM\\" or
// "HKCU\\" for Wine's reg tool, a bare "\\" for TRegistry::OpenKey.
const std::string kAliases = "Software\\Vorn\\TrevantLinks\\Configuration\\Aliases";

// The tests share one Wine prefix, made once for the suite, so a key that one test leaves behind
// is there for those that run after it. SetUp makes that prefix the current one, which is how
// AliasStore and TRegistry find it without being told. Tests that read the files directly first
// call waitForServer, since Wine's changes are sure to be in them only after its server has ended.
class WineInterop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!haveWine()) {
            return;
        }
        // mkdtemp writes the final name over the X characters in place, so this must be a writable
        // array. Without Wine this is not reached and base stays empty, which tells
        // TearDownTestSuite that there is nothing to remove.
        char name[] = "/tmp/kvt-wine-XXXXXX";
        base = ::mkdtemp(name);
        prefix = base / "prefix";
        runInPrefix(prefix, "wineboot -i");
        // wineboot's server writes system.reg when it ends, and SetUp looks for that file.
        waitForServer(prefix);
    }
    static void TearDownTestSuite() {
        if (!base.empty()) {
            // A test that stopped early may have left a persistent server behind. It has to be
            // gone before the directory is removed, or it could still write there.
            runInPrefix(prefix, "wineserver -k");
            waitForServer(prefix);
            fs::remove_all(base);
        }
    }
    void SetUp() override {
        if (!haveWine()) {
            // The variable counts as set whatever its value, even an empty one. FAIL returns from
            // SetUp, so the skip below is not reached and the run is reported as failed.
            if (std::getenv("KVT_REQUIRE_WINE")) {
                FAIL() << "wine is not installed";
            }
            GTEST_SKIP() << "wine is not installed";
        }
        ASSERT_TRUE(fs::exists(prefix / "system.reg")) << "wineboot made no prefix";
        setCurrentPrefix(WinePrefix::open(prefix));
    }
    // This also drops the prefix of a test that switched to one of its own.
    void TearDown() override { setCurrentPrefix(nullptr); }

    static inline fs::path base;
    static inline fs::path prefix;
};

TEST_F(WineInterop, WineReadsWhatTheStoreWrote) {
    AliasStore store;
    // Besides listing, this selects the root for the calls that follow: WriteAlias and ReadAlias
    // take none and act on the root listed last.
    store.ListAliases(HKEY_LOCAL_MACHINE);
    AliasSettings s;
    s.Path = "C:\\Data\\caf\xE9.mdb";
    s.ReadOnly = s.ShowGUIDs = true;
    s.PrefetchThreshold = "20";
    ASSERT_TRUE(store.WriteAlias("Demo \xC4", s));
    AliasStore::SaveWindowPlacement(-8, 30, 688, 460);

    // One letter appears in two encodings: the store was given the A umlaut as the single byte C4,
    // while the command line for Wine needs it in UTF-8, C3 84.
    const auto values = queryKey(prefix, "HKLM\\" + kAliases + "\\Demo \xC3\x84");
    // Four settings were given and four values exist, so a setting left at its default is not
    // written at all. The ASSERT stops here because at() below would throw on a missing name.
    ASSERT_EQ(values.size(), 4u) << runInPrefix(prefix, "wine reg query 'HKLM\\" + kAliases +
                                                            "' /s /reg:32");
    // "reg" prints to the console in the OEM code page (437): 0x82 is the e acute.
    EXPECT_EQ(values.at("Path"),
              std::make_pair(std::string("REG_SZ"), std::string("C:\\Data\\caf\x82.mdb")));
    EXPECT_EQ(values.at("Read Only").second, "True");
    EXPECT_EQ(values.at("Show GUIDs").second, "True");
    EXPECT_EQ(values.at("Prefetch Threshold").second, "20");
    const auto placement = queryKey(prefix, "HKCU\\Software\\Vorn\\TrevantLinks\\Configuration");
    // The registry holds the left edge as an unsigned DWORD: -8 becomes 2^32 - 8 = 0xfffffff8. The
    // height 460 is 0x1cc, that is 256 + 192 + 12.
    EXPECT_EQ(placement.at("LastLeft"),
              std::make_pair(std::string("REG_DWORD"), std::string("0xfffffff8")));
    EXPECT_EQ(placement.at("LastHeight").second, "0x1cc");

    // Wine rewrites the files when its server ends; the store still reads the same.
    waitForServer(prefix);
    AliasStore again;
    again.ListAliases(HKEY_LOCAL_MACHINE);
    // The name was written with a capital A umlaut (C4) and is looked up with the small one (E4),
    // so matching ignores case beyond ASCII too.
    EXPECT_EQ(again.ReadAlias("demo \xE4"), s);
}

TEST_F(WineInterop, TheStoreReadsWhatWineWrote) {
    const std::string key = "HKCU\\" + kAliases + "\\FromWine";
    runInPrefix(prefix, "wine reg add " + shellQuote(key) + " /v Path /d 'C:\\wine\\w.mdb' /f");
    // With no /t, reg add stores a REG_SZ. The store itself writes "True", so this checks that it
    // also accepts another spelling of the case.
    runInPrefix(prefix, "wine reg add " + shellQuote(key) + " /v 'Lock Edits' /d TRUE /f");
    // No alias setting has this name or type. It is here to show that a rename keeps values the
    // store does not know.
    runInPrefix(prefix, "wine reg add " + shellQuote(key) + " /v Other /t REG_DWORD /d 5 /f");
    waitForServer(prefix);
    AliasStore store;
    const auto entries = store.ListAliases(HKEY_CURRENT_USER);
    bool found = false;
    for (const auto& e : entries) {
        if (e.Name == "FromWine") {
            found = true;
            EXPECT_EQ(e.Path, "C:\\wine\\w.mdb");
        }
    }
    EXPECT_TRUE(found);
    const auto settings = store.ReadAlias("FromWine");
    ASSERT_TRUE(settings.has_value());
    EXPECT_TRUE(settings->LockEdits);
    // Renaming carries Wine's DWORD along, which Wine then reads.
    store.RenameAlias("FromWine", "Renamed");
    EXPECT_EQ(queryKey(prefix, "HKCU\\" + kAliases + "\\Renamed").at("Other"),
              std::make_pair(std::string("REG_DWORD"), std::string("0x5")));
    waitForServer(prefix);
}

// An export from a 64-bit prefix, imported by Wine's regedit (what a double click on the file
// does, with no /reg:32 to give), lands in the 32-bit view where the engine and the store
// read it; the user's aliases land in the user's key.
TEST_F(WineInterop, RegeditPutsAnExportWhereTheEngineReads) {
    const fs::path file = base / "exported.reg";
    AliasSettings global;
    global.Path = "C:\\Data\\exported.mdb";
    global.ReadOnly = true;
    global.PrefetchThreshold = "30";
    AliasSettings mine;
    mine.Connect = "ODBC;DSN=mine";
    {
        // The export must be written inside this block, while the temporary prefix is the current
        // one. After it, the shared prefix has to be made current again.
        test::TempPrefix source; // the program's own prefix, no Wine involved
        ASSERT_TRUE(currentPrefix().is64Bit());
        AliasStore store;
        store.ListAliases(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(store.WriteAlias("Exported", global));
        // Listing the other root redirects the next write, so "Mine" goes to the user's key and
        // "Exported" stays in the machine's.
        store.ListAliases(HKEY_CURRENT_USER);
        ASSERT_TRUE(store.WriteAlias("Mine", mine));
        writeRegeditFile(file, ExportAliases({}, {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}).file);
    }
    setCurrentPrefix(WinePrefix::open(prefix));
    // Starting from -1 means a status that was never filled in cannot pass for success.
    int status = -1;
    runInPrefix(prefix, "wine regedit /S " + shellQuote(file.string()), &status);
    ASSERT_EQ(status, 0);

    const auto values = queryKey(prefix, "HKLM\\" + kAliases + "\\Exported"); // the 32-bit view
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values.at("Path"),
              std::make_pair(std::string("REG_SZ"), std::string("C:\\Data\\exported.mdb")));
    EXPECT_EQ(values.at("Read Only").second, "True");
    EXPECT_EQ(values.at("Prefetch Threshold").second, "30");
    runInPrefix(prefix,
                "wine reg query " + shellQuote("HKLM\\" + kAliases + "\\Exported") + " /reg:64",
                &status);
    EXPECT_NE(status, 0) << "nothing in the 64-bit view";
    EXPECT_EQ(queryKey(prefix, "HKCU\\" + kAliases + "\\Mine").at("Connect").second,
              "ODBC;DSN=mine");

    waitForServer(prefix);
    AliasStore store;
    store.ListAliases(HKEY_LOCAL_MACHINE);
    EXPECT_EQ(store.ReadAlias("Exported"), global);
    store.ListAliases(HKEY_CURRENT_USER);
    EXPECT_EQ(store.ReadAlias("Mine"), mine);
}

// While a server runs it owns the registry: the files are stale, and every change goes
// through Wine, where its programs see it at once.
TEST_F(WineInterop, WhileAServerRunsChangesGoLiveThroughWine) {
    // With -p the server stays after its last client exits. Otherwise it could end between two
    // commands, and the store would go back to the files.
    runInPrefix(prefix, "wineserver -p");
    const std::string aliases = "HKCU\\" + kAliases;
    const std::string typed = aliases + "\\Typed";
    runInPrefix(prefix, "wine reg add " + shellQuote(typed) + " /v Path /d 'C:\\t.mdb' /f");
    runInPrefix(prefix,
                "wine reg add " + shellQuote(typed) + " /v Exp /t REG_EXPAND_SZ /d '%TEMP%\\x' /f");
    runInPrefix(prefix, "wine reg add " + shellQuote(typed) + " /v Num /t REG_DWORD /d 7 /f");
    runInPrefix(prefix, "wine reg add " + shellQuote(typed) + " /v Bin /t REG_BINARY /d 0102ff /f");
    // The shell's single quotes pass a\0b on literally, and reg add splits it at \0 into the two
    // strings "a" and "b".
    runInPrefix(prefix,
                "wine reg add " + shellQuote(typed) + " /v Multi /t REG_MULTI_SZ /d 'a\\0b' /f");
    EXPECT_FALSE(TRegistry::WriteBlocker(HKEY_CURRENT_USER).has_value());
    EXPECT_EQ(TRegistry::Access(HKEY_CURRENT_USER).access, RegistryAccess::Live);
    EXPECT_FALSE(AliasStore::SaveWindowPlacement(1, 2, 3, 4)) << "closing never waits on Wine";

    AliasStore store;
    const auto entries = store.ListAliases(HKEY_CURRENT_USER);
    auto listed = [&](const std::string& name) {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const auto& e) { return e.Name == name; });
    };
    EXPECT_TRUE(listed("Typed")) << "an alias Wine holds only in memory is listed";

    AliasSettings s;
    // These values hold what is easily lost on the way through Wine: 0x80, the euro sign in code
    // page 1252, then both kinds of quote, a backslash and a line break.
    s.Path = "C:\\Live\\caf\xE9 \x80.mdb";
    s.UserName = "O'Brien \"q\" back\\slash";
    s.Connect = "line one\nline two";
    s.Exclusive = true;
    ASSERT_TRUE(store.WriteAlias("Live", s));
    const auto live = queryKey(prefix, aliases + "\\Live");
    EXPECT_EQ(live.at("Exclusive").second, "True") << "Wine sees the change at once";
    EXPECT_EQ(store.ReadAlias("Live"), s) << "and gives back every character";

    store.RenameAlias("Typed", "Moved");
    EXPECT_TRUE(queryKey(prefix, typed).empty());
    const auto moved = queryKey(prefix, aliases + "\\Moved");
    // The text must still read %TEMP%: a rename that expanded the variable while copying would fix
    // the path for good.
    EXPECT_EQ(moved.at("Exp"),
              std::make_pair(std::string("REG_EXPAND_SZ"), std::string("%TEMP%\\x")));
    EXPECT_EQ(moved.at("Num"), std::make_pair(std::string("REG_DWORD"), std::string("0x7")));
    EXPECT_EQ(moved.at("Bin"), std::make_pair(std::string("REG_BINARY"), std::string("0102FF")));
    EXPECT_EQ(moved.at("Multi").first, "REG_MULTI_SZ");

    store.DeleteAlias("Live");
    EXPECT_TRUE(queryKey(prefix, aliases + "\\Live").empty());

    // When the server ends it writes the files, and the direct way reads the same.
    runInPrefix(prefix, "wineserver -k");
    waitForServer(prefix);
    AliasStore after;
    const auto entriesAfter = after.ListAliases(HKEY_CURRENT_USER);
    EXPECT_TRUE(std::none_of(entriesAfter.begin(), entriesAfter.end(),
                             [](const auto& e) { return e.Name == "Live" || e.Name == "Typed"; }));
    // A new TRegistry starts at HKEY_CURRENT_USER, where "Moved" lies. The false keeps OpenKey
    // from creating the key, so a missing one fails the test.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\" + kAliases + "\\Moved", false));
    EXPECT_EQ(reg.ReadInteger("Num"), 7);
    EXPECT_EQ(reg.ReadString("Exp"), "%TEMP%\\x");
}

// A server that starts while an operation is under way read the files first, as we did: the
// operation's changes then go to it through Wine, not to the files it would overwrite.
TEST_F(WineInterop, AServerStartingDuringAnOperationGetsItsChanges) {
    // The operation has to begin with no server running, so that it starts out working on the
    // files.
    waitForServer(prefix);
    {
        RegistryOperation operation;
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\Software\\KvtMidway", true));
        reg.WriteString("v", "landed");
        // The server starts after the write but before the commit, so where the change goes must
        // be decided at the commit, not when the key was opened.
        runInPrefix(prefix, "wineserver -p");
        operation.commit();
    }
    // The persistent server is still running and answers from memory, so finding the value here
    // proves that the change reached the server and not just the files.
    EXPECT_EQ(queryKey(prefix, "HKCU\\Software\\KvtMidway").at("v").second, "landed");
    runInPrefix(prefix, "wineserver -k");
    waitForServer(prefix);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\KvtMidway", false));
    EXPECT_EQ(reg.ReadString("v"), "landed");
}

// A document applied while a server runs: creations, changes and deletions reach Wine.
TEST_F(WineInterop, AnApplyGoesLiveThroughWine) {
    runInPrefix(prefix, "wineserver -p");
    const std::string aliases = "HKCU\\" + kAliases;
    runInPrefix(prefix, "wine reg add " + shellQuote(aliases + "\\Stale") + " /v Path /d x /f");
    runInPrefix(prefix, "wine reg add " + shellQuote(aliases + "\\Kept") + " /v Path /d old /f");
    ApplyOptions options;
    options.Scopes = {HKEY_CURRENT_USER};
    // Exact deletes the aliases in the given scopes that the document does not name: "Stale", and
    // also those that earlier tests left in this root. The final count of two depends on that.
    options.Exact = true;
    const auto document = ParseAliasDocument(
        R"([{"name": "Kept", "settings": {"Path": "C:\\new.mdb"}},
            {"name": "Fresh", "settings": {"Path": "C:\\f.mdb", "Read Only": true}}])",
        HKEY_CURRENT_USER);
    options.DryRun = true;
    // A dry run returns the list of changes without making them. The real run must then report as
    // many, and a repeat must report none.
    const auto planned = ApplyAliases(document, options);
    EXPECT_EQ(queryKey(prefix, aliases + "\\Kept").at("Path").second, "old") << "a dry run";
    options.DryRun = false;
    const auto done = ApplyAliases(document, options);
    EXPECT_EQ(done.size(), planned.size());
    EXPECT_EQ(queryKey(prefix, aliases + "\\Kept").at("Path").second, "C:\\new.mdb");
    EXPECT_EQ(queryKey(prefix, aliases + "\\Fresh").at("Read Only").second, "True");
    EXPECT_TRUE(queryKey(prefix, aliases + "\\Stale").empty());
    EXPECT_TRUE(ApplyAliases(document, options).empty()) << "Wine holds what was asked";
    runInPrefix(prefix, "wineserver -k");
    waitForServer(prefix);
    AliasStore store;
    EXPECT_EQ(store.ListAliases(HKEY_CURRENT_USER).size(), 2u) << "and writes it to the file";
}

TEST_F(WineInterop, WineAdoptsAPrefixTheProgramCreated) {
    // Nothing has created this directory yet. The store's write makes the registry files, and the
    // first Wine program to run here, in queryKey, finds them already in place.
    const fs::path fresh = base / "fresh";
    setCurrentPrefix(WinePrefix::open(fresh));
    AliasStore store;
    store.ListAliases(HKEY_CURRENT_USER);
    AliasSettings s;
    s.Path = "C:\\first.mdb";
    ASSERT_TRUE(store.WriteAlias("Early", s));
    EXPECT_EQ(queryKey(fresh, "HKCU\\" + kAliases + "\\Early").at("Path").second, "C:\\first.mdb");
    waitForServer(fresh);
    EXPECT_TRUE(fs::exists(fresh / "userdef.reg")) << "Wine completed the prefix";
    AliasStore after;
    after.ListAliases(HKEY_CURRENT_USER);
    EXPECT_EQ(after.ReadAlias("Early"), s);
    // TearDownTestSuite ends only the server of the shared prefix, so this test has to end its own
    // before the common base directory is removed.
    runInPrefix(fresh, "wineserver -k");
    waitForServer(fresh);
}

} // namespace
} // namespace kvt
