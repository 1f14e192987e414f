/*
 * Runs the setup command in-process against a temporary prefix and checks its exit status, its
 * text or JSON output, and what it left in the files and the registry. The fixture first puts the
 * engine, a Delphi 3 compiler and the engine's package in place, because a run is refused when one
 * it needs is absent. Tests that expect no change compare a snapshot of the prefix taken before
 * the run with one taken after it. The refusal cases build their own prefixes, since they need
 * something left out.
 */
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
    // The iterator visits entries in no fixed order; the map sorts them by path, so two snapshots
    // compare equal whatever order the folders were read in.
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
    // EXPECT rather than ASSERT: ASSERT returns without a value, which a function returning a
    // string cannot do.
    EXPECT_TRUE(reg.OpenKey("Software\\Borland\\Delphi\\3.0\\Library", false));
    return reg.ReadString("SearchPath");
}

class SetupCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture.installEngine();
        // The returned record holds the compiler's root folder and its search path as installed,
        // which the tests use to build expected paths and to compare against the original setting.
        compiler = fixture.installCompiler(Environment::Delphi3);
        // The engine's package for the design environment, as its installer leaves it.
        fixture.writeWindowsFile(test::kEngineRoot + "\\Lib\\Delphi3\\VCLDB30.dpl",
                                 "the engine's package");
    }
    void setSearchPath(const std::string& path) {
        TRegistry reg;
        reg.SetRootKey(HKEY_CURRENT_USER);
        // False means the key is not created, so this works only after installCompiler() has made
        // it.
        ASSERT_TRUE(reg.OpenKey("Software\\Borland\\Delphi\\3.0\\Library", false));
        reg.WriteString("SearchPath", path);
    }
    // The prefix must be declared before the fixture: members are initialised in this order, and
    // the fixture is built from the prefix. They are destroyed in reverse, so the fixture goes
    // first.
    test::TempPrefix prefix;
    test::SetupFixture fixture{prefix};
    test::CompilerInstall compiler;
};

