#include "setup/design_install.h"

#include "platform/file_api.h"
#include "platform/registry.h"
#include "tests/support/setup_fixture.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace kvt {
namespace {

namespace fs = std::filesystem;

TEST(CopyList, SplitsLikeTheClassLibrarysCommaText) {
    struct Case {
        const char* list;
        std::vector<std::string> items;
    } cases[] = {
        {"a=b,c=d+", {"a=b", "c=d+"}},
        {"  a=b ,  c=d", {"a=b", "c=d"}},
        {"\"C:\\Program Files\\x=y\",z=w", {"C:\\Program Files\\x=y", "z=w"}},
        {"\"say \"\"hi\"\"=t\"", {"say \"hi\"=t"}},
        {"a b=c", {"a", "b=c"}}, // a blank ends an unquoted item
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitCopyList(c.list), c.items) << c.list;
    }
}

TEST(CopyList, ExpandsMacrosCaseSensitivelyAndMarksBackups) {
    TEnvironmentProfile p;
    p.CompilerRoot = "C:\\Program Files\\CB3";
    p.EngineRoot = "C:\\Kvt";
    p.PackageCopyList = "%vorn\\a.bpl=%borland\\Bin\\a.bpl,%vorn\\b.lib=%borland\\Lib\\b.lib+,"
                        "%VORN\\c=%borland\\c";
    const auto items = ExpandCopyList(p);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].Source, "C:\\Kvt\\a.bpl");
    EXPECT_EQ(items[0].Target, "C:\\Program Files\\CB3\\Bin\\a.bpl");
    EXPECT_FALSE(items[0].Marked);
    EXPECT_TRUE(items[1].Marked);
    EXPECT_EQ(items[1].Target, "C:\\Program Files\\CB3\\Lib\\b.lib");
    EXPECT_EQ(items[1].Backup, "C:\\Program Files\\CB3\\Lib\\b.lib.old");
    EXPECT_EQ(items[2].Source, "%VORN\\c");
}

class DesignInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture.installEngine();
        compiler = fixture.installCompiler(Environment::CPP3);
        test::ScriptedHost host;
        SelectEnvironment(Environment::CPP3, profile, proposals, host);
        // The engine's rewritten packages, as the generator leaves them.
        for (const char* f : {"\\Lib\\CPP3\\VCLDB35.bpl", "\\Lib\\CPP3\\Release\\VCLDB35.lib",
                              "\\Lib\\CPP3\\Debug\\VCLDB35.lib"}) {
            fixture.writeWindowsFile(test::kEngineRoot + f, std::string("engine ") + f);
        }
    }
    std::string root() const { return compiler.root; }

    test::TempPrefix prefix;
    test::SetupFixture fixture{prefix};
    test::CompilerInstall compiler;
    TEnvironmentProfile profile;
    SetupProposals proposals;
};

TEST_F(DesignInstall, InstallThenRemoveLeavesTheCompilerAsItWas) {
    const std::string release = root() + "\\Lib\\Release\\vcldb35.lib";
    const std::string debug = root() + "\\Lib\\Debug\\vcldb35.lib";
    const std::string bpl = root() + "\\Bin\\vcldb35.bpl";
    const std::string releaseBefore = fixture.readWindowsFile(release);
    fs::permissions(fixture.host(release), fs::perms(0444));
    fs::remove(fixture.host(debug)); // a marked target the compiler does not have

    test::ScriptedHost install;
    InstallDesignFiles(profile, install);
    const std::string e = test::kEngineRoot;
    EXPECT_EQ(install.Log,
              (std::vector<std::string>{
                  "Copying " + e + "\\Lib\\CPP3\\VCLDB35.bpl to " + bpl + "...",
                  "Backing up " + release + " to " + release + ".old...",
                  "Copying " + e + "\\Lib\\CPP3\\Release\\VCLDB35.lib to " + release + "...",
                  "Copying " + e + "\\Lib\\CPP3\\Debug\\VCLDB35.lib to " + debug + "..."}));
    EXPECT_EQ(fixture.readWindowsFile(release + ".old"), releaseBefore);
    EXPECT_EQ(GetFileAttributesA(release + ".old") & FILE_ATTRIBUTE_READONLY, 0u)
        << "made writable before the backup";
    EXPECT_EQ(fixture.readWindowsFile(release), "engine \\Lib\\CPP3\\Release\\VCLDB35.lib");
    EXPECT_FALSE(fixture.exists(debug + ".old")) << "no backup of a file that was not there";

    test::ScriptedHost remove;
    RemoveDesignFiles(profile, remove);
    EXPECT_EQ(remove.Log,
              (std::vector<std::string>{"Removing " + bpl + "...", "Removing " + release + "...",
                                        "Restoring " + release + ".old..."}));
    EXPECT_EQ(fixture.readWindowsFile(release), releaseBefore);
    EXPECT_FALSE(fixture.exists(release + ".old"));
    EXPECT_FALSE(fixture.exists(bpl));
    EXPECT_TRUE(fixture.exists(debug)) << "without a backup the copied file stays";
}

