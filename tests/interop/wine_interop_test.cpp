// The store against real Wine: what the store writes, Wine's own "reg" tool reads, and what
// Wine writes, the store reads. Needs Debian's wine package; skipped without it unless
// KVT_REQUIRE_WINE is set (CI sets it).
#include "config/alias_store.h"

#include "platform/prefix.h"
#include "platform/registry/registry.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/wait.h>

namespace kvt {
namespace {

namespace fs = std::filesystem;

const std::string kAliases = "Software\\Vorn\\TrevantLinks\\Configuration\\Aliases";

bool haveWine() {
    return std::system(
               "command -v wine >/dev/null 2>&1 && command -v wineserver >/dev/null 2>&1") == 0;
}

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Runs a command in the prefix's environment; returns its standard output.
std::string run(const fs::path& prefix, const std::string& command, int* status = nullptr) {
    const std::string full = "env -u DISPLAY WINEPREFIX=" + quote(prefix.string()) +
                             " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' LANG=C.UTF-8 " +
                             command + " 2>/dev/null";
    std::string out;
    FILE* pipe = ::popen(full.c_str(), "r");
    if (!pipe) {
        return out;
    }
    std::array<char, 4096> buf{};
    while (size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) {
        out.append(buf.data(), n);
    }
    const int rc = ::pclose(pipe);
    if (status) {
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    return out;
}

void waitForServer(const fs::path& prefix) {
    run(prefix, "wineserver -w");
}

// "    Name    REG_SZ    data" lines of "wine reg query" output.
std::map<std::string, std::pair<std::string, std::string>> query(const fs::path& prefix,
                                                                 const std::string& key) {
    std::map<std::string, std::pair<std::string, std::string>> values;
    const std::string out = run(prefix, "wine reg query " + quote(key) + " /reg:32");
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) {
            end = out.size();
        }
        std::string line = out.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.rfind("    ", 0) != 0) {
            continue;
        }
        line = line.substr(4);
        const size_t a = line.find("    ");
        const size_t b = a == std::string::npos ? a : line.find("    ", a + 4);
        if (b == std::string::npos) {
            continue;
        }
        values[line.substr(0, a)] = {line.substr(a + 4, b - a - 4), line.substr(b + 4)};
    }
    return values;
}

class WineInterop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!haveWine()) {
            return;
        }
        char name[] = "/tmp/kvt-wine-XXXXXX";
        base = ::mkdtemp(name);
        prefix = base / "prefix";
        run(prefix, "wineboot -i");
        waitForServer(prefix);
    }
    static void TearDownTestSuite() {
        if (!base.empty()) {
            run(prefix, "wineserver -k");
            waitForServer(prefix);
            fs::remove_all(base);
        }
    }
    void SetUp() override {
        if (!haveWine()) {
            if (std::getenv("KVT_REQUIRE_WINE")) {
                FAIL() << "wine is not installed";
            }
            GTEST_SKIP() << "wine is not installed";
        }
        ASSERT_TRUE(fs::exists(prefix / "system.reg")) << "wineboot made no prefix";
        setCurrentPrefix(WinePrefix::open(prefix));
    }
    void TearDown() override { setCurrentPrefix(nullptr); }

    static inline fs::path base;
    static inline fs::path prefix;
};

TEST_F(WineInterop, WineReadsWhatTheStoreWrote) {
    AliasStore store;
    store.ListAliases(HKEY_LOCAL_MACHINE);
    AliasSettings s;
    s.Path = "C:\\Data\\caf\xE9.mdb";
    s.ReadOnly = s.ShowGUIDs = true;
    s.PrefetchThreshold = "20";
    ASSERT_TRUE(store.WriteAlias("Demo \xC4", s));
    AliasStore::SaveWindowPlacement(-8, 30, 688, 460);

    const auto values = query(prefix, "HKLM\\" + kAliases + "\\Demo \xC3\x84");
    ASSERT_EQ(values.size(), 4u) << run(prefix,
                                        "wine reg query 'HKLM\\" + kAliases + "' /s /reg:32");
    // "reg" prints to the console in the OEM code page (437): 0x82 is the e acute.
    EXPECT_EQ(values.at("Path"),
              std::make_pair(std::string("REG_SZ"), std::string("C:\\Data\\caf\x82.mdb")));
    EXPECT_EQ(values.at("Read Only").second, "True");
    EXPECT_EQ(values.at("Show GUIDs").second, "True");
    EXPECT_EQ(values.at("Prefetch Threshold").second, "20");
    const auto placement = query(prefix, "HKCU\\Software\\Vorn\\TrevantLinks\\Configuration");
    EXPECT_EQ(placement.at("LastLeft"),
              std::make_pair(std::string("REG_DWORD"), std::string("0xfffffff8")));
    EXPECT_EQ(placement.at("LastHeight").second, "0x1cc");

    // Wine rewrites the files when its server ends; the store still reads the same.
    waitForServer(prefix);
    AliasStore again;
    again.ListAliases(HKEY_LOCAL_MACHINE);
    EXPECT_EQ(again.ReadAlias("demo \xE4"), s);
}

TEST_F(WineInterop, TheStoreReadsWhatWineWrote) {
    const std::string key = "HKCU\\" + kAliases + "\\FromWine";
    run(prefix, "wine reg add " + quote(key) + " /v Path /d 'C:\\wine\\w.mdb' /f");
    run(prefix, "wine reg add " + quote(key) + " /v 'Lock Edits' /d TRUE /f");
    run(prefix, "wine reg add " + quote(key) + " /v Other /t REG_DWORD /d 5 /f");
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
    EXPECT_EQ(query(prefix, "HKCU\\" + kAliases + "\\Renamed").at("Other"),
              std::make_pair(std::string("REG_DWORD"), std::string("0x5")));
    waitForServer(prefix);
}

