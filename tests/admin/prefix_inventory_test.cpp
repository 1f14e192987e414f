/*
 * Checks that the list of prefixes is right and that taking it neither changes a file nor starts
 * Wine. The fixture fills one prefix through the registry classes and a real setup run, makes a
 * bare bottle by hand, and puts scripts named like Wine's programs first on PATH. One test calls
 * TakeInventory with the fixture's folders, the other runs the `prefixes` command with the same
 * places given by environment variables. Both compare snapshots from before and after, and look
 * for the file the scripts would create.
 */
#include "admin/prefix_inventory.h"

#include "platform/prefix.h"
#include "platform/registry/registry.h"
#include "tests/cli/run_command.h"
#include "tests/support/fake_wine_server.h"
#include "tests/support/temp_home.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>

namespace kvt {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::spit;

const std::string kAliases = "\\Software\\Vorn\\TrevantLinks\\Configuration\\Aliases";

// A failed ASSERT here leaves only this function, so the caller goes on and fails later on the
// alias count. `true` lets OpenKey create the missing key.
void put(HKEY root, const std::string& alias) {
    TRegistry reg;
    reg.SetRootKey(root);
    ASSERT_TRUE(reg.OpenKey(kAliases + "\\" + alias, true));
    reg.WriteString("Path", "C:\\" + alias + ".mdb");
}

// Every file and folder below `root`, with its bytes and mode.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // symlink_status gives the mode of a link itself, not of its target. The number is
        // decimal: a 0755 folder becomes "493", and a 0644 file holding "a" becomes "420 a". Only
        // regular files are read, so folders and sockets are compared by name and mode.
        const auto mode = static_cast<unsigned>(entry.symlink_status().permissions());
        files[entry.path().string()] =
            std::to_string(mode) + (entry.is_regular_file() ? " " + slurp(entry.path()) : "");
    }
    return files;
}

