/*
 * Tests copying the engine's design-time files into a compiler's folders, taking them out again,
 * and writing the library settings that go with them. A copy list from the environment profile is
 * split and expanded into items, each with a source, a target and perhaps a backup; installing and
 * removing walk these items and log each step to a scripted host. The tests compare that log and
 * the files on disk, so the wording and order of the messages are part of what is checked. A
 * failing item must not stop the ones after it.
 */
#include "setup/design_install.h"

#include "platform/file_api.h"
#include "platform/registry/registry.h"
#include "setup/setup_plan.h"
#include "setup/setup_run.h"
#include "tests/support/setup_fixture.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace kvt {
namespace {

namespace fs = std::filesystem;

// Blanks around an item are dropped, quotes protect blanks inside one, and a doubled quote inside
// quotes stands for a single one. Empty text gives no items rather than one empty item.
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
    // %vorn becomes the engine's root and %borland the compiler's. The plus sign at the end of the
    // second item marks it and is cut from the target.
    p.PackageCopyList = "%vorn\\a.bpl=%borland\\Bin\\a.bpl,%vorn\\b.lib=%borland\\Lib\\b.lib+,"
                        "%VORN\\c=%borland\\c";
    const auto items = ExpandCopyList(p);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].Source, "C:\\Kvt\\a.bpl");
    EXPECT_EQ(items[0].Target, "C:\\Program Files\\CB3\\Bin\\a.bpl");
    EXPECT_FALSE(items[0].Marked);
    EXPECT_TRUE(items[1].Marked);
    EXPECT_EQ(items[1].Target, "C:\\Program Files\\CB3\\Lib\\b.lib");
    // The backup name is the whole target with .old added, so the .lib extension stays in it.
    EXPECT_EQ(items[1].Backup, "C:\\Program Files\\CB3\\Lib\\b.lib.old");
    // An unknown macro is no error: the upper-case spelling stays in the path as it is.
    EXPECT_EQ(items[2].Source, "%VORN\\c");
}

// Gives each test a prefix with the engine and a C++Builder 3 installed, and a profile and
// proposals already selected for that compiler. Tests then damage files or change proposals before
// running the steps.
class DesignInstall : public ::testing::Test {
  protected:
    // The order matters: SelectEnvironment looks for the installed engine and compiler, so both
    // must exist first.
    void SetUp() override {
        fixture.installEngine();
        compiler = fixture.installCompiler(Environment::CPP3);
        test::ScriptedHost host;
        SelectEnvironment(Environment::CPP3, profile, proposals, host);
        // The engine's rewritten packages, as the generator leaves them.
        for (const char* f : {"\\Lib\\CPP3\\VCLDB35.bpl", "\\Lib\\CPP3\\Release\\VCLDB35.lib",
                              "\\Lib\\CPP3\\Debug\\VCLDB35.lib"}) {
            // Each file's text names its own source, so a test can tell which engine file landed
            // in a target and tell it from the compiler's original.
            fixture.writeWindowsFile(test::kEngineRoot + f, std::string("engine ") + f);
        }
    }
    std::string root() const { return compiler.root; }

    // Members are built in this order and destroyed in reverse: fixture is made from prefix, so
    // prefix has to come first.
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
    // A read-only original must not stop the backup; the attribute check below expects it to be
    // cleared.
    fs::permissions(fixture.host(release), fs::perms(0444));
    fs::remove(fixture.host(debug)); // a marked target the compiler does not have

    test::ScriptedHost install;
    InstallDesignFiles(profile, install);
    const std::string e = test::kEngineRoot;
    // The bpl gets no backup line, and neither does the debug library, whose target is gone. Only
    // the release library is backed up, and that comes before its copy.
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
    // The bpl is deleted although it has no backup, the release library is swapped for its backup,
    // and the marked debug library, which has none, is not mentioned at all.
    EXPECT_EQ(remove.Log,
              (std::vector<std::string>{"Removing " + bpl + "...", "Removing " + release + "...",
                                        "Restoring " + release + ".old..."}));
    EXPECT_EQ(fixture.readWindowsFile(release), releaseBefore);
    EXPECT_FALSE(fixture.exists(release + ".old"));
    EXPECT_FALSE(fixture.exists(bpl));
    EXPECT_TRUE(fixture.exists(debug)) << "without a backup the copied file stays";
}

