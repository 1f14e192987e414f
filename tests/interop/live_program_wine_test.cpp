// The user's day: a Wine program stays open in the prefix while kvtconfig edits aliases and
// runs the compiler setup. Every change goes through Wine, the program's Wine sees it at once,
// and the registry files hold it after the program ends. Needs Debian's wine package; skipped
// without it unless KVT_REQUIRE_WINE is set.
#include "platform/registry/registry.h"
#include "tests/interop/wine_shell.h"
#include "tests/support/setup_fixture.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace kvt {
namespace {

namespace fs = std::filesystem;
using test::queryKey;
using test::runInPrefix;
using test::RunningWineProgram;
using test::shellQuote;

const std::string kAliases = "Software\\Vorn\\TrevantLinks\\Configuration\\Aliases";
const std::string kLibrary = "HKCU\\Software\\Borland\\Delphi\\3.0\\Library";

struct Outcome {
    int status = -1;
    std::string out;
};

Outcome kvtconfig(const fs::path& prefix, const std::string& args) {
    Outcome o;
    // Its messages too, so that a failure says why.
    o.out = runInPrefix(prefix,
                        "{ '" KVT_BINARY "' --prefix " + shellQuote(prefix.string()) + " " + args +
                            " 2>&1; }",
                        &o.status);
    return o;
}

class LiveProgramWine : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::haveWine()) {
            if (std::getenv("KVT_REQUIRE_WINE")) {
                FAIL() << "wine is not installed";
            }
            GTEST_SKIP() << "wine is not installed";
        }
        fixture.installEngine();
        compiler = fixture.installCompiler(Environment::Delphi3);
    }
    void TearDown() override {
        runInPrefix(prefix.root(), "wineserver -k");
        test::waitForServer(prefix.root());
    }

    test::TempPrefix prefix;
    test::SetupFixture fixture{prefix};
    test::CompilerInstall compiler;
};

TEST_F(LiveProgramWine, AliasesAndTheWholeSetupWorkWhileAWineProgramRuns) {
    const fs::path root = prefix.root();
    RunningWineProgram program(root);
    ASSERT_TRUE(program.started()) << "wine cmd /c pause did not start";
    EXPECT_EQ(TRegistry::Access(HKEY_CURRENT_USER).access, RegistryAccess::Live);

    // Aliases: new, changed, renamed, deleted; the program's Wine sees each at once.
    const std::string aliases = "HKCU\\" + kAliases;
    Outcome r = kvtconfig(root, "alias set Sales --user 'Path=C:\\Data\\Sales' 'Read Only=True'");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(queryKey(root, aliases + "\\Sales").at("Path").second, "C:\\Data\\Sales");
    r = kvtconfig(root, "alias rename Sales Orders --user --json");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"route\": \"live through "), std::string::npos) << r.out;
    EXPECT_TRUE(queryKey(root, aliases + "\\Sales").empty());
    EXPECT_EQ(queryKey(root, aliases + "\\Orders").at("Read Only").second, "True");
    runInPrefix(root, "wine reg add " + shellQuote(aliases + "\\FromWine") +
                          " /v Path /d 'C:\\w.mdb' /f");
    r = kvtconfig(root, "alias list --user --names");
    EXPECT_NE(r.out.find("FromWine"), std::string::npos) << "a value Wine holds in memory";
    r = kvtconfig(root, "alias delete FromWine --user");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(queryKey(root, aliases + "\\FromWine").empty());

    // The setup installs, is undone, installs again and removes; the search path moves in
    // Wine at once, each time.
    const std::string lib = test::kEngineRoot + "\\Lib\\Delphi3";
    const std::string install =
        "setup --env 'Delphi 3' --install --no-demo --generate " + shellQuote(lib);
    r = kvtconfig(root, install);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(queryKey(root, kLibrary).at("SearchPath").second.rfind(lib + ";", 0), 0u);
    r = kvtconfig(root, "setup --undo");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(queryKey(root, kLibrary).at("SearchPath").second, compiler.searchPath);
    EXPECT_FALSE(fixture.exists(compiler.root + "\\Bin\\VCLDB30.dpl"));
    r = kvtconfig(root, install);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\n\nDone.\n"), std::string::npos) << r.out;
    EXPECT_EQ(queryKey(root, kLibrary).at("SearchPath").second.rfind(lib + ";", 0), 0u);
    EXPECT_TRUE(fixture.exists(compiler.root + "\\Bin\\VCLDB30.dpl"));

    r = kvtconfig(root, "setup --env 'Delphi 3' --remove");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string restored = compiler.searchPath + ";" + compiler.root + "\\Lib\\Delphi2";
    EXPECT_EQ(queryKey(root, kLibrary).at("SearchPath").second, restored);

    // When the program ends, Wine writes its files; the direct way reads the same.
    program.release();
    EXPECT_EQ(TRegistry::Access(HKEY_CURRENT_USER).access, RegistryAccess::Direct);
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey("Software\\Borland\\Delphi\\3.0\\Library", false));
    EXPECT_EQ(reg.ReadString("SearchPath"), restored);
    ASSERT_TRUE(reg.OpenKey("\\" + kAliases + "\\Orders", false));
    EXPECT_EQ(reg.ReadString("Path"), "C:\\Data\\Sales");
    EXPECT_FALSE(reg.KeyExists("\\" + kAliases + "\\FromWine"));
}

} // namespace
} // namespace kvt