// While a server runs it owns the registry: the files are stale, and every change goes
// through Wine, where its programs see it at once.
TEST_F(WineInterop, WhileAServerRunsChangesGoLiveThroughWine) {
    run(prefix, "wineserver -p");
    const std::string aliases = "HKCU\\" + kAliases;
    const std::string typed = aliases + "\\Typed";
    run(prefix, "wine reg add " + quote(typed) + " /v Path /d 'C:\\t.mdb' /f");
    run(prefix, "wine reg add " + quote(typed) + " /v Exp /t REG_EXPAND_SZ /d '%TEMP%\\x' /f");
    run(prefix, "wine reg add " + quote(typed) + " /v Num /t REG_DWORD /d 7 /f");
    run(prefix, "wine reg add " + quote(typed) + " /v Bin /t REG_BINARY /d 0102ff /f");
    run(prefix, "wine reg add " + quote(typed) + " /v Multi /t REG_MULTI_SZ /d 'a\\0b' /f");
    EXPECT_FALSE(TRegistry::WriteBlocker(HKEY_CURRENT_USER).has_value());
    EXPECT_EQ(TRegistry::Access(HKEY_CURRENT_USER).access, RegistryAccess::Live);
    EXPECT_FALSE(AliasStore::SaveWindowPlacement(1, 2, 3, 4)) << "closing never waits on Wine";

    AliasStore store;
    const auto entries = store.ListAliases(HKEY_CURRENT_USER);
    auto listed = [&](const std::string& name) {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const AliasEntry& e) { return e.Name == name; });
    };
    EXPECT_TRUE(listed("Typed")) << "an alias Wine holds only in memory is listed";

    AliasSettings s;
    s.Path = "C:\\Live\\caf\xE9 \x80.mdb";
    s.UserName = "O'Brien \"q\" back\\slash";
    s.Connect = "line one\nline two";
    s.Exclusive = true;
    ASSERT_TRUE(store.WriteAlias("Live", s));
    const auto live = query(prefix, aliases + "\\Live");
    EXPECT_EQ(live.at("Exclusive").second, "True") << "Wine sees the change at once";
    EXPECT_EQ(store.ReadAlias("Live"), s) << "and gives back every character";

    store.RenameAlias("Typed", "Moved");
    EXPECT_TRUE(query(prefix, typed).empty());
    const auto moved = query(prefix, aliases + "\\Moved");
    EXPECT_EQ(moved.at("Exp"),
              std::make_pair(std::string("REG_EXPAND_SZ"), std::string("%TEMP%\\x")));
    EXPECT_EQ(moved.at("Num"), std::make_pair(std::string("REG_DWORD"), std::string("0x7")));
    EXPECT_EQ(moved.at("Bin"), std::make_pair(std::string("REG_BINARY"), std::string("0102FF")));
    EXPECT_EQ(moved.at("Multi").first, "REG_MULTI_SZ");

    store.DeleteAlias("Live");
    EXPECT_TRUE(query(prefix, aliases + "\\Live").empty());

    // When the server ends it writes the files, and the direct way reads the same.
    run(prefix, "wineserver -k");
    waitForServer(prefix);
    AliasStore after;
    const auto entriesAfter = after.ListAliases(HKEY_CURRENT_USER);
    EXPECT_TRUE(std::none_of(entriesAfter.begin(), entriesAfter.end(), [](const AliasEntry& e) {
        return e.Name == "Live" || e.Name == "Typed";
    }));
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\" + kAliases + "\\Moved", false));
    EXPECT_EQ(reg.ReadInteger("Num"), 7);
    EXPECT_EQ(reg.ReadString("Exp"), "%TEMP%\\x");
}

// A server that starts while an operation is under way read the files first, as we did: the
// operation's changes then go to it through Wine, not to the files it would overwrite.
TEST_F(WineInterop, AServerStartingDuringAnOperationGetsItsChanges) {
    waitForServer(prefix);
    {
        RegistryOperation operation;
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\Software\\KvtMidway", true));
        reg.WriteString("v", "landed");
        run(prefix, "wineserver -p");
        operation.commit();
    }
    EXPECT_EQ(query(prefix, "HKCU\\Software\\KvtMidway").at("v").second, "landed");
    run(prefix, "wineserver -k");
    waitForServer(prefix);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\KvtMidway", false));
    EXPECT_EQ(reg.ReadString("v"), "landed");
}

TEST_F(WineInterop, WineAdoptsAPrefixTheProgramCreated) {
    const fs::path fresh = base / "fresh";
    setCurrentPrefix(WinePrefix::open(fresh));
    AliasStore store;
    store.ListAliases(HKEY_CURRENT_USER);
    AliasSettings s;
    s.Path = "C:\\first.mdb";
    ASSERT_TRUE(store.WriteAlias("Early", s));
    EXPECT_EQ(query(fresh, "HKCU\\" + kAliases + "\\Early").at("Path").second, "C:\\first.mdb");
    waitForServer(fresh);
    EXPECT_TRUE(fs::exists(fresh / "userdef.reg")) << "Wine completed the prefix";
    AliasStore after;
    after.ListAliases(HKEY_CURRENT_USER);
    EXPECT_EQ(after.ReadAlias("Early"), s);
    run(fresh, "wineserver -k");
    waitForServer(fresh);
}

} // namespace
} // namespace kvt