// On the second installation the target already holds the engine's file. Backing that up would
// overwrite the compiler's original, and a later removal would then restore the wrong file.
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
    const std::string source = test::kEngineRoot + "\\Lib\\CPP3\\Release\\VCLDB35.lib";
    // The profile still lists the file, so the failure shows up only at the copy, after the
    // original has been renamed to its backup.
    fs::remove(fixture.host(source));
    const std::string release = root() + "\\Lib\\Release\\vcldb35.lib";
    const std::string before = fixture.readWindowsFile(release);
    test::ScriptedHost host;
    InstallDesignFiles(profile, host);
    const auto copying =
        std::find(host.Log.begin(), host.Log.end(), "Copying " + source + " to " + release + "...");
    ASSERT_NE(copying, host.Log.end());
    // The failure and the restore must follow the copy line directly, before the next item starts.
    EXPECT_EQ(std::vector<std::string>(copying + 1, copying + 3),
              (std::vector<std::string>{"Failed to copy file " + source + " to " + release +
                                            ": The system cannot find the file specified; design "
                                            "environment may not function correctly.",
                                        "Restoring " + release + ".old..."}));
    EXPECT_EQ(fixture.readWindowsFile(release), before) << "the compiler keeps its file";
    EXPECT_FALSE(fixture.exists(release + ".old"));
}

// The wizard's run and the command's share the steps: a failed copy is listed at the end of
// the log, and the record does not call the run finished.
TEST_F(DesignInstall, ARunWithAFailedStepSaysSoInItsLogAndRecord) {
    const std::string source = test::kEngineRoot + "\\Lib\\CPP3\\Release\\VCLDB35.lib";
    fs::remove(fixture.host(source));
    // Without generating the interface, the missing library is the only step that can fail here,
    // which the single failure and "One step failed:" below depend on.
    proposals.GenerateInterface = false;
    ASSERT_EQ(proposals.Design, DesignChoice::Install);
    test::ScriptedHost host;
    const SetupRunResult result = RunSetupSteps(profile, proposals, {}, host);
    // A failed copy is collected in Failures and is not an Error of the run, so the remaining
    // steps are still carried out.
    EXPECT_FALSE(result.Error);
    ASSERT_EQ(result.Failures.size(), 1u);
    // rfind with position 0 looks only at the start of the text, so this means "begins with". The
    // same form is used in the tests below.
    EXPECT_EQ(result.Failures[0].rfind("Failed to copy file " + source, 0), 0u);
    ASSERT_GE(host.Log.size(), 4u);
    EXPECT_EQ(
        std::vector<std::string>(host.Log.end() - 4, host.Log.end()),
        (std::vector<std::string>{"One step failed:", "  " + result.Failures[0], "", "Done."}));
    // The manifest is written even for a run with failures; only its finished flag tells the two
    // apart.
    const std::string record =
        test::slurp(prefix.root() / "kvtconfig" / "last-setup" / "manifest.json");
    EXPECT_NE(record.find("\"finished\": false"), std::string::npos) << record;
}

// What is in place already is left alone: a second run of the same steps changes nothing.
TEST_F(DesignInstall, ASecondRunChangesNothing) {
    proposals.GenerateInterface = false;
    test::ScriptedHost first;
    // The first run has to change something, or the second one's lack of changes would prove
    // nothing.
    ASSERT_TRUE(RunSetupSteps(profile, proposals, {}, first).Changed);
    // Taken after the first run, so any later save that alters the text of user.reg shows up.
    const std::string userReg = test::slurp(prefix.root() / "user.reg");
    test::ScriptedHost second;
    const SetupRunResult again = RunSetupSteps(profile, proposals, {}, second);
    EXPECT_TRUE(again.Succeeded());
    EXPECT_FALSE(again.Changed);
    for (const std::string& line : second.Log) {
        EXPECT_EQ(line.rfind("Copying " + test::kEngineRoot, 0), std::string::npos) << line;
    }
    EXPECT_EQ(test::slurp(prefix.root() / "user.reg"), userReg) << "no registry save";
    // The plan, made without running anything, must agree that nothing is left to do.
    EXPECT_FALSE(PlanSetupRun(profile, proposals, {}).Changes());
}