// Sets environment variables for a test, and puts them back.
class ScopedEnvironment {
  public:
    void set(const char* name, const std::string& value) {
        // The old value must be copied before setenv, which may overwrite or free the text that
        // getenv points to. An empty optional means the variable was not set, which is different
        // from set to nothing.
        const char* old = std::getenv(name);
        FSaved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        // Undone backwards so that the oldest value wins. A variable going from A to B to C saves
        // A, then B; restoring B and then A ends at A.
        for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

// The WINEPREFIX prefix with aliases, the engine's key and a setup run; a 32-bit bottle with a
// Wine server running; Wine's programs on PATH replaced by ones that leave a mark when run.
class Inventory : public ::testing::Test {
  protected:
    // The order counts: the registry writes and the setup run come first and see the real PATH,
    // and the marker scripts are put in front of it only at the end.
    void SetUp() override {
        put(HKEY_LOCAL_MACHINE, "Orders");
        put(HKEY_LOCAL_MACHINE, "Stock");
        put(HKEY_CURRENT_USER, "Notes");
        {
            TRegistry reg;
            reg.SetRootKey(HKEY_LOCAL_MACHINE);
            ASSERT_TRUE(reg.OpenKey("\\Software\\Vorn\\TrevantLinks\\KVTPI", true));
            reg.WriteString("DLLPath", "C:\\Engine");
        }
        // Without the compiler installed, a run only remembers the environment.
        const cli::Result setup = cli::run({"setup", "--env", "Delphi 3", "--yes"});
        ASSERT_EQ(setup.code, 0) << setup.err;

        // The bottle gets a system.reg but no user.reg. That is why its global aliases count as 0
        // while its user aliases have no value at all.
        bottle = home.root() / ".local/share/bottles/bottles/Work";
        fs::create_directories(bottle);
        spit(bottle / "system.reg", "WINE REGISTRY Version 2\n\n#arch=win32\n");
        // Stands for the WINEPREFIX variable when TakeInventory is called directly; the command
        // test sets the variable itself.
        home.folders().winePrefix = prefix.root();

        const fs::path bin = home.root() / "bin";
        fs::create_directories(bin);
        // The marker's name has blanks in it, hence the single quotes in the script.
        for (const char* program : {"wine", "wine64", "wineserver", "wineboot"}) {
            spit(bin / program, "#!/bin/sh\ntouch '" + marker().string() + "'\n");
            fs::permissions(bin / program, fs::perms(0755));
        }
        // Prepending makes the scripts win over an installed Wine, while the rest of PATH still
        // supplies `touch`.
        environment.set("PATH", bin.string() + ":" + std::getenv("PATH"));
    }
    fs::path marker() const { return home.root() / "a Wine program ran"; }

    // Members are destroyed from the last to the first, so the environment is put back before the
    // temporary home and prefix go.
    test::TempPrefix prefix;
    test::TempHome home;
    fs::path bottle;
    ScopedEnvironment environment;
};

TEST_F(Inventory, EachPrefixWithWhatItHoldsFoundWithoutChangingOrStartingAnything) {
    // Started before the snapshots, so that whatever the server leaves in the bottle is in both of
    // them.
    test::FakeWineServer server(bottle);
    // A program taken from WINE instead of PATH would leave the mark as well.
    environment.set("WINE", (home.root() / "bin/wine").string());
    const auto prefixBefore = snapshot(prefix.root());
    const auto homeBefore = snapshot(home.root());

    // The order is part of the result: the WINEPREFIX prefix comes before the bottle.
    const std::vector<PrefixInventory> all = TakeInventory(home.folders());
    ASSERT_EQ(all.size(), 2u);
    const PrefixInventory& mine = all[0];
    EXPECT_EQ(mine.Prefix.source, PrefixSource::WinePrefixVariable);
    EXPECT_EQ(mine.Architecture, "win64");
    EXPECT_TRUE(mine.Engine.installed);
    EXPECT_EQ(mine.Engine.folder, "C:\\Engine");
    EXPECT_FALSE(mine.Server);
    EXPECT_EQ(mine.GlobalAliases, 2u);
    EXPECT_EQ(mine.UserAliases, 1u);
    ASSERT_TRUE(mine.LastSetup);
    EXPECT_EQ(mine.LastSetup->Environment, "Delphi 3");
    EXPECT_EQ(mine.LastSetup->Design, "skip");
    EXPECT_FALSE(mine.LastSetup->Undone);
    EXPECT_FALSE(mine.SetupRecordError);

    const PrefixInventory& work = all[1];
    EXPECT_EQ(work.Prefix.source, PrefixSource::Bottles);
    EXPECT_EQ(work.Prefix.label, "Work");
    EXPECT_EQ(work.Architecture, "win32");
    EXPECT_FALSE(work.Engine.installed);
    ASSERT_TRUE(work.Server);
    EXPECT_GT(work.Server->Pid, 0);
    EXPECT_FALSE(work.Server->Program.empty());
    EXPECT_EQ(work.GlobalAliases, 0u);
    EXPECT_FALSE(work.UserAliases) << "a bottle Wine never started has no user.reg";
    EXPECT_FALSE(work.LastSetup);

    EXPECT_EQ(snapshot(prefix.root()), prefixBefore);
    EXPECT_EQ(snapshot(home.root()), homeBefore);
    EXPECT_FALSE(fs::exists(marker())) << "a Wine program was started";
}

TEST_F(Inventory, TheCommandPrintsItAndAnUnreadableRecordIsNamed) {
    // Cut-off JSON in place of the record that SetUp's run left: the file is there but cannot be
    // parsed. The prefix must still be listed, with a null `last_setup` and an error naming the
    // file.
    spit(prefix.root() / "kvtconfig/last-setup/manifest.json", "[1, 2");
    environment.set("HOME", home.root().string());
    environment.set("XDG_DATA_HOME", (home.root() / ".local/share").string());
    environment.set("XDG_CONFIG_HOME", (home.root() / ".config").string());
    environment.set("WINEPREFIX", prefix.root().string());
    const auto before = snapshot(prefix.root());

    const cli::Result listed = cli::run({"prefixes", "--json"});
    ASSERT_EQ(listed.code, cli::kDone) << listed.err;
    const auto json = nlohmann::json::parse(listed.out)["prefixes"];
    ASSERT_EQ(json.size(), 2u);
    // The command prints the path with links resolved, so the expected one is made canonical too.
    EXPECT_EQ(json[0]["path"], fs::canonical(prefix.root()).string());
    EXPECT_EQ(json[0]["source"], "WINEPREFIX");
    EXPECT_EQ(json[0]["aliases"], nlohmann::json({{"global", 2}, {"user", 1}}));
    EXPECT_EQ(json[0]["engine"]["folder"], "C:\\Engine");
    EXPECT_EQ(json[0]["wine_server"], nullptr);
    EXPECT_EQ(json[0]["last_setup"], nullptr);
    EXPECT_NE(json[0]["setup_record_error"].get<std::string>().find("manifest.json"),
              std::string::npos);
    EXPECT_EQ(json[1]["architecture"], "win32");
    // null means that there is no count to give, as opposed to a count of 0.
    EXPECT_EQ(json[1]["aliases"]["user"], nullptr);

    const cli::Result text = cli::run({"prefixes"});
    EXPECT_NE(text.out.find("    aliases:     2 global, 1 user\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("    last setup:  (record cannot be read)\n"), std::string::npos);
    EXPECT_EQ(snapshot(prefix.root()), before);
    EXPECT_FALSE(fs::exists(marker()));
}

} // namespace
} // namespace kvt