TEST_F(DesignInstall, ASecondInstallationKeepsTheFirstBackup) {
    const std::string release = root() + "\\Lib\\Release\\vcldb35.lib";
    const std::string releaseBefore = fixture.readWindowsFile(release);
    test::ScriptedHost first;
    InstallDesignFiles(profile, first);
    test::ScriptedHost again;
    InstallDesignFiles(profile, again);
    EXPECT_EQ(std::count(again.Log.begin(), again.Log.end(),
                         "Backing up " + release + " to " + release + ".old..."),
              0);
    EXPECT_EQ(fixture.readWindowsFile(release + ".old"), releaseBefore);
}

TEST_F(DesignInstall, AFailedCopyPutsTheBackupBack) {
    fs::remove(fixture.host(test::kEngineRoot + "\\Lib\\CPP3\\Release\\VCLDB35.lib"));
    const std::string release = root() + "\\Lib\\Release\\vcldb35.lib";
    const std::string before = fixture.readWindowsFile(release);
    test::ScriptedHost host;
    InstallDesignFiles(profile, host);
    EXPECT_NE(std::find(host.Log.begin(), host.Log.end(),
                        "Failed to copy file; design environment may not function correctly."),
              host.Log.end());
    EXPECT_EQ(fixture.readWindowsFile(release), before) << "the compiler keeps its file";
    EXPECT_FALSE(fixture.exists(release + ".old"));
}

TEST_F(DesignInstall, ABackupThatCannotBeMadeSkipsTheItem) {
    const std::string release = root() + "\\Lib\\Release\\vcldb35.lib";
    // A folder of the backup's name makes the rename fail.
    fs::create_directories(fixture.host(root() + "\\Lib\\Release") / "vcldb35.lib.old" / "x");
    fs::remove(fixture.host(root() + "\\Lib\\Release") / "vcldb35.lib.old" / "x");
    test::ScriptedHost host;
    InstallDesignFiles(profile, host);
    EXPECT_NE(std::find(host.Log.begin(), host.Log.end(),
                        "Failed to backup original file; design environment may not function "
                        "correctly."),
              host.Log.end());
    EXPECT_NE(fixture.readWindowsFile(release).rfind("engine", 0), 0u) << "not copied";
}

TEST_F(DesignInstall, LibrarySettingsAreWrittenInOneSave) {
    proposals.EditLibraryPath.Text = "C:\\new;path";
    proposals.ChkInstallDemo = true;
    test::ScriptedHost host;
    UpdateLibrarySettings(profile, proposals, host);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Borland\\C++Builder\\3.0\\Library", false));
    EXPECT_EQ(reg.ReadString("Search Path"), "C:\\new;path");
    EXPECT_FALSE(reg.ValueExists("ComponentLibrary")) << "not for C++Builder 3";
    ASSERT_TRUE(reg.OpenKey("\\Software\\Borland\\C++Builder\\3.0\\Session", false));
    EXPECT_EQ(reg.ReadString("Project"), test::kEngineRoot + "\\Demo\\CPP3\\Demo.mak");
}

TEST(UpdateLibrarySettings, AMissingLibraryKeyIsReportedForBothSettings) {
    test::TempPrefix prefix;
    test::SetupFixture fixture(prefix);
    fixture.installEngine();
    TEnvironmentProfile profile;
    SetupProposals proposals;
    test::ScriptedHost select;
    for (int i = 0; i < 2; ++i) {
        select.expectMessage();
    }
    SelectEnvironment(Environment::Delphi2, profile, proposals, select);
    test::ScriptedHost host;
    host.expectMessage();
    host.expectMessage();
    proposals.ChkInstallDemo = false;
    UpdateLibrarySettings(profile, proposals, host);
    EXPECT_EQ(host.Messages[0], "Delphi 2.0 does not seem to be installed properly.");
}

} // namespace
} // namespace kvt
