#include "cli/commands.h"
#include "platform/codepage.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_files.h"
#include "setup/setup_manifest.h"
#include "tests/cli/run_command.h"
#include "tests/support/setup_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <sstream>

namespace kvt::cli {
namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, std::string>;

// Every folder and file below `root` with its permissions and bytes; `withRecord` takes the
// registry files and the setup record in too.
Tree files(const fs::path& root, bool withRecord) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path relative = fs::relative(it->path(), root);
        const std::string first = relative.begin()->string();
        if (!withRecord && (first == "kvtconfig" || relative.extension() == ".reg")) {
            if (it->is_directory()) {
                it.disable_recursion_pending();
            }
            continue;
        }
        const auto mode = static_cast<unsigned>(it->symlink_status().permissions());
        if (it->is_directory()) {
            tree[relative.string()] = "folder " + std::to_string(mode);
        } else if (it->is_regular_file()) {
            tree[relative.string()] = std::to_string(mode) + " " + test::slurp(it->path());
        }
    }
    return tree;
}

void walk(const Hive& hive, Hive::Key* key, const std::string& path, Tree& tree) {
    tree[path] = "key";
    for (const regtext::Value& v : hive.values(key)) {
        tree[path + " | " + utf16ToCp1252(v.name)] =
            std::to_string(v.type) + " " + std::string(v.data.begin(), v.data.end());
    }
    for (const auto& name : hive.subkeyNames(key)) {
        walk(hive, hive.child(key, name), path + "\\" + utf16ToCp1252(name), tree);
    }
}

// Every key and value of both registry files.
Tree registry() {
    Tree tree;
    for (RegistryRoot root : {RegistryRoot::LocalMachine, RegistryRoot::CurrentUser}) {
        const auto hive = RegistryFiles::current().file(root).hive();
        walk(*hive, hive->root(), root == RegistryRoot::LocalMachine ? "HKLM" : "HKCU", tree);
    }
    return tree;
}

// The differences, for a readable failure.
std::string diff(const Tree& a, const Tree& b) {
    std::string out;
    for (const auto& [name, value] : a) {
        const auto it = b.find(name);
        if (it == b.end()) {
            out += "gone: " + name + "\n";
        } else if (it->second != value) {
            out += "changed: " + name + "\n";
        }
    }
    for (const auto& [name, value] : b) {
        if (!a.count(name)) {
            out += "new: " + name + "\n";
        }
    }
    return out;
}

void setValue(const std::string& key, const std::string& name, const std::string& value) {
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(key, false)) << key;
    reg.WriteString(name, value);
}

class SetupUndo : public ::testing::TestWithParam<Environment> {
  protected:
    void SetUp() override {
        fixture.installEngine();
        compiler = fixture.installCompiler(GetParam());
    }
    std::string caption() const { return EnvironmentRadioCaption(GetParam()); }
    // Every step, as the wizard proposes them for the environment.
    Result setup(const char* design) {
        const Result plan = run({"setup", "--env", caption(), "--dry-run", "--json"});
        EXPECT_EQ(plan.code, 0) << plan.err;
        const auto proposals = nlohmann::json::parse(plan.out)["proposals"];
        return run({"setup", "--env", caption(), design, "--generate",
                    proposals["patched_folder"].get<std::string>(), "--tools", "--yes"});
    }
    void expectUndoRestores(const Tree& filesBefore, const Tree& registryBefore) {
        ASSERT_TRUE(files(prefix.root(), false) != filesBefore) << "the run changed no file";
        ASSERT_TRUE(registry() != registryBefore) << "the run changed no value";
        const Result undo = run({"setup", "--undo"});
        ASSERT_EQ(undo.code, 0) << undo.err << undo.out;
        EXPECT_NE(undo.out.find("Undone."), std::string::npos) << undo.out;
        const Tree filesAfter = files(prefix.root(), false);
        EXPECT_TRUE(filesAfter == filesBefore) << diff(filesBefore, filesAfter) << undo.out;
        const Tree registryAfter = registry();
        EXPECT_TRUE(registryAfter == registryBefore) << diff(registryBefore, registryAfter);
    }

    test::TempPrefix prefix;
    test::SetupFixture fixture{prefix};
    test::CompilerInstall compiler;
};

TEST_P(SetupUndo, AnInstallRunIsUndoneExactly) {
    const Tree filesBefore = files(prefix.root(), false);
    const Tree registryBefore = registry();
    const Result install = setup("--install");
    ASSERT_EQ(install.code, 0) << install.err << install.out;
    expectUndoRestores(filesBefore, registryBefore);
}