TEST_F(SetupCommandTest, DryRunPlansEveryStepAndChangesNothing) {
    // Taken after SetUp() and before the command, so that a difference can come only from the dry
    // run. The registry files lie in the prefix too and are compared with the rest.
    const auto before = snapshot(prefix.root());
    const Result r = run({"setup", "--env", "Delphi 3", "--install", "--generate", "C:\\Patched",
                          "--tools", "--dry-run", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(snapshot(prefix.root()), before);

    const auto json = nlohmann::json::parse(r.out);
    EXPECT_EQ(json["environment"], "Delphi 3");
    EXPECT_EQ(json["proposals"]["design"], "install");
    std::vector<std::string> actions;
    // Each planned file becomes one string, such as "write C:\Patched\BDE.dcu", so that action and
    // path are looked up together and a right path under a wrong action does not match.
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
    // The test relies on the order of the registry plan: the search path is the first entry and
    // LastEnvironment the last.
    const auto& path = json["registry"][0];
    EXPECT_EQ(path["key"], "HKEY_CURRENT_USER\\Software\\Borland\\Delphi\\3.0\\Library");
    EXPECT_EQ(path["before"], compiler.searchPath);
    // rfind with position 0 looks only at the start of the string, so this asks whether the new
    // path begins with the engine's folder.
    EXPECT_EQ(path["after"].get<std::string>().rfind(test::kEngineRoot, 0), 0u);
    // A null "before" says the value does not exist yet, which differs from one that holds an
    // empty text.
    EXPECT_TRUE(json["registry"].back()["before"].is_null()); // LastEnvironment
    for (const auto& item : json["files"]) {
        EXPECT_FALSE(item["why"].get<std::string>().empty()) << item;
    }
    for (const auto& item : json["registry"]) {
        EXPECT_FALSE(item["why"].get<std::string>().empty()) << item;
    }
    EXPECT_TRUE(json["missing"].empty());
}

// The README's example, run twice as a playbook runs it: the second run asks nothing, changes
// nothing and says so.
TEST_F(SetupCommandTest, ASecondRunOfTheSameSetupChangesNothing) {
    const std::vector<std::string> args = {"setup",     "--env",   "Delphi 3",
                                           "--install", "--tools", "--json"};
    const Result first = run(args);
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(nlohmann::json::parse(first.out)["changed"], true);
    // This snapshot already holds the first run's results and its record, so the second run may
    // not even rewrite its record with other content.
    const auto before = snapshot(prefix.root());

    const Result second = run(args);
    EXPECT_EQ(second.code, 0) << second.err;
    // A question answered no is reported on the error stream, so an empty one also shows that
    // nothing was asked, although --yes is not given.
    EXPECT_EQ(second.err, "");
    const auto json = nlohmann::json::parse(second.out);
    EXPECT_EQ(json["changed"], false);
    EXPECT_TRUE(json["files"].empty()) << json["files"];
    EXPECT_TRUE(json["registry"].empty()) << json["registry"];
    EXPECT_EQ(snapshot(prefix.root()), before);

    // The same setup without --json checks the sentence a person reads. It is the third run on
    // this prefix and must again leave the snapshot as it was.
    const Result text = run({"setup", "--env", "Delphi 3", "--install", "--tools"});
    EXPECT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("Nothing to change: Delphi 3 is set up as asked already."),
              std::string::npos)
        << text.out;
    EXPECT_EQ(snapshot(prefix.root()), before);
}

// After the search path was put back by hand, only it is planned again, with why its parts
// are there; nothing that holds its new state already is listed.
TEST_F(SetupCommandTest, ThePlanListsOnlyWhatChangesAndWhy) {
    ASSERT_EQ(run({"setup", "--env", "Delphi 3", "--install", "--tools"}).code, 0);
    // Only this value leaves the state the first run made. The files and LastEnvironment still
    // hold what the setup wants, so the plan below must not mention them.
    setSearchPath(compiler.searchPath);
    const Result plan = run({"setup", "--env", "Delphi 3", "--install", "--tools", "--dry-run"});
    ASSERT_EQ(plan.code, 0) << plan.err;
    EXPECT_EQ(plan.out.find("backup "), std::string::npos) << plan.out;
    EXPECT_EQ(plan.out.find("copy "), std::string::npos) << plan.out;
    EXPECT_EQ(plan.out.find("LastEnvironment"), std::string::npos) << plan.out;
    // A changed value is printed as its full name, the old text in quotes, an arrow and the new
    // text. The match ends at the arrow because the new path is not what this test fixes.
    EXPECT_NE(plan.out.find("set HKEY_CURRENT_USER\\Software\\Borland\\Delphi\\3.0\\Library\\"
                            "SearchPath: \"" +
                            compiler.searchPath + "\" -> "),
              std::string::npos)
        << plan.out;
    EXPECT_NE(plan.out.find(compiler.root + "\\Lib\\Delphi2 goes at the end: Delphi 3.0 still "
                                            "reads units of Delphi 2 from there"),
              std::string::npos)
        << plan.out;
}

// A run that needs what is not installed changes nothing at all, and names what is missing.
TEST(SetupCommandRefusal, ARunWithoutItsCompilerIsRefusedBeforeItWrites) {
    // The cases cover installing, removing, generating and a dry run with the compiler absent; the
    // last has the compiler but not the engine's package. The second field is a part of the
    // message that names what is missing.
    const struct {
        std::vector<std::string> args;
        const char* missing;
    } cases[] = {
        {{"setup", "--env", "Delphi 4", "--install"}, "Delphi 4.0 (HKEY_LOCAL_MACHINE\\"},
        {{"setup", "--env", "Delphi 4", "--remove", "--tools"}, "Delphi 4.0"},
        {{"setup", "--env", "Delphi 4", "--generate", "C:\\Out"}, "Delphi 4.0"},
        {{"setup", "--env", "Delphi 4", "--install", "--dry-run"}, "Delphi 4.0"},
        {{"setup", "--env", "Delphi 3", "--install"}, "the engine's package"},
    };
    for (const auto& c : cases) {
        // Each case gets a new prefix, so nothing a former case did can satisfy or disturb it.
        test::TempPrefix prefix;
        test::SetupFixture fixture{prefix};
        fixture.installEngine();
        fixture.installCompiler(Environment::Delphi3); // its package is not installed
        const auto before = snapshot(prefix.root());
        const Result r = run(c.args);
        // The failure text reads the third and fourth arguments, so a new case needs at least
        // four.
        EXPECT_EQ(r.code, kRefused) << c.args[2] << " " << c.args[3];
        EXPECT_NE(r.err.find("needs what is not installed in the prefix"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.missing), std::string::npos) << r.err;
        EXPECT_EQ(snapshot(prefix.root()), before) << c.args[3];
    }
}

// A step that fails while the run goes on makes the whole command fail, names the step, and
// the record does not call the run finished.
TEST_F(SetupCommandTest, AFailedStepFailsTheCommand) {
    const fs::path bin = fixture.host(compiler.root + "\\Bin");
    // The lock lasts until the end of the test, so the copy into Bin fails while the command runs.
    test::LockedFolder lock(bin);
    if (!lock.locked()) {
        GTEST_SKIP() << "no folder can be locked here";
    }
    const Result r = run({"setup", "--env", "Delphi 3", "--install", "--no-demo"});
    EXPECT_EQ(r.code, kFailed);
    // The failure must show in four places: the message as the step fails, the count at the end of
    // the error stream, the list in the output and the record on disk.
    EXPECT_NE(r.err.find("kvtconfig: failed: Failed to copy file "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("The setup did not finish every step: 1 step failed"), std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("\nOne step failed:\n  Failed to copy file "), std::string::npos) << r.out;
    // The file is parsed directly, so the check does not depend on the code that loads records.
    const auto record = nlohmann::json::parse(
        test::slurp(prefix.root() / "kvtconfig" / "last-setup" / "manifest.json"));
    EXPECT_EQ(record["finished"], false);
}

TEST(SetupCommandHelp, EachCommandPrintsItsHelp) {
    // Several of these commands would be incomplete without the help option, such as "alias set"
    // with no name. Help must be printed with status kDone all the same.
    const struct {
        std::vector<std::string> args;
        const char* has;
    } cases[] = {
        {{"setup", "--help"}, "setup --env NAME"},
        {{"setup", "--env", "Delphi 3", "--help"}, "setup --undo"},
        {{"alias", "set", "--help"},
         "alias set NAME [--user|--global] [--dry-run] [--json] SETTING=VALUE"},
        {{"alias", "list", "-h"}, "alias list [--user|--global|--all]"},
        {{"alias", "--help"}, "alias import FILE"},
        {{"--help"}, "4  not found"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.code, kDone) << c.args[0] << " " << r.err;
        EXPECT_NE(r.out.find(c.has), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Exit status:"), std::string::npos) << r.out;
    }
    // The environments it names are those of the profiles.
    const Result setup = run({"setup", "--help"});
    // The loop goes over kAllEnvironments, so an environment added there fails this test until the
    // help names it. The quotes around the caption keep a shorter name from matching inside a
    // longer one.
    for (Environment env : kAllEnvironments) {
        EXPECT_NE(setup.out.find('"' + std::string(EnvironmentRadioCaption(env)) + '"'),
                  std::string::npos)
            << setup.out;
    }
}

TEST_F(SetupCommandTest, RunWritesWhatItPlannedWithTheWizardsLog) {
    // The package the design step copies is one the generation makes.
    const Result r = run({"setup", "--env", "Delphi 3", "--install", "--no-demo", "--generate",
                          test::kEngineRoot + "\\Lib\\Delphi3"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The semicolon belongs to the check: the engine's folder must be a complete first entry of
    // the path, with others after it, and not just the beginning of a longer folder name.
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
    // The result is the original path with the Lib\Delphi2 folder as its last entry, so --remove
    // is not an exact restore. That is what --undo does.
    EXPECT_EQ(searchPath(), compiler.searchPath + ";" + compiler.root + "\\Lib\\Delphi2");
}

TEST_F(SetupCommandTest, QuestionsAnswerNoUnlessYesIsGiven) {
    const std::string explorer = compiler.root + "\\Bin\\DBX30.DPL";
    // A backup is there before the run, so saving the explorer library again would overwrite it.
    // That is what the setup asks about.
    fixture.writeWindowsFile(explorer + ".old", "the true original");
    const Result r = run({"setup", "--env", "Delphi 3", "--install", "--tools"});
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("Answered no: --yes answers yes."), std::string::npos) << r.err;
    EXPECT_EQ(fixture.readWindowsFile(explorer + ".old"), "the true original");

    // The same command on the same prefix, now with --yes, must go through and replace the old
    // backup, which shows that the answer alone made the difference.
    const Result yes = run({"setup", "--env", "Delphi 3", "--install", "--tools", "--yes"});
    EXPECT_EQ(yes.code, 0) << yes.err;
    EXPECT_NE(fixture.readWindowsFile(explorer + ".old"), "the true original");
}

TEST_F(SetupCommandTest, UsageErrorsSayWhatToDo) {
    // Each case breaks one rule: an unknown environment, a name in the wrong case, two steps that
    // exclude each other, --tools without a direction, and no environment. The message must hold
    // the text beside it, so the user sees the valid choices.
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

// A setting of the compiler holds letters beyond ASCII (code page 1252 in the registry): the
// plan names it in UTF-8, as text and as JSON.
TEST_F(SetupCommandTest, TextsOfTheRegistryReachTheOutputInUtf8) {
    // The literal is split because a hex escape takes in the hex digits that follow it: the "c" of
    // the next word would become part of \xFC. That byte is u with two dots, which UTF-8 writes as
    // C3 BC.
    setSearchPath("C:\\B\xFC"
                  "cher\\lib");
    const std::vector<std::string> args = {"setup",     "--env",   "Delphi 3",
                                           "--install", "--tools", "--dry-run"};
    const Result text = run(args);
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("\"C:\\B\xC3\xBC"
                            "cher\\lib\" -> "),
              std::string::npos)
        << text.out;

    std::vector<std::string> withJson = args;
    withJson.push_back("--json");
    const Result json = run(withJson);
    ASSERT_EQ(json.code, 0) << json.err;
    bool found = false;
    const auto document = nlohmann::json::parse(json.out);
    // The entry is searched for rather than taken by index, and found stays true once one matches.
    // The parser gives back UTF-8 bytes, so the expected text is the same as in the plain output.
    for (const auto& value : document["registry"]) {
        found = found || value["before"] == "C:\\B\xC3\xBC"
                                            "cher\\lib";
    }
    EXPECT_TRUE(found) << json.out;
}

} // namespace
} // namespace kvt::cli
