#include "cli/commands.h"
#include "platform/registry/registry.h"
#include "tests/cli/run_command.h"
#include "tests/support/setup_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <sstream>

namespace kvt::cli {
namespace {

namespace fs = std::filesystem;

// Every file below the prefix with its content: equal maps mean nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return files;
}

std::string searchPath() {
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    EXPECT_TRUE(reg.OpenKey("Software\\Borland\\Delphi\\3.0\\Library", false));
    return reg.ReadString("SearchPath");
}

class SetupCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture.installEngine();
        compiler = fixture.installCompiler(Environment::Delphi3);
    }
    test::TempPrefix prefix;
    test::SetupFixture fixture{prefix};
    test::CompilerInstall compiler;
};

TEST_F(SetupCommandTest, DryRunPlansEveryStepAndChangesNothing) {
    const auto before = snapshot(prefix.root());
    const Result r = run({"setup", "--env", "Delphi 3", "--install", "--generate", "C:\\Patched",
                          "--tools", "--dry-run", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(snapshot(prefix.root()), before);

    const auto json = nlohmann::json::parse(r.out);
    EXPECT_EQ(json["environment"], "Delphi 3");
    EXPECT_EQ(json["proposals"]["design"], "install");
    std::vector<std::string> actions;
    for (const auto& f : json["files"]) {
        actions.push_back(f["action"].get<std::string>() + " " + f["path"].get<std::string>());
    }
    EXPECT_NE(std::find(actions.begin(), actions.end(), "write C:\\Patched\\BDE.dcu"),
              actions.end());
    EXPECT_NE(
        std::find(actions.begin(), actions.end(), "copy " + compiler.root + "\\Bin\\VCLDB30.dpl"),
        actions.end());
    EXPECT_NE(std::find(actions.begin(), actions.end(),
                        "backup " + compiler.root + "\\Bin\\DBX30.DPL.old"),
              actions.end());
    const auto& path = json["registry"][0];
    EXPECT_EQ(path["key"], "HKEY_CURRENT_USER\\Software\\Borland\\Delphi\\3.0\\Library");
    EXPECT_EQ(path["before"], compiler.searchPath);
    EXPECT_EQ(path["after"].get<std::string>().rfind(test::kEngineRoot, 0), 0u);
    EXPECT_TRUE(json["registry"].back()["before"].is_null()); // LastEnvironment
}

TEST_F(SetupCommandTest, RunWritesWhatItPlannedWithTheWizardsLog) {
    // The package the design step copies is one the generation makes.
    const Result r = run({"setup", "--env", "Delphi 3", "--install", "--no-demo", "--generate",
                          test::kEngineRoot + "\\Lib\\Delphi3"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(searchPath().rfind(test::kEngineRoot + "\\Lib\\Delphi3;", 0), 0u);
    EXPECT_TRUE(fixture.exists(compiler.root + "\\Bin\\VCLDB30.dpl")) << r.out;
    EXPECT_NE(r.out.find("\nUpdating unit search path and component library...\n"
                         "Copying files to design environment...\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n\nDone.\n"), std::string::npos);

    // Removing puts the search path back as it was.
    const Result undo = run({"setup", "--env", "Delphi 3", "--remove"});
    ASSERT_EQ(undo.code, 0) << undo.err;
    EXPECT_EQ(searchPath(), compiler.searchPath + ";" + compiler.root + "\\Lib\\Delphi2");
}

TEST_F(SetupCommandTest, QuestionsAnswerNoUnlessYesIsGiven) {
    const std::string explorer = compiler.root + "\\Bin\\DBX30.DPL";
    fixture.writeWindowsFile(explorer + ".old", "the true original");
    const Result r = run({"setup", "--env", "Delphi 3", "--install", "--tools"});
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("Answered no: --yes answers yes."), std::string::npos) << r.err;
    EXPECT_EQ(fixture.readWindowsFile(explorer + ".old"), "the true original");

    const Result yes = run({"setup", "--env", "Delphi 3", "--install", "--tools", "--yes"});
    EXPECT_EQ(yes.code, 0) << yes.err;
    EXPECT_NE(fixture.readWindowsFile(explorer + ".old"), "the true original");
}

TEST_F(SetupCommandTest, UsageErrorsSayWhatToDo) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"setup", "--env", "Delphi 6"}, "\"C++Builder 4\""},
        {{"setup", "--env", "delphi 3"}, "\"Delphi 2\", \"Delphi 3\""},
        {{"setup", "--env", "Delphi 3", "--install", "--remove"}, "excludes"},
        {{"setup", "--env", "Delphi 3", "--tools"}, "--install or --remove"},
        {{"setup", "--install"}, "--env"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.code, 2) << c.args.back();
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

} // namespace
} // namespace kvt::cli