TEST_P(SetupUndo, ARemoveRunIsUndoneExactly) {
    ASSERT_EQ(setup("--install").code, 0);
    const Tree filesBefore = files(prefix.root(), false);
    const Tree registryBefore = registry();
    const Result remove = setup("--remove");
    ASSERT_EQ(remove.code, 0) << remove.err << remove.out;
    expectUndoRestores(filesBefore, registryBefore);
    // Only the last run is recorded: the install stays.
    const Result again = run({"setup", "--undo"});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.out.find("Nothing to undo: the setup run of "), std::string::npos) << again.out;
    EXPECT_TRUE(files(prefix.root(), false) == filesBefore);
}

INSTANTIATE_TEST_SUITE_P(AllSeven, SetupUndo, ::testing::ValuesIn(kAllEnvironments),
                         [](const auto& info) {
                             std::string name = EnvironmentRadioName(info.param);
                             return name;
                         });

// Delphi 3 with everything installed by one run.
void installDelphi3(test::SetupFixture& fixture, test::CompilerInstall& compiler) {
    fixture.installEngine();
    compiler = fixture.installCompiler(Environment::Delphi3);
    const Result r = run({"setup", "--env", "Delphi 3", "--install", "--generate",
                          test::kEngineRoot + "\\Lib\\Delphi3", "--tools", "--yes"});
    ASSERT_EQ(r.code, 0) << r.err;
}

class SetupUndoDelphi3 : public ::testing::Test {
  protected:
    void SetUp() override { installDelphi3(fixture, compiler); }
    test::TempPrefix prefix;
    test::SetupFixture fixture{prefix};
    test::CompilerInstall compiler;
};