// The folder refuses both the copy and the way back: the log says that the compiler's file
// is left as its backup.
TEST_F(DesignInstall, ABackupThatCannotGoBackIsReported) {
    // Tries a lock on a temporary object, which is released at the end of the condition, to learn
    // whether locking works at all on this machine.
    if (!test::LockedFolder(prefix.driveC()).locked()) {
        GTEST_SKIP() << "no folder can be locked here";
    }
    const std::string source = test::kEngineRoot + "\\Lib\\CPP3\\Release\\VCLDB35.lib";
    const std::string release = root() + "\\Lib\\Release\\vcldb35.lib";
    // Optional, so that the lock can begin in the middle of the installation and end before the
    // checks.
    std::optional<test::LockedFolder> lock;
    test::ScriptedHost host;
    // The copy line is logged after the backup is made and before the file is written. Locking the
    // folder at that moment lets the backup succeed and makes both the copy and the restore fail;
    // locking it any earlier would already stop the backup.
    host.OnLog = [&](const std::string& line) {
        if (line == "Copying " + source + " to " + release + "...") {
            lock.emplace(fixture.host(release).parent_path());
        }
    };
    InstallDesignFiles(profile, host);
    // The folder is opened again before the files in it are checked.
    lock.reset();
    const auto restoring =
        std::find(host.Log.begin(), host.Log.end(), "Restoring " + release + ".old...");
    ASSERT_NE(restoring + 1, host.Log.end());
    EXPECT_EQ((restoring + 1)->rfind("Failed to restore original file " + release + ".old: ", 0),
              0u)
        << *(restoring + 1);
    EXPECT_TRUE(fixture.exists(release + ".old")) << "the compiler's file is kept";
    // The debug library comes after the release one in the list, so its name in the last line
    // shows that the run went on.
    EXPECT_NE(host.Log.back().find("Debug"), std::string::npos) << "the next item follows";
}

// The engine's files may be read-only (copied from a CD); so are our copies of them, and
// removing them still works.
TEST_F(DesignInstall, ReadOnlyCopiesAreRemoved) {
    for (const char* f : {"\\Lib\\CPP3\\VCLDB35.bpl", "\\Lib\\CPP3\\Release\\VCLDB35.lib"}) {
        // The sources are made read-only before the installation, and the copies take that
        // attribute over.
        fs::permissions(fixture.host(test::kEngineRoot + f), fs::perms(0444));
    }
    const std::string release = root() + "\\Lib\\Release\\vcldb35.lib";
    const std::string bpl = root() + "\\Bin\\vcldb35.bpl";
    const std::string releaseBefore = fixture.readWindowsFile(release);
    test::ScriptedHost install;
    InstallDesignFiles(profile, install);
    // Asserted first: if the copy were writable, its removal below would not test the read-only
    // case.
    ASSERT_NE(GetFileAttributesA(bpl) & FILE_ATTRIBUTE_READONLY, 0u);
    test::ScriptedHost remove;
    RemoveDesignFiles(profile, remove);
    for (const auto& line : remove.Log) {
        EXPECT_EQ(line.rfind("Failed", 0), std::string::npos) << line;
    }
    EXPECT_FALSE(fixture.exists(bpl));
    EXPECT_EQ(fixture.readWindowsFile(release), releaseBefore);
}

TEST_F(DesignInstall, AFileThatCannotBeRemovedIsReported) {
    if (!test::LockedFolder(prefix.driveC()).locked()) {
        GTEST_SKIP() << "no folder can be locked here";
    }
    test::ScriptedHost install;
    InstallDesignFiles(profile, install);
    const std::string bpl = root() + "\\Bin\\vcldb35.bpl";
    const std::string release = root() + "\\Lib\\Release\\vcldb35.lib";
    test::ScriptedHost remove;
    {
        // The lock lasts only for this block. It covers Bin alone, so the bpl cannot be deleted
        // while the library in Lib\Release can still be restored.
        test::LockedFolder lock(fixture.host(root() + "\\Bin"));
        RemoveDesignFiles(profile, remove);
    }
    ASSERT_GE(remove.Log.size(), 2u);
    EXPECT_EQ(remove.Log[0], "Removing " + bpl + "...");
    // The text between this beginning and the ending checked next is the system's reason, which is
    // left open.
    EXPECT_EQ(remove.Log[1].rfind("Failed to remove file " + bpl + ": ", 0), 0u) << remove.Log[1];
    EXPECT_NE(remove.Log[1].find("; design environment may not function correctly."),
              std::string::npos);
    EXPECT_TRUE(fixture.exists(bpl));
    EXPECT_NE(std::find(remove.Log.begin(), remove.Log.end(), "Restoring " + release + ".old..."),
              remove.Log.end())
        << "the next item follows";
}

