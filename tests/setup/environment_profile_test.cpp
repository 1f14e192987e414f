/*
 * Checks what setup proposes once a compiler is chosen: the folders, original files, search path
 * and library names, and whether to install, remove or skip the design files. SelectEnvironment
 * reads the registry of a temporary prefix into a profile and the proposals; UpdateDesignChoice
 * then reworks the proposals when the design choice changes. Both read the search path back from
 * the registry, so a test has to write it there before asking for the next proposal. Other tests
 * cover missing installations, unusable registry files and the text rules of the search path.
 */
#include "setup/environment_profile.h"

#include "platform/registry/registry.h"
#include "tests/support/setup_fixture.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace kvt {
namespace {

using test::kEngineRoot;

// What one environment should propose, written with short forms for folders that depend on the
// installation; fill() expands them. Members are set by position in the list below, so their order
// counts.
struct Expected {
    Environment env;
    std::vector<std::string> memo; // with R = compiler root, S = system folder
    std::string explorer;
    std::string queryBuilder; // empty: disabled
    std::string complib;      // empty: not applicable
    std::string searchTail;   // appended by the install proposal
};

// Expands the short forms in an expected text. With the root C:\D3, ";R\Lib\Delphi2" becomes
// ";C:\D3\Lib\Delphi2".
std::string fill(std::string text, const std::string& root) {
    // R counts only at the start or after '=' or ';'. The loop ends at the first "R\" found
    // anywhere else, even if a proper one follows it.
    for (size_t at; (at = text.find("R\\")) != std::string::npos &&
                    (at == 0 || text[at - 1] == '=' || text[at - 1] == ';');) {
        // Replaces only the letter, so the backslash after it joins the root to the rest.
        text.replace(at, 1, root);
    }
    // S is expanded only at the very start of the text, and once.
    if (text.rfind("S\\", 0) == 0) {
        text.replace(0, 1, "C:\\windows\\system32");
    }
    return text;
}

class ProposalsTest : public ::testing::TestWithParam<Expected> {};

TEST_P(ProposalsTest, EachEnvironmentProposesItsFilesAndSettings) {
    const Expected& want = GetParam();
    test::TempPrefix prefix;
    test::SetupFixture fixture(prefix);
    fixture.installEngine();
    const test::CompilerInstall compiler = fixture.installCompiler(want.env);
    test::ScriptedHost host;
    TEnvironmentProfile profile;
    SetupProposals proposals;
    // Fills both profile and proposals; the expectations below use folders from the profile, such
    // as EngineLibDir, to build the wanted texts.
    SelectEnvironment(want.env, profile, proposals, host);

    const std::string& root = compiler.root;
    EXPECT_TRUE(proposals.TabsVisible);
    EXPECT_EQ(profile.EngineRoot, kEngineRoot);
    EXPECT_EQ(profile.CompilerRoot, root);
    EXPECT_EQ(proposals.PatchedFolder.Text, kEngineRoot + profile.EngineLibDir);
    std::vector<std::string> memo;
    for (const auto& line : want.memo) {
        memo.push_back(fill(line, root));
    }
    EXPECT_EQ(proposals.OriginalFiles, memo);
    EXPECT_TRUE(proposals.GenerateInterface) << "no BDE.dcu in the engine's folder yet";
    EXPECT_EQ(proposals.Design, DesignChoice::Install);
    // The engine's two folders come first so that they are found before the compiler's own, whose
    // former path follows unchanged with the extra folder last.
    EXPECT_EQ(proposals.SearchPath.Text, kEngineRoot + profile.EngineLibDir + ";" + kEngineRoot +
                                             "\\Lib\\Src;" + compiler.searchPath +
                                             fill(want.searchTail, root));
    EXPECT_EQ(proposals.ExplorerLibrary.Text, root + want.explorer);
    EXPECT_TRUE(proposals.ExplorerLibrary.Enabled);
    // An empty expected name means that the field has to be empty and disabled; the component
    // library below shows a fixed text instead.
    if (want.queryBuilder.empty()) {
        EXPECT_EQ(proposals.QueryBuilderLibrary.Text, "");
        EXPECT_FALSE(proposals.QueryBuilderLibrary.Enabled);
    } else {
        EXPECT_EQ(proposals.QueryBuilderLibrary.Text, root + want.queryBuilder);
        EXPECT_TRUE(proposals.QueryBuilderLibrary.Enabled);
    }
    if (want.complib.empty()) {
        EXPECT_EQ(proposals.ComponentLibrary.Text, "(not applicable)");
        EXPECT_FALSE(proposals.ComponentLibrary.Enabled);
    } else {
        EXPECT_EQ(proposals.ComponentLibrary.Text,
                  kEngineRoot + profile.EngineLibDir + "\\" + want.complib);
        EXPECT_TRUE(proposals.ComponentLibrary.Enabled);
    }

    // Remove proposes the search path without the engine, once it is in there.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(profile.LibraryKey, false));
    // Stores the proposed path as an installation would; the removal and the second selection
    // below both start from this value.
    reg.WriteString(profile.SearchPathValue, proposals.SearchPath.Text);
    proposals.Design = DesignChoice::Remove;
    UpdateDesignChoice(profile, proposals, host);
    // Removal takes out only the engine's entries, so the folder that the install proposal added
    // at the end stays in the path.
    EXPECT_EQ(proposals.SearchPath.Text, compiler.searchPath + fill(want.searchTail, root));
    if (!want.complib.empty()) {
        // The component library goes back from the engine's folder to the compiler's own Bin
        // folder.
        EXPECT_EQ(proposals.ComponentLibrary.Text, root + "\\Bin\\" + want.complib);
    }
    // Selecting again now proposes Skip: the engine is in the search path.
    SelectEnvironment(want.env, profile, proposals, host);
    EXPECT_EQ(proposals.Design, DesignChoice::Skip);
}

// Runs the test once for each environment, named after its radio button. A memo line with '='
// gives a source and, after the sign, its place below the engine's folder, which keeps the release
// and debug libraries of the same name apart.
INSTANTIATE_TEST_SUITE_P(
    AllSeven, ProposalsTest,
    ::testing::Values(
        Expected{Environment::Delphi2,
                 {"R\\Lib\\BDE.dcu", "R\\Bin\\CMPLIB32.DCL"},
                 "\\Bin\\DBX.DLL",
                 "\\Bin\\VQBLib32.DLL",
                 "CMPLIB32.DCL",
                 ""},
        Expected{Environment::Delphi3,
                 {"R\\Lib\\BDE.dcu", "S\\VCLDB30.dpl"},
                 "\\Bin\\DBX30.DPL",
                 "\\Bin\\VQBLib32.dll",
                 "",
                 ";R\\Lib\\Delphi2"},
        Expected{Environment::Delphi4,
                 {"R\\Lib\\BDE.dcu", "S\\VCLDB40.bpl"},
                 "\\Bin\\DBX40.BPL",
                 "",
                 "",
                 ";R\\Lib\\Delphi2"},
        Expected{Environment::Delphi5,
                 {"R\\Lib\\BDE.dcu", "S\\VCLBDE50.bpl"},
                 "\\Bin\\DBX50.BPL",
                 "",
                 "",
                 ";R\\Lib\\Delphi2"},
        Expected{
            Environment::CPP1,
            {"R\\Lib\\Obj\\BDE.dcu", "R\\Lib\\VCL.lib", "R\\Lib\\VCLd.lib", "R\\Bin\\CMPLIB32.CCL"},
            "\\Bin\\DBX.DLL",
            "\\Bin\\VQBLib32.DLL",
            "CMPLIB32.CCL",
            ""},
        Expected{Environment::CPP3,
                 {"R\\Lib\\Obj\\BDE.dcu", "R\\Lib\\Release\\VCLDB35.lib=Release\\VCLDB35.lib",
                  "R\\Lib\\Debug\\VCLDB35.lib=Debug\\VCLDB35.lib", "S\\VCLDB35.bpl"},
                 "\\Bin\\DBX35.BPL",
                 "",
                 "",
                 ""},
        Expected{Environment::CPP4,
                 {"R\\Lib\\Obj\\BDE.dcu", "R\\Lib\\Release\\VCLDB40.lib=Release\\VCLDB40.lib",
                  "R\\Lib\\Debug\\VCLDB40.lib=Debug\\VCLDB40.lib", "S\\VCLDB40.bpl"},
                 "\\Bin\\DBX40.BPL",
                 "",
                 "",
                 ""}),
    [](const auto& info) { return std::string(EnvironmentRadioName(info.param.env)); });

TEST(SelectEnvironment, MissingInstallationsAreReportedAndFormerProposalsStay) {
    test::TempPrefix prefix;
    test::SetupFixture fixture(prefix);
    fixture.installEngine();
    fixture.installCompiler(Environment::Delphi3);
    test::ScriptedHost host;
    TEnvironmentProfile profile;
    SetupProposals proposals;
    SelectEnvironment(Environment::Delphi3, profile, proposals, host);
    // Copies of the Delphi 3 proposals, to compare with after the next selection has failed.
    const auto memo = proposals.OriginalFiles;
    const auto explorer = proposals.ExplorerLibrary;

    // Delphi 4 is not installed: both its compiler key and its library key are missing.
    host.expectMessage();
    host.expectMessage();
    SelectEnvironment(Environment::Delphi4, profile, proposals, host);
    EXPECT_EQ(host.Messages,
              (std::vector<std::string>{"Delphi 4.0 does not seem to be installed properly.",
                                        "Delphi 4.0 does not seem to be installed properly."}));
    EXPECT_EQ(proposals.OriginalFiles, memo) << "keeps its former contents";
    EXPECT_EQ(proposals.ExplorerLibrary.Text, explorer.Text);
    // The profile is mixed after a failed selection: the compiler's root is still that of Delphi
    // 3, while the engine's folder below is already that of Delphi 4.
    EXPECT_EQ(profile.CompilerRoot, "C:\\Program Files\\Borland\\Delphi 3");
    EXPECT_EQ(proposals.PatchedFolder.Text, kEngineRoot + "\\Lib\\Delphi4")
        << "belongs to the new one";
}

TEST(SelectEnvironment, WithoutTheEngineTheMessageNamesIt) {
    test::TempPrefix prefix;
    test::SetupFixture fixture(prefix);
    fixture.installCompiler(Environment::Delphi5);
    test::ScriptedHost host;
    // One message only: Delphi 5 itself is installed, so nothing is reported about the compiler.
    host.expectMessage();
    TEnvironmentProfile profile;
    SetupProposals proposals;
    proposals.PatchedFolder.Text = "initial";
    SelectEnvironment(Environment::Delphi5, profile, proposals, host);
    EXPECT_EQ(host.Messages[0], "Vorn TrevantLinks does not seem to be installed properly.");
    EXPECT_EQ(proposals.PatchedFolder.Text, "initial");
    // An empty engine folder is never found: the proposal starts with the library folders.
    EXPECT_EQ(proposals.SearchPath.Text.rfind("\\Lib\\Delphi5;\\Lib\\Src;", 0), 0u);
}

// A registry file that cannot be used is no missing installation, and nothing is proposed
// from the values that could not be read from it.
TEST(SelectEnvironment, UnusableRegistryFilesProposeNothingFromThem) {
    // Each case makes one of the two registry files unusable after the installation has been
    // written to it, and leaves the other whole. A file that is merely read-only counts as
    // unusable too.
    struct Case {
        const char* name;
        const char* file;
        std::function<void(const std::filesystem::path&)> damage;
    } cases[] = {
        {"read-only system.reg", "system.reg",
         [](const auto& f) { std::filesystem::permissions(f, std::filesystem::perms(0444)); }},
        {"read-only user.reg", "user.reg",
         [](const auto& f) { std::filesystem::permissions(f, std::filesystem::perms(0444)); }},
        {"user.reg with a bad header", "user.reg",
         [](const auto& f) { test::spit(f, "WINE REGISTRY Version 1\n"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempPrefix prefix;
        test::SetupFixture fixture(prefix);
        fixture.installEngine();
        const test::CompilerInstall compiler = fixture.installCompiler(Environment::Delphi2);
        c.damage(prefix.root() / c.file);
        // system.reg holds the installation folders and user.reg the library settings, so the
        // damaged file decides which half of the proposals is missing.
        const bool machine = std::string(c.file) == "system.reg";
        ASSERT_TRUE(RegistryUnreadable(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER));
        // The other file must stay usable, or the checks for the half that can still be read would
        // mean nothing.
        EXPECT_FALSE(RegistryUnreadable(machine ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE));

        test::ScriptedHost host;
        TEnvironmentProfile profile;
        SetupProposals proposals;
        // Marker texts: a field that still has its marker afterwards was not touched by the
        // selection.
        proposals.PatchedFolder.Text = "initial folder";
        proposals.SearchPath.Text = "initial path";
        proposals.ComponentLibrary.Text = "initial library";
        SelectEnvironment(Environment::Delphi2, profile, proposals, host);
        EXPECT_TRUE(host.Messages.empty()) << "no installation is called missing";
        // Whether the engine is in the search path cannot be judged with either file unusable, so
        // neither Install nor Remove is suggested.
        EXPECT_EQ(proposals.Design, DesignChoice::Skip);
        if (machine) {
            // The engine's root comes from system.reg, so the folder and file list that depend on
            // it are not proposed, while the search path is still read from user.reg.
            EXPECT_EQ(profile.EngineRoot, "");
            EXPECT_EQ(proposals.PatchedFolder.Text, "initial folder");
            EXPECT_TRUE(proposals.OriginalFiles.empty());
            EXPECT_EQ(proposals.SearchPath.Text, compiler.searchPath) << "as read, unchanged";
        } else {
            EXPECT_EQ(proposals.PatchedFolder.Text, kEngineRoot + "\\Lib\\Delphi2");
            // With both files usable, Delphi 2 also lists CMPLIB32.DCL; that name depends on the
            // settings in user.reg.
            EXPECT_EQ(proposals.OriginalFiles,
                      std::vector<std::string>{compiler.root + "\\Lib\\BDE.dcu"})
                << "no guessed component library";
            EXPECT_EQ(proposals.ComponentLibrary.Text, "initial library");
            EXPECT_EQ(proposals.SearchPath.Text, "initial path");
        }

        // Choosing Install says why nothing can be proposed, naming the file.
        host.expectMessage();
        proposals.Design = DesignChoice::Install;
        UpdateDesignChoice(profile, proposals, host);
        ASSERT_EQ(host.Messages.size(), 1u);
        EXPECT_NE(host.Messages[0].find((prefix.root() / c.file).string()), std::string::npos)
            << host.Messages[0];
        // Asking for Install does not put engine folders into the path while a file is unusable;
        // the text stays as the selection left it.
        EXPECT_EQ(proposals.SearchPath.Text,
                  machine ? compiler.searchPath : std::string("initial path"));
    }
}

TEST(SelectEnvironment, NothingCheckedOnlyShowsTheTabs) {
    test::TempPrefix prefix;
    test::ScriptedHost host;
    TEnvironmentProfile profile;
    SetupProposals proposals;
    // With no environment chosen no message is announced; the engine's version and the redirected
    // versions get general values, and no name is shown.
    SelectEnvironment(std::nullopt, profile, proposals, host);
    EXPECT_TRUE(proposals.TabsVisible);
    EXPECT_EQ(profile.EngineVersion, "3x");
    EXPECT_EQ(profile.RedirectedVersions, "35,30");
    EXPECT_TRUE(profile.DisplayName.empty());
}

// Removal works on the text, not on list entries: from each place where the engine's root occurs
// it deletes up to and including the next semicolon, or to the end. So "X;D:\C:\Kvt\y;Z" loses
// "C:\Kvt\y;" and becomes "X;D:\Z".
TEST(SearchPath, InstallAndRemoveFollowTheirTextRules) {
    TEnvironmentProfile p;
    p.Selected = Environment::Delphi3;
    p.EngineRoot = "C:\\Kvt";
    p.EngineLibDir = "\\Lib\\Delphi3";
    p.CompilerRoot = "C:\\D3";
    struct Case {
        const char* before;
        const char* afterRemove;
    } removals[] = {
        {"C:\\Kvt\\Lib\\Delphi3;C:\\Kvt\\Lib\\Src;$(DELPHI)\\Lib", "$(DELPHI)\\Lib"},
        {"$(DELPHI)\\Lib;C:\\Kvt\\Lib", "$(DELPHI)\\Lib;"}, // last entry
        {"X;D:\\C:\\Kvt\\y;Z", "X;D:\\Z"},                  // not at the start
        {"C:\\Kvt2\\Lib;A", "A"},                           // plain substring
        {"c:\\kvt\\Lib;A", "c:\\kvt\\Lib;A"},               // case-sensitive
        {"C:\\Kvt\\Lib\\Delphi3;C:\\Kvt\\Lib\\Src;;C:\\D3\\Lib\\Delphi2", ";C:\\D3\\Lib\\Delphi2"},
    };
    for (const auto& c : removals) {
        EXPECT_EQ(RemoveFromSearchPath(p, c.before), c.afterRemove) << c.before;
    }
    // An empty path still gets its separators, hence the two semicolons in a row: the engine's
    // part ends with one and the Delphi2 folder starts with one.
    EXPECT_EQ(InstallSearchPath(p, ""),
              "C:\\Kvt\\Lib\\Delphi3;C:\\Kvt\\Lib\\Src;;C:\\D3\\Lib\\Delphi2");
    // Only the selection changes, so the engine's folder is still the Delphi 3 one; for C++Builder
    // the Delphi2 folder is not added at the end.
    p.Selected = Environment::CPP3;
    EXPECT_EQ(InstallSearchPath(p, "$(BCB)\\Lib"),
              "C:\\Kvt\\Lib\\Delphi3;C:\\Kvt\\Lib\\Src;$(BCB)\\Lib");
}

TEST(SelectEnvironment, OtherLetterCaseInTheSearchPathProposesInstallAgain) {
    test::TempPrefix prefix;
    test::SetupFixture fixture(prefix);
    fixture.installEngine();
    fixture.installCompiler(Environment::Delphi4);
    {
        // The block ends this registry object before SelectEnvironment reads the value.
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\Borland\\Delphi\\4.0\\Library", false));
        // The same folder as the engine's root except for its letter case. The search for it is
        // case-sensitive, so the engine counts as not installed and Skip is not proposed.
        reg.WriteString("Search Path", "C:\\PROGRAM FILES\\VORN\\TRevantLinks\\Lib;$(DELPHI)\\Lib");
    }
    test::ScriptedHost host;
    TEnvironmentProfile profile;
    SetupProposals proposals;
    SelectEnvironment(Environment::Delphi4, profile, proposals, host);
    EXPECT_EQ(proposals.Design, DesignChoice::Install);
}

} // namespace
} // namespace kvt