TEST(SetupUndoRefused, WhatWasChangedSinceIsNamedAndNothingChanges) {
    const std::string libraryKey = "Software\\Borland\\Delphi\\3.0\\Library";
    const struct {
        const char* what;
        std::function<void(const test::SetupFixture&, const std::string& bin)> change;
        std::string named; // in the message, after "kvtconfig: " and the path below Bin
    } cases[] = {
        {"a file the run wrote, rewritten",
         [](const auto& f, const auto& bin) { f.writeWindowsFile(bin + "\\VCLDB30.dpl", "mine"); },
         "\\VCLDB30.dpl: changed since the setup run"},
        {"a file the run wrote, made read-only",
         [](const auto& f, const auto& bin) {
             fs::permissions(f.host(bin + "\\VCLDB30.dpl"),
                             fs::perms::owner_write | fs::perms::group_write |
                                 fs::perms::others_write,
                             fs::perm_options::remove);
         },
         "\\VCLDB30.dpl: changed since the setup run"},
        {"a file the run wrote, deleted",
         [](const auto& f, const auto& bin) { fs::remove(f.host(bin + "\\DBX30.DPL")); },
         "\\DBX30.DPL: removed since the setup run"},
        {"a value the run set",
         [&](const auto&, const auto&) { setValue(libraryKey, "SearchPath", "C:\\Mine"); },
         "HKEY_CURRENT_USER\\" + libraryKey + "\\SearchPath: now \"C:\\Mine\""},
        {"a value the run set, deleted",
         [&](const auto&, const auto&) {
             TRegistry reg;
             ASSERT_TRUE(reg.OpenKey(libraryKey, false));
             ASSERT_TRUE(reg.DeleteValue("SearchPath"));
         },
         "HKEY_CURRENT_USER\\" + libraryKey + "\\SearchPath: now (none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempPrefix prefix;
        test::SetupFixture fixture{prefix};
        test::CompilerInstall compiler;
        installDelphi3(fixture, compiler);
        c.change(fixture, compiler.root + "\\Bin");
        const Tree filesBefore = files(prefix.root(), true);
        const Tree registryBefore = registry();
        const Result undo = run({"setup", "--undo"});
        EXPECT_EQ(undo.code, 3) << undo.out;
        const std::string named =
            c.named.rfind("HKEY", 0) == 0 ? c.named : compiler.root + "\\Bin" + c.named;
        EXPECT_NE(undo.err.find("kvtconfig: " + named), std::string::npos) << undo.err;
        EXPECT_NE(undo.err.find("Nothing was changed"), std::string::npos) << undo.err;
        EXPECT_TRUE(files(prefix.root(), true) == filesBefore);
        EXPECT_TRUE(registry() == registryBefore);
    }
}

TEST_F(SetupUndoDelphi3, ADryRunChangesNothing) {
    const Tree before = files(prefix.root(), true);
    const Result text = run({"setup", "--undo", "--dry-run"});
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("Would undo the setup run of "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("remove " + compiler.root + "\\Bin\\VCLDB30.dpl\n"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("delete HKEY_CURRENT_USER\\Software\\Vorn\\TrevantLinks\\"
                            "LastEnvironment: \"Delphi 3\" -> (none)\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("Dry run: nothing was changed."), std::string::npos);

    const Result json = run({"setup", "--undo", "--dry-run", "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["dry_run"], true);
    EXPECT_EQ(j["done"], false);
    EXPECT_EQ(j["run"]["environment"], "Delphi 3");
    EXPECT_EQ(j["run"]["design"], "install");
    bool restoresExplorer = false, setsPath = false;
    for (const auto& step : j["steps"]) {
        restoresExplorer =
            restoresExplorer || (step["kind"] == "file" && step["action"] == "restore" &&
                                 step["name"] == compiler.root + "\\Bin\\DBX30.DPL");
        if (step["kind"] == "value" && step["action"] == "set") {
            setsPath = step["to"]["text"] == compiler.searchPath && step["to"]["type"] == 1;
        }
    }
    EXPECT_TRUE(restoresExplorer) << json.out;
    EXPECT_TRUE(setsPath) << json.out;
    EXPECT_TRUE(files(prefix.root(), true) == before);
}

TEST_F(SetupUndoDelphi3, TheRecordNamesEveryChange) {
    const auto record = LoadSetupRecord();
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->Undone);
    EXPECT_EQ(record->Environment, "Delphi 3");
    EXPECT_TRUE(record->Finished);
    const std::string explorer = compiler.root + "\\Bin\\DBX30.DPL";
    const FileChange* saved = nullptr;
    const FileChange* patched = nullptr;
    for (const FileChange& f : record->Files) {
        saved = f.Path == explorer + ".old" ? &f : saved;
        patched = f.Path == explorer ? &f : patched;
    }
    ASSERT_TRUE(saved && patched);
    // The backup holds the former library; the library was overwritten, its bytes kept.
    EXPECT_FALSE(saved->Before.Exists);
    EXPECT_EQ(saved->ContentFrom, explorer);
    EXPECT_EQ(saved->After.Sha256, patched->Before.Sha256);
    EXPECT_EQ(test::slurp(SetupRecordFolder() / patched->Before.Saved),
              test::compilerFileContent("DBX"));
    bool lastEnvironment = false;
    for (const ValueChange& v : record->Values) {
        if (v.Name == "LastEnvironment") {
            lastEnvironment = !v.Before.Exists && ValueText(v.After) == "Delphi 3";
        }
    }
    EXPECT_TRUE(lastEnvironment);
    // The keys the run made, deepest first, so that each is empty when its turn comes.
    std::vector<std::string> keys;
    for (const RecordedKey& k : record->KeysCreated) {
        keys.push_back(k.Key);
    }
    const std::vector<std::string> made{"Software\\Borland\\Delphi\\3.0\\Session",
                                        "Software\\Vorn\\TrevantLinks", "Software\\Vorn"};
    EXPECT_EQ(keys, made);
}

TEST(SetupUndoNothing, SaysThereIsNothingToUndo) {
    test::TempPrefix prefix;
    const Result none = run({"setup", "--undo"});
    EXPECT_EQ(none.code, 0) << none.err;
    EXPECT_EQ(none.out,
              "Nothing to undo: no setup run is recorded in " + prefix.root().string() + ".\n");
    const Result json = run({"setup", "--undo", "--json"});
    EXPECT_EQ(json.code, 0);
    EXPECT_EQ(nlohmann::json::parse(json.out)["nothing_to_undo"], true);

    // A run that changes nothing records nothing.
    test::SetupFixture fixture{prefix};
    fixture.installEngine();
    fixture.installCompiler(Environment::Delphi4);
    ASSERT_EQ(run({"setup", "--env", "Delphi 4"}).code, 0);
    ASSERT_EQ(run({"setup", "--undo"}).code, 0); // LastEnvironment was new
    ASSERT_EQ(run({"setup", "--env", "Delphi 4"}).code, 0);
    ASSERT_EQ(run({"setup", "--env", "Delphi 4"}).code, 0);
    const Result second = run({"setup", "--undo"});
    EXPECT_EQ(second.code, 0);
    EXPECT_NE(second.out.find("Undone."), std::string::npos) << second.out;
}

TEST(SetupUndoUsage, TakesNothingAboutARun) {
    test::TempPrefix prefix;
    for (const char* option : {"--env", "--install", "--remove", "--tools", "--yes"}) {
        std::vector<std::string> args{"setup", "--undo", option};
        if (std::string(option) == "--env") {
            args.push_back("Delphi 3");
        }
        const Result r = run(args);
        EXPECT_EQ(r.code, 2) << option;
        EXPECT_NE(r.err.find("excludes"), std::string::npos) << r.err;
    }
}

} // namespace
} // namespace kvt::cli