TEST_F(DesignInstall, ABackupThatCannotBeMadeSkipsTheItem) {
    const std::string release = root() + "\\Lib\\Release\\vcldb35.lib";
    // A folder of the backup's name makes the rename fail.
    fs::create_directories(fixture.host(root() + "\\Lib\\Release") / "vcldb35.lib.old" / "x");
    // Only x goes; the empty folder vcldb35.lib.old stays and keeps the name taken.
    fs::remove(fixture.host(root() + "\\Lib\\Release") / "vcldb35.lib.old" / "x");
    test::ScriptedHost host;
    InstallDesignFiles(profile, host);
    EXPECT_NE(std::find(host.Log.begin(), host.Log.end(),
                        "Failed to backup original file " + release +
                            ": Cannot create a file when that file already exists; design "
                            "environment may not function correctly."),
              host.Log.end());
    // Without a backup the original must not be overwritten: engine files begin with "engine"
    // here, so the target must not.
    EXPECT_NE(fixture.readWindowsFile(release).rfind("engine", 0), 0u) << "not copied";
}

TEST_F(DesignInstall, LibrarySettingsAreWrittenInOneSave) {
    // The search path is written as the user typed it, semicolons included.
    proposals.SearchPath.Text = "C:\\new;path";
    proposals.InstallDemo = true;
    proposals.Design = DesignChoice::Install;
    test::ScriptedHost host;
    UpdateLibrarySettings(profile, proposals, host);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Borland\\C++Builder\\3.0\\Library", false));
    EXPECT_EQ(reg.ReadString("Search Path"), "C:\\new;path");
    EXPECT_FALSE(reg.ValueExists("ComponentLibrary")) << "not for C++Builder 3";
    // The leading backslash starts again from the root key; without it the name would be looked up
    // below the Library key opened above.
    ASSERT_TRUE(reg.OpenKey("\\Software\\Borland\\C++Builder\\3.0\\Session", false));
    EXPECT_EQ(reg.ReadString("Project"), test::kEngineRoot + "\\Demo\\CPP3\\Demo.mak");
}

// Removing the engine must not leave the compiler opening the engine's demo project.
TEST_F(DesignInstall, TheDemoProjectIsRegisteredOnlyWhenInstalling) {
    // The project is registered only if the design files are installed and the demo is wanted;
    // either one alone leaves the Session key out.
    struct Case {
        DesignChoice design;
        bool demo;
        bool registered;
    } cases[] = {
        {DesignChoice::Install, true, true},
        {DesignChoice::Install, false, false},
        {DesignChoice::Remove, true, false},
    };
    for (const auto& c : cases) {
        {
            // Deletes what an earlier case wrote, as the first case creates the key and the next
            // two expect it to be missing. The block ends this registry object before the settings
            // are updated.
            TRegistry reg;
            reg.DeleteKey("\\Software\\Borland\\C++Builder\\3.0\\Session");
        }
        proposals.Design = c.design;
        proposals.InstallDemo = c.demo;
        test::ScriptedHost host;
        UpdateLibrarySettings(profile, proposals, host);
        TRegistry reg;
        EXPECT_EQ(reg.KeyExists("\\Software\\Borland\\C++Builder\\3.0\\Session"), c.registered)
            << static_cast<int>(c.design) << " " << c.demo;
    }
}

// Only the engine is installed, so Delphi 2 has neither a compiler key nor a library key.
TEST(UpdateLibrarySettings, AMissingLibraryKeyIsReportedForBothSettings) {
    test::TempPrefix prefix;
    test::SetupFixture fixture(prefix);
    fixture.installEngine();
    TEnvironmentProfile profile;
    SetupProposals proposals;
    test::ScriptedHost select;
    // The selection itself reports twice, once for each missing key; these messages go to their
    // own host and stay out of the one checked below.
    for (int i = 0; i < 2; ++i) {
        select.expectMessage();
    }
    SelectEnvironment(Environment::Delphi2, profile, proposals, select);
    test::ScriptedHost host;
    // Two messages again: Delphi 2 has a search path and a component library setting, and each
    // fails on the missing key.
    host.expectMessage();
    host.expectMessage();
    proposals.InstallDemo = false;
    UpdateLibrarySettings(profile, proposals, host);
    EXPECT_EQ(host.Messages[0], "Delphi 2.0 does not seem to be installed properly.");
}

} // namespace
} // namespace kvt
