/*
 * Checks that a setup run can be taken back exactly, and that an undo which cannot be done exactly
 * is refused before it changes anything. Most tests run a setup, change or spoil something, run
 * the undo or status command, and compare maps of the prefix's files and registry taken before and
 * after. The commands, registry() and the record helpers take no prefix and work on the current
 * one, so a temporary prefix must exist before they are called. Later tests follow several
 * recorded runs, where the newest is undone first.
 */
#include "cli/commands.h"
#include "platform/codepage.h"
#include "platform/prefix.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_files.h"
#include "platform/sha256.h"
#include "setup/setup_manifest_undo.h"
#include "tests/cli/run_command.h"
#include "tests/support/setup_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kvt::cli {
namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, std::string>;

// Every folder and file below `root` with its permissions and bytes; `withRecord` takes the
// registry files and the setup record in too.
Tree files(const fs::path& root, bool withRecord) {
    Tree tree;
    // The loop holds the iterator itself because disable_recursion_pending() is a call on the
    // iterator, which a range-based for would hide.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path relative = fs::relative(it->path(), root);
        // The first part of the relative path tells the record folder apart:
        // "kvtconfig/last-setup/manifest.json" gives "kvtconfig". A .reg file is left out by its
        // extension at whatever depth it lies.
        const std::string first = relative.begin()->string();
        if (!withRecord && (first == "kvtconfig" || relative.extension() == ".reg")) {
            if (it->is_directory()) {
                it.disable_recursion_pending();
            }
            continue;
        }
        // symlink_status() gives the permissions of a link itself, while is_directory() and
        // is_regular_file() below follow it. A link to a file is thus recorded with the content of
        // its target.
        const auto mode = static_cast<unsigned>(it->symlink_status().permissions());
        if (it->is_directory()) {
            // The mode is written as a decimal number: a folder with octal 0755 gives "folder
            // 493", and a file with 0644 starts with "420 ". A changed permission therefore makes
            // two trees differ even when the bytes are equal.
            tree[relative.string()] = "folder " + std::to_string(mode);
        } else if (it->is_regular_file()) {
            tree[relative.string()] = std::to_string(mode) + " " + test::slurp(it->path());
        }
    }
    return tree;
}

// Adds one entry for the key, one for each of its values, and then calls itself for the subkeys.
// Keys have entries of their own so that an empty key left behind by an undo shows as a
// difference.
void walk(const Hive& hive, Hive::Key* key, const std::string& path, Tree& tree) {
    tree[path] = "key";
    for (const regtext::Value& v : hive.values(key)) {
        // The type goes in front of the data, so a value rewritten with the same bytes under
        // another type counts as changed. The bar keeps a value's name apart from a subkey of the
        // same name.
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
        // The local keeps what hive() returned for as long as walk() uses the key pointers taken
        // from it.
        const auto hive = RegistryFiles::current().file(root).hive();
        walk(*hive, hive->root(), root == RegistryRoot::LocalMachine ? "HKLM" : "HKCU", tree);
    }
    return tree;
}

// The differences, for a readable failure.
std::string diff(const Tree& a, const Tree& b) {
    // The first pass finds entries that are gone or changed, the second those that only b has;
    // equal trees give an empty string. Only names are listed, since a value here can be the whole
    // content of a binary file.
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
    // The key is not created when absent: the tests change a setting that the compiler or the run
    // has already put there.
    ASSERT_TRUE(reg.OpenKey(key, false)) << key;
    reg.WriteString(name, value);
}

// The tests of this class run once for each environment. SetUp() installs the engine and that
// environment's compiler only, so the tests start with no setup run recorded.
class SetupUndo : public ::testing::TestWithParam<Environment> {
  protected:
    void SetUp() override {
        fixture.installEngine();
        compiler = fixture.installCompiler(GetParam());
    }
    std::string caption() const { return EnvironmentRadioCaption(GetParam()); }
    // Every step, as the wizard proposes them for the environment.
    Result setup(const char* design) {
        // The dry run is there to learn which folder the program proposes for the patched files,
        // as this depends on the environment. The real run then passes that folder to --generate,
        // so the test needs no table of paths.
        const Result plan = run({"setup", "--env", caption(), "--dry-run", "--json"});
        EXPECT_EQ(plan.code, 0) << plan.err;
        const auto proposals = nlohmann::json::parse(plan.out)["proposals"];
        // design is "--install" or "--remove" and applies to the tools step as well. --yes is
        // needed because questions are otherwise answered no, which ends the run with status 3.
        return run({"setup", "--env", caption(), design, "--generate",
                    proposals["patched_folder"].get<std::string>(), "--tools", "--yes"});
    }
    void expectUndoRestores(const Tree& filesBefore, const Tree& registryBefore) {
        // Without these two checks an undo that does nothing would pass after a run that did
        // nothing. They compare with != inside ASSERT_TRUE because ASSERT_NE would print both
        // trees, file contents included.
        ASSERT_TRUE(files(prefix.root(), false) != filesBefore) << "the run changed no file";
        ASSERT_TRUE(registry() != registryBefore) << "the run changed no value";
        const Result undo = run({"setup", "--undo"});
        ASSERT_EQ(undo.code, 0) << undo.err << undo.out;
        EXPECT_NE(undo.out.find("Undone."), std::string::npos) << undo.out;
        // The record folder and the .reg files are left out of the file tree, as the undo changes
        // records and may write the registry text differently. The registry is compared by its
        // keys and values instead.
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
    // Both trees are taken after the compiler is installed and before the run, which is the state
    // the undo has to bring back.
    const Tree filesBefore = files(prefix.root(), false);
    const Tree registryBefore = registry();
    const Result install = setup("--install");
    ASSERT_EQ(install.code, 0) << install.err << install.out;
    expectUndoRestores(filesBefore, registryBefore);
}

TEST_P(SetupUndo, ARemoveRunAndTheInstallBeforeItAreUndoneInTurn) {
    const Tree filesFirst = files(prefix.root(), false);
    const Tree registryFirst = registry();
    ASSERT_EQ(setup("--install").code, 0);
    // The state between the two runs is kept too, because the undos go backwards: the first must
    // give the installed state and the second the state before either run.
    const Tree filesBefore = files(prefix.root(), false);
    const Tree registryBefore = registry();
    const Result remove = setup("--remove");
    ASSERT_EQ(remove.code, 0) << remove.err << remove.out;
    expectUndoRestores(filesBefore, registryBefore);
    // The undone run left the records: the next undo steps back over the install too.
    expectUndoRestores(filesFirst, registryFirst);
    // With both runs taken back there is no record left. Asking once more is not an error: the
    // status is 0 and the message says why nothing happened.
    const Result none = run({"setup", "--undo"});
    EXPECT_EQ(none.code, 0) << none.err;
    EXPECT_NE(none.out.find("Nothing to undo: no setup run is recorded"), std::string::npos)
        << none.out;
}

INSTANTIATE_TEST_SUITE_P(AllSeven, SetupUndo, ::testing::ValuesIn(kAllEnvironments),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in this
                             // suffix, so a caption such as "Delphi 3", with its space, cannot be
                             // used.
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

// Each case makes one change after a complete run. The undo must see that the prefix no longer
// holds what the run left, name that item and leave the rest alone too, since putting back only a
// part would mix two states.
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
             // Only the write permission is taken away and the bytes stay the same, so this case
             // fails if the undo compares content alone.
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
             // No root is set here: a new TRegistry starts at HKEY_CURRENT_USER, which is the root
             // the expected message names.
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
        // True takes in the record and the registry files: a refused undo may not touch those
        // either, or the next attempt would start from another state.
        const Tree filesBefore = files(prefix.root(), true);
        const Tree registryBefore = registry();
        const Result undo = run({"setup", "--undo"});
        EXPECT_EQ(undo.code, 3) << undo.out;
        // Registry cases give the full name, file cases only what follows the compiler's Bin
        // folder, because that folder is known only once the compiler is installed. "\DBX30.DPL:
        // removed..." becomes the compiler's root, "\Bin" and that text.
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
    // The run created this file, so undoing it means removing it; a file it overwrote is restored
    // instead. The newline in the expected text makes sure nothing follows the path.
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
        // The flag is carried along with ||, so one matching step anywhere in the list is enough.
        restoresExplorer =
            restoresExplorer || (step["kind"] == "file" && step["action"] == "restore" &&
                                 step["name"] == compiler.root + "\\Bin\\DBX30.DPL");
        if (step["kind"] == "value" && step["action"] == "set") {
            // This is assigned and not combined with the earlier result, so the last "set" step
            // decides. It must put back the compiler's original search path, with type 1, a plain
            // registry string.
            setsPath = step["to"]["text"] == compiler.searchPath && step["to"]["type"] == 1;
        }
    }
    EXPECT_TRUE(restoresExplorer) << json.out;
    EXPECT_TRUE(setsPath) << json.out;
    EXPECT_TRUE(files(prefix.root(), true) == before);
}

TEST_F(SetupUndoDelphi3, TheRecordNamesEveryChange) {
    // This test reads the record through the program's own loader and checks its fields, where the
    // others look at what the commands print.
    const auto record = LoadSetupRecord();
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->Undone);
    EXPECT_EQ(record->Environment, "Delphi 3");
    EXPECT_TRUE(record->Finished);
    const std::string explorer = compiler.root + "\\Bin\\DBX30.DPL";
    // These point into record->Files, so they hold only while the record lives and its list is not
    // changed.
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
    // The backup was made from the library before it was patched, so the hash of the one after the
    // run must equal the hash of the other before it.
    EXPECT_EQ(saved->After.Sha256, patched->Before.Sha256);
    // Saved is relative to the record's folder. The bytes kept there are compared with what the
    // fixture installed, since the undo has to restore from them.
    EXPECT_EQ(test::slurp(SetupRecordFolder() / patched->Before.Saved),
              test::compilerFileContent("DBX"));
    bool lastEnvironment = false;
    for (const ValueChange& v : record->Values) {
        if (v.Name == "LastEnvironment") {
            // The value must be recorded as absent before the run, because that is what tells the
            // undo to delete it and not to write an empty text.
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
    // Comparing the whole list also fixes its order. "Software\Vorn\TrevantLinks" has to come
    // before "Software\Vorn", which is not empty until the key below it is gone.
    EXPECT_EQ(keys, made);
}

std::string sha256Of(const fs::path& file) {
    const std::string bytes = test::slurp(file);
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.hexDigest();
}

fs::path manifestPath() {
    // Asked for at each call and not kept, because the loops below make a new prefix for each case
    // and the record's folder moves with it.
    return SetupRecordFolder() / "manifest.json";
}

nlohmann::json readManifest() {
    return nlohmann::json::parse(test::slurp(manifestPath()));
}

void writeManifest(const nlohmann::json& j) {
    test::spit(manifestPath(), j.dump(2));
}

// The first recorded file entry whose before state kept bytes (one the run overwrote).
nlohmann::json& overwritten(nlohmann::json& j) {
    // A null "before" means the file did not exist before the run. The result is a reference into
    // j, so changing it changes the record that is written back, and it must not be used after the
    // list of files has grown.
    for (auto& e : j["files"]) {
        if (!e["before"].is_null()) {
            return e;
        }
    }
    // Throwing stops a case whose record has no such entry; otherwise it would run with an
    // unchanged record and test nothing.
    throw std::runtime_error("no overwritten file in the record");
}

// Whoever can write the prefix can write its record: a record that would reach outside the
// prefix, follow a link, or that holds what the setup never writes, is refused whole with
// nothing changed inside the prefix or out of it.
TEST(SetupUndoHostileRecord, IsRefusedWholeAndNothingChanges) {
    // Paths beside the prefix: a file that must keep its content and an empty folder that must
    // stay. They are made for each case before its record is changed.
    struct Outside {
        fs::path folder, victim, empty;
    };
    const struct {
        const char* what;
        // Changes the parsed record, and in the link cases the prefix as well. It runs before the
        // trees are taken, so its own changes do not count as the undo's.
        std::function<void(nlohmann::json&, const Outside&, const fs::path& prefix)> tamper;
        std::string named; // in the message
    } cases[] = {
        {"a setuid file made outside",
         [](auto& j, const Outside& o, const auto&) {
             // The entry keeps its saved bytes and gets a new place and mode, so following it
             // would create a file outside. The test later checks that the folder "made" does not
             // exist.
             auto& e = overwritten(j);
             e["host"] = (o.folder / "made" / "suid").string();
             e["before"]["mode"] = "4755";
             e["after"] = nullptr;
         },
         ".host: \""},
        {"an outside file deleted",
         [](auto& j, const Outside& o, const auto&) {
             auto& e = j["files"][0];
             e["host"] = o.victim.string();
             e["before"] = nullptr;
             // Hash and size are those of the real file, "victim" being 6 bytes. The entry thus
             // looks like an unchanged file that the run created, and the path is what must get it
             // refused.
             e["after"] = {{"sha256", sha256Of(o.victim)}, {"size", 6}, {"mode", "0644"}};
         },
         "is no path relative to the prefix"},
        {"a path climbing out of the prefix",
         [](auto& j, const Outside&, const auto&) {
             j["files"][0]["host"] = "../../../somewhere/x";
         },
         "may name no \".\" or \"..\""},
        {"climbing out below drive_c",
         [](auto& j, const Outside&, const auto&) {
             // This path starts with drive_c, so looking at its first part is not enough: the
             // first ".." leads back to the prefix and the second to the folder above it.
             j["files"][0]["host"] = "drive_c/../../victim.txt";
         },
         "may name no \".\" or \"..\""},
        {"a path outside drive_c",
         [](auto& j, const Outside&, const auto&) { j["files"][0]["host"] = "system.reg"; },
         "does not lie in the prefix's drive_c"},
        {"a private file copied in",
         [](auto& j, const Outside&, const auto&) {
             overwritten(j)["before"]["saved"] = "/etc/hostname";
         },
         ".before.saved: \"/etc/hostname\" is not a copy in the record's folder"},
        {"a copy outside the record's folder",
         [](auto& j, const Outside&, const auto&) {
             overwritten(j)["before"]["saved"] = "former/../../../../x";
         },
         ".before.saved"},
        {"an outside folder removed",
         [](auto& j, const Outside& o, const auto&) {
             // Put in front of the list so that its index in the message is known to be 0.
             j["folders_created"].insert(j["folders_created"].begin(), o.empty.string());
         },
         "folders_created[0]: \""},
        {"a link in drive_c to an outside folder",
         [](auto& j, const Outside& o, const fs::path& prefix) {
             // The recorded path has no ".." and stays below drive_c by its text. Only looking at
             // each folder on the way shows that it leads out through the link.
             fs::create_directory_symlink(o.folder, prefix / "drive_c" / "link");
             auto& e = j["files"][0];
             e["host"] = "drive_c/link/victim.txt";
             e["before"] = nullptr;
             e["after"] = {{"sha256", sha256Of(o.victim)}, {"size", 6}, {"mode", "0644"}};
         },
         "drive_c/link, which the setup record does not follow"},
        {"the file itself a link",
         [](auto& j, const Outside& o, const fs::path& prefix) {
             // Here the last part of the path is the link, which needs a check of its own besides
             // the one for the folders above it.
             fs::create_symlink(o.victim, prefix / "drive_c" / "victim.txt");
             auto& e = j["files"][0];
             e["host"] = "drive_c/victim.txt";
         },
         "is a symbolic link"},
        {"a value of HKEY_LOCAL_MACHINE",
         [](auto& j, const Outside&, const auto&) {
             j["registry"][0]["root"] = "HKEY_LOCAL_MACHINE";
         },
         "registry[0].root: HKEY_LOCAL_MACHINE: the setup changes values of HKEY_CURRENT_USER "
         "only"},
        {"a mode that is no number",
         [](auto& j, const Outside&, const auto&) { overwritten(j)["before"]["mode"] = "rw"; },
         ".before.mode: \"rw\" is no octal permission mode"},
        {"a setgid mode inside the prefix",
         [](auto& j, const Outside&, const auto&) { overwritten(j)["before"]["mode"] = "2755"; },
         ".before.mode: 2755 holds more than permission bits"},
        {"a size given as text",
         [](auto& j, const Outside&, const auto&) { overwritten(j)["before"]["size"] = "12"; },
         ".before.size: a whole number is expected, not a text"},
        {"a list that is no list",
         [](auto& j, const Outside&, const auto&) { j["keys_created"] = nlohmann::json::object(); },
         "keys_created: a list is expected, not an object"},
        {"a missing field",
         [](auto& j, const Outside&, const auto&) { j["registry"][0].erase("key"); },
         "registry[0].key: is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempPrefix prefix;
        test::SetupFixture fixture{prefix};
        test::CompilerInstall compiler;
        installDelphi3(fixture, compiler);
        const Outside outside{prefix.root().parent_path() / "outside",
                              prefix.root().parent_path() / "outside" / "victim.txt",
                              prefix.root().parent_path() / "outside" / "empty"};
        // Creating the empty folder creates the folder "outside" above it too, so the file can be
        // written next.
        fs::create_directories(outside.empty);
        test::spit(outside.victim, "victim");
        const std::string victimSha = sha256Of(outside.victim);

        nlohmann::json j = readManifest();
        c.tamper(j, outside, prefix.root());
        writeManifest(j);
        // Taken after the changed record is written and with the record included, so the
        // comparison shows that the undo neither repaired nor removed it.
        const Tree filesBefore = files(prefix.root(), true);
        const Tree registryBefore = registry();

        const Result undo = run({"setup", "--undo"});
        EXPECT_EQ(undo.code, 3) << undo.out << undo.err;
        EXPECT_NE(undo.err.find("kvtconfig: The setup record " + manifestPath().string() +
                                " cannot be used: "),
                  std::string::npos)
            << undo.err;
        EXPECT_NE(undo.err.find(c.named), std::string::npos) << undo.err;
        EXPECT_NE(undo.err.find("Nothing was changed."), std::string::npos) << undo.err;
        // std::stoul puts its own name in the text of its exceptions in common libraries. A mode
        // such as "rw" must be reported in the program's words and not through such a text.
        EXPECT_EQ(undo.err.find("stoul"), std::string::npos) << undo.err;
        EXPECT_TRUE(files(prefix.root(), true) == filesBefore)
            << diff(filesBefore, files(prefix.root(), true));
        EXPECT_TRUE(registry() == registryBefore);
        // The trees cover only the prefix, so what lies beside it is checked separately: the file
        // by its hash, the empty folder by being there, and the folder a case tried to make by
        // being absent.
        EXPECT_EQ(sha256Of(outside.victim), victimSha);
        EXPECT_TRUE(fs::is_directory(outside.empty));
        EXPECT_FALSE(fs::exists(outside.folder / "made"));
        // A dry run reads the same record: refused alike.
        EXPECT_EQ(run({"setup", "--undo", "--dry-run"}).code, 3);
    }
}

// The record names files relative to the prefix, so a prefix moved or restored elsewhere (as
// backups of bottles do) is undone where it is now; records of the earlier format, with
// absolute paths, are undone where those paths lie in the prefix, and refused elsewhere.
TEST(SetupUndoRecordPaths, AMovedPrefixAndAnOlderRecordAreUndone) {
    // move copies the prefix elsewhere after the run, absolute rewrites the record in the earlier
    // format, and code is the status expected of the undo. Only the two together are refused,
    // because the absolute paths then still name the old place.
    const struct {
        const char* what;
        bool move;
        bool absolute;
        int code;
    } cases[] = {
        {"the prefix moved after the run", true, false, 0},
        {"a record of the earlier format", false, true, 0},
        {"a record of the earlier format, the prefix moved", true, true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempPrefix prefix;
        test::SetupFixture fixture{prefix};
        fixture.installEngine();
        test::CompilerInstall compiler = fixture.installCompiler(Environment::Delphi3);
        const Tree filesBefore = files(prefix.root(), false);
        ASSERT_EQ(run({"setup", "--env", "Delphi 3", "--install", "--generate",
                       test::kEngineRoot + "\\Lib\\Delphi3", "--tools", "--yes"})
                      .code,
                  0);
        if (c.absolute) {
            // Turns the record into one of version 1 by putting the prefix's path before each
            // relative one. This must happen before the copy below, so that the copy carries the
            // paths of the original prefix.
            nlohmann::json j = readManifest();
            j["version"] = 1;
            for (auto& e : j["files"]) {
                e["host"] = (prefix.root() / e["host"].get<std::string>()).string();
            }
            for (auto& f : j["folders_created"]) {
                f = (prefix.root() / f.get<std::string>()).string();
            }
            writeManifest(j);
        }
        fs::path root = prefix.root();
        // While it holds a value, the copy is the current prefix and the commands work there. It
        // is destroyed at the end of the pass, before the temporary prefix declared above it.
        std::optional<ScopedCurrentPrefix> moved;
        if (c.move) {
            root = prefix.root().parent_path() / "moved";
            // Links are copied as links, so the copy has the same layout. The permissions come
            // along too, which matters because the undo takes a changed mode for a changed file.
            fs::copy(prefix.root(), root,
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            moved.emplace(WinePrefix::open(root));
        }
        // Taken before the undo and from the original place even when the prefix was copied, to
        // show that an undo in the copy does not reach back.
        const Tree originalAfterRun = files(prefix.root(), true);
        const Result undo = run({"setup", "--undo"});
        ASSERT_EQ(undo.code, c.code) << undo.err << undo.out;
        if (c.code != 0) {
            EXPECT_NE(undo.err.find("lies outside the prefix"), std::string::npos) << undo.err;
        } else {
            EXPECT_NE(undo.out.find("Undone."), std::string::npos) << undo.out;
            // root is the place where the undo ran: the copy if there is one, otherwise the
            // original. The paths in the tree are relative, so both compare with the tree taken
            // before the run.
            const Tree filesAfter = files(root, false);
            EXPECT_TRUE(filesAfter == filesBefore) << diff(filesBefore, filesAfter);
        }
        if (c.move) {
            EXPECT_TRUE(files(prefix.root(), true) == originalAfterRun)
                << "the prefix it was moved from is not touched";
        }
    }
}

// Root running the setup on a user's prefix leaves nothing the user cannot change: every file
// and folder made or replaced in the prefix, the record's too, gets the prefix's owner, and a
// private file stays private.
TEST(SetupUndoAsRoot, EverythingMadeInAUsersPrefixIsTheUsers) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: only root makes files for another user";
    }
    constexpr uid_t kUser = 12345; // no account needed: ownership is a number
    constexpr gid_t kGroup = 12345;
    test::TempPrefix prefix;
    test::SetupFixture fixture{prefix};
    fixture.installEngine();
    test::CompilerInstall compiler = fixture.installCompiler(Environment::Delphi3);
    // Gives the file a narrow mode before the run. The setup saves this registry file, and a
    // replacement made with default permissions would let others read it.
    fs::permissions(prefix.root() / "user.reg", fs::perms::owner_read | fs::perms::owner_write);
    auto chownAll = [&] {
        // The recursive iterator starts below the folder it is given, so the prefix's own folder
        // needs a call of its own. lchown changes a link itself and not what it points to.
        ASSERT_EQ(::lchown(prefix.root().c_str(), kUser, kGroup), 0);
        for (const auto& e : fs::recursive_directory_iterator(prefix.root())) {
            ASSERT_EQ(::lchown(e.path().c_str(), kUser, kGroup), 0) << e.path();
        }
    };
    // Done last in the preparation, since what root creates belongs to root. Whatever has another
    // owner after this comes from the command.
    chownAll();
    auto notTheUsers = [&] {
        std::string found;
        for (const auto& e : fs::recursive_directory_iterator(prefix.root())) {
            // Zeroed first, so if lstat fails the owner reads as 0, which is not kUser, and the
            // path is reported instead of passed over.
            struct stat st {};
            ::lstat(e.path().c_str(), &st);
            if (st.st_uid != kUser || st.st_gid != kGroup) {
                found += e.path().string() + "\n";
            }
        }
        return found;
    };
    const Result install = run({"setup", "--env", "Delphi 3", "--install", "--generate",
                                test::kEngineRoot + "\\Lib\\Delphi3", "--tools", "--yes"});
    ASSERT_EQ(install.code, 0) << install.err;
    // The helper returns the paths with a wrong owner, one per line, so a failure prints them and
    // an empty string means there are none.
    EXPECT_EQ(notTheUsers(), "");
    const auto mode = [](const fs::path& p) {
        return static_cast<unsigned>(fs::status(p).permissions()) & 0777;
    };
    EXPECT_EQ(mode(prefix.root() / "user.reg"), 0600u);
    // The copies of overwritten files are kept readable for their owner alone, whatever the mode
    // of the file they came from.
    for (const auto& e : fs::directory_iterator(SetupRecordFolder() / "former")) {
        EXPECT_EQ(mode(e.path()), 0600u) << e.path();
    }
    // The undo writes and replaces files as root too, so owner and mode are checked again after
    // it.
    const Result undo = run({"setup", "--undo"});
    ASSERT_EQ(undo.code, 0) << undo.err;
    EXPECT_EQ(notTheUsers(), "");
    EXPECT_EQ(mode(prefix.root() / "user.reg"), 0600u);
}

TEST(SetupUndoNothing, SaysThereIsNothingToUndo) {
    test::TempPrefix prefix;
    const Result none = run({"setup", "--undo"});
    EXPECT_EQ(none.code, 0) << none.err;
    // The whole output is compared, not just a part, so no other line may be printed.
    EXPECT_EQ(none.out,
              "Nothing to undo: no setup run is recorded in " + prefix.root().string() + ".\n");
    const Result json = run({"setup", "--undo", "--json"});
    EXPECT_EQ(json.code, 0);
    EXPECT_EQ(nlohmann::json::parse(json.out)["nothing_to_undo"], true);

    // A run that changes nothing records nothing.
    test::SetupFixture fixture{prefix};
    fixture.installEngine();
    fixture.installCompiler(Environment::Delphi4);
    // With only --env the run changes just LastEnvironment, and the next undo takes that back. The
    // two runs after it are then a first one that is recorded and a repeat that changes nothing.
    ASSERT_EQ(run({"setup", "--env", "Delphi 4"}).code, 0);
    ASSERT_EQ(run({"setup", "--undo"}).code, 0); // LastEnvironment was new
    ASSERT_EQ(run({"setup", "--env", "Delphi 4"}).code, 0);
    ASSERT_EQ(run({"setup", "--env", "Delphi 4"}).code, 0);
    // The repeat left no record of its own, so this undo finds the run before it and takes that
    // back.
    const Result second = run({"setup", "--undo"});
    EXPECT_EQ(second.code, 0);
    EXPECT_NE(second.out.find("Undone."), std::string::npos) << second.out;
}

TEST(SetupUndoUsage, TakesNothingAboutARun) {
    test::TempPrefix prefix;
    for (const char* option : {"--env", "--install", "--remove", "--tools", "--yes"}) {
        std::vector<std::string> args{"setup", "--undo", option};
        // --env needs a value. Without one the command could be refused for that reason, and the
        // test would not reach the rule that it cannot go with --undo.
        if (std::string(option) == "--env") {
            args.push_back("Delphi 3");
        }
        const Result r = run(args);
        EXPECT_EQ(r.code, 2) << option;
        EXPECT_NE(r.err.find("excludes"), std::string::npos) << r.err;
    }
}

// Three environments whose runs each change one value (LastEnvironment), so that a run is
// cheap and tells itself apart from its neighbours.
class SetupHistory : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture.installEngine();
        for (size_t i = 0; i < std::size(envs); ++i) {
            // The first three environments are used, and a compiler is installed for each, because
            // a run without its compiler could be refused.
            envs[i] = EnvironmentRadioCaption(kAllEnvironments[i]);
            fixture.installCompiler(kAllEnvironments[i]);
        }
    }
    // Run `n` of a series: its environment.
    const std::string& envOf(int n) const { return envs[n % std::size(envs)]; }
    // The end is not included: runs(0, 11) makes runs 0 to 10, eleven in number.
    void runs(int from, int to) {
        for (int n = from; n < to; ++n) {
            const Result r = run({"setup", "--env", envOf(n)});
            ASSERT_EQ(r.code, 0) << r.err;
        }
    }
    nlohmann::json status() {
        const Result r = run({"setup", "status", "--json"});
        EXPECT_EQ(r.code, 0) << r.err;
        return nlohmann::json::parse(r.out)["runs"];
    }
    std::string lastEnvironment() {
        TRegistry reg;
        // The key itself may be missing, as the first run creates it and its undo removes it, so
        // it is opened before the value is asked for. Both cases give "(none)", which is no
        // environment's caption in this series.
        if (!reg.OpenKey("Software\\Vorn\\TrevantLinks", false) ||
            !reg.ValueExists("LastEnvironment")) {
            return "(none)";
        }
        return reg.ReadString("LastEnvironment");
    }
    fs::path kvtconfig() const { return prefix.root() / "kvtconfig"; }

    test::TempPrefix prefix;
    test::SetupFixture fixture{prefix};
    std::string envs[3];
};

// Eleven runs keep the last ten, newest first; each undo takes back the newest and steps
// back one more, until the oldest kept run is undone.
TEST_F(SetupHistory, KeepsTheLastTenRunsAndUndoesThemInTurn) {
    // Of runs 0 to 10 the ten newest stay, so entry i of the status is run 10 - i: the first is
    // run 10, the last is run 1, and run 0 is dropped.
    runs(0, 11);
    nlohmann::json kept = status();
    ASSERT_EQ(kept.size(), kSetupRecordsKept);
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i]["readable"], true) << kept[i];
        EXPECT_EQ(kept[i]["environment"], envOf(10 - static_cast<int>(i))) << i;
    }
    EXPECT_EQ(kept[0]["record"], (kvtconfig() / "last-setup").string());
    // The newest record lies in last-setup and the others in setup-history, which therefore holds
    // one fewer than the number kept.
    std::set<std::string> older;
    for (const auto& e : fs::directory_iterator(kvtconfig() / "setup-history")) {
        older.insert(e.path().filename().string());
    }
    EXPECT_EQ(older.size(), kSetupRecordsKept - 1) << "the oldest is removed from the disk";
    // These two folders are for work in progress while a record is written or removed. One left
    // behind would mean that the last run did not finish its tidying.
    EXPECT_FALSE(fs::exists(kvtconfig() / kSetupRecordStaging));
    EXPECT_FALSE(fs::exists(kvtconfig() / kSetupRecordDropped));

    // Before the undo of run n the registry names its environment; afterwards it names that of run
    // n - 1 and n - 1 records are left. The last pass undoes run 1 and leaves none, with run 0's
    // value still in place.
    for (int n = 10; n >= 1; --n) {
        SCOPED_TRACE("undo of run " + std::to_string(n));
        ASSERT_EQ(lastEnvironment(), envOf(n));
        const Result undo = run({"setup", "--undo"});
        ASSERT_EQ(undo.code, 0) << undo.err << undo.out;
        EXPECT_NE(undo.out.find("(" + envOf(n) + ")"), std::string::npos) << undo.out;
        EXPECT_EQ(lastEnvironment(), envOf(n - 1));
        EXPECT_EQ(status().size(), static_cast<size_t>(n - 1));
    }
    const Result none = run({"setup", "--undo"});
    EXPECT_NE(none.out.find("Nothing to undo: no setup run is recorded"), std::string::npos)
        << none.out;
    EXPECT_EQ(lastEnvironment(), envOf(0)) << "the run beyond the ten is not undone";

    // Runs after undos number on from the newest kept: the order stays.
    runs(1, 3);
    // The series restarted at 1 because the registry still names the environment of run 0:
    // repeating that one would change nothing and leave no record.
    kept = status();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0]["environment"], envOf(2));
    EXPECT_EQ(kept[1]["environment"], envOf(1));
}

// An older record that cannot be used is listed with why and never trusted: the newer runs
// are undone, then the undo stops at it with nothing changed.
TEST_F(SetupHistory, AnOlderRecordThatCannotBeUsedIsListedAndRefused) {
    const struct {
        const char* what;
        // Damages the record in folder; outside is a folder beside the prefix that the link cases
        // move things to. Being next to the prefix, it can be reached by a plain rename.
        std::function<void(const fs::path& folder, const fs::path& outside)> spoil;
        std::string named; // in the problem
    } cases[] = {
        {"no JSON",
         [](const fs::path& folder, const fs::path&) {
             test::spit(folder / "manifest.json", "{\"format\": ");
         },
         "it is no JSON"},
        {"a registry root the setup never writes",
         [](const fs::path& folder, const fs::path&) {
             auto j = nlohmann::json::parse(test::slurp(folder / "manifest.json"));
             j["registry"][0]["root"] = "HKEY_LOCAL_MACHINE";
             test::spit(folder / "manifest.json", j.dump());
         },
         "registry[0].root: HKEY_LOCAL_MACHINE"},
        {"a file outside the prefix",
         [](const fs::path& folder, const fs::path& outside) {
             auto j = nlohmann::json::parse(test::slurp(folder / "manifest.json"));
             // The added entry says the file exists neither before nor after the run, so it asks
             // for no change at all. The record must be refused for its path alone.
             j["files"].push_back({{"path", "C:\\x"},
                                   {"host", "drive_c/../../" + outside.filename().string()},
                                   {"before", nullptr},
                                   {"after", nullptr}});
             test::spit(folder / "manifest.json", j.dump());
         },
         "may name no \".\" or \"..\""},
        {"the record a link to one elsewhere",
         [](const fs::path& folder, const fs::path& outside) {
             // The record itself stays whole and readable through the link, so the refusal can
             // come only from noticing the link.
             fs::rename(folder, outside / "record");
             fs::create_directory_symlink(outside / "record", folder);
         },
         "a symbolic link is on the way"},
        {"the manifest a link",
         [](const fs::path& folder, const fs::path& outside) {
             fs::rename(folder / "manifest.json", outside / "manifest.json");
             fs::create_symlink(outside / "manifest.json", folder / "manifest.json");
         },
         "it is a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // These locals hide the members of the same name. runs() and status() go through the
        // commands and so use the newer prefix, but kvtconfig() would still give the member's
        // folder and is not used here.
        test::TempPrefix prefix;
        test::SetupFixture fixture{prefix};
        fixture.installEngine();
        for (size_t i = 0; i < std::size(envs); ++i) {
            fixture.installCompiler(kAllEnvironments[i]);
        }
        runs(0, 3);
        const nlohmann::json before = status();
        ASSERT_EQ(before.size(), 3u);
        // Entry 1 is the middle one of the three runs. Its folder is read from the status while
        // the record is still intact.
        const fs::path spoilt = before[1]["record"].get<std::string>();
        const fs::path outside = prefix.root().parent_path() / "outside";
        fs::create_directories(outside);
        c.spoil(spoilt, outside);

        nlohmann::json kept = status();
        ASSERT_EQ(kept.size(), 3u) << kept;
        EXPECT_EQ(kept[0]["readable"], true);
        EXPECT_EQ(kept[1]["readable"], false);
        // value() gives the empty text when the field is absent, so the check accepts a missing
        // environment as well as an empty one.
        EXPECT_EQ(kept[1].value("environment", ""), "") << "nothing of it is shown as true";
        // The same problem text is looked for in the plain status and in the refused undo, so the
        // three must agree word for word.
        const std::string problem = kept[1]["problem"];
        EXPECT_NE(problem.find(spoilt.string()), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.named), std::string::npos) << problem;
        EXPECT_EQ(kept[2]["environment"], envOf(0));
        const Result text = run({"setup", "status"});
        EXPECT_NE(text.out.find("  unreadable  " + problem), std::string::npos) << text.out;

        // The newest run is intact and is undone first. Only then is the damaged record the next
        // in turn, and the second undo must stop there.
        ASSERT_EQ(run({"setup", "--undo"}).code, 0);
        const Tree filesBefore = files(prefix.root(), true);
        const Tree registryBefore = registry();
        const Result refused = run({"setup", "--undo"});
        EXPECT_EQ(refused.code, 3) << refused.out;
        EXPECT_NE(refused.err.find(problem), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("Nothing was changed."), std::string::npos) << refused.err;
        EXPECT_TRUE(files(prefix.root(), true) == filesBefore)
            << diff(filesBefore, files(prefix.root(), true));
        EXPECT_TRUE(registry() == registryBefore);
        // The registry still names the environment of run 1, the one whose record is damaged, and
        // that record is now first in the list.
        EXPECT_EQ(lastEnvironment(), envOf(1));
        EXPECT_EQ(status()[0]["readable"], false);
    }
}

// A prefix set up by an earlier version holds its one record in last-setup alone: it is the
// newest, a new run moves it into the history, and one that version marked undone stays so.
TEST_F(SetupHistory, AnEarlierVersionsRecordIsTheNewest) {
    runs(0, 1);
    // Removing the history folder leaves last-setup as the only record, which is how the earlier
    // version kept it.
    fs::remove_all(kvtconfig() / "setup-history");
    ASSERT_EQ(status().size(), 1u);
    runs(1, 2);
    nlohmann::json kept = status();
    ASSERT_EQ(kept.size(), 2u);
    // The next run moves the old record into the history under the number 1, and it keeps its
    // place behind the new one.
    EXPECT_EQ(kept[1]["record"], (kvtconfig() / "setup-history" / "1").string());
    EXPECT_EQ(kept[1]["environment"], envOf(0));
    ASSERT_EQ(run({"setup", "--undo"}).code, 0);
    ASSERT_EQ(run({"setup", "--undo"}).code, 0);
    // Both runs are undone, the one with the old layout too. The value did not exist before them,
    // so it is gone again.
    EXPECT_EQ(lastEnvironment(), "(none)");

    // Undone by that version: kept, shown as undone, and nothing left to undo.
    runs(0, 1);
    fs::remove_all(kvtconfig() / "setup-history");
    const fs::path manifest = kvtconfig() / "last-setup" / "manifest.json";
    auto j = nlohmann::json::parse(test::slurp(manifest));
    // The current undo removes a record, so the state "undone" has to be written by hand. The
    // registry keeps its value, which does not matter, as the undo must go by the record.
    j["state"] = "undone";
    j["undone_time"] = "2026-01-31T12:00:00Z";
    test::spit(manifest, j.dump());
    kept = status();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["result"], "undone");
    EXPECT_EQ(kept[0]["undone_time"], "2026-01-31T12:00:00Z");
    // Null and not false: a run already undone left nothing that the files could be compared with.
    EXPECT_TRUE(kept[0]["matches_files"].is_null());
    const Result undo = run({"setup", "--undo"});
    EXPECT_EQ(undo.code, 0);
    EXPECT_NE(undo.out.find("was undone at 2026-01-31T12:00:00Z already"), std::string::npos)
        << undo.out;
}

// What status says of a run, and that the newest still holds what it left, checked as the
// undo checks it, without changing anything.
TEST_F(SetupUndoDelphi3, StatusNamesTheRunAndWhetherItStillMatches) {
    // Includes the record and the registry files, so that neither form of the status command may
    // write to them.
    const Tree before = files(prefix.root(), true);
    const Result json = run({"setup", "status", "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["prefix"], prefix.root().string());
    ASSERT_EQ(j["runs"].size(), 1u);
    const auto& r = j["runs"][0];
    EXPECT_EQ(r["record"], (prefix.root() / "kvtconfig" / "last-setup").string());
    EXPECT_EQ(r["readable"], true);
    // The time differs from run to run, so only its form is checked: date, T, time and a Z for
    // UTC.
    EXPECT_TRUE(std::regex_match(r["time"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << r["time"];
    EXPECT_EQ(r["environment"], "Delphi 3");
    EXPECT_EQ(r["design"], "install");
    EXPECT_EQ(r["tools"], "install");
    EXPECT_EQ(r["result"], "finished");
    EXPECT_TRUE(r["undone_time"].is_null());
    EXPECT_EQ(r["matches_files"], true);
    EXPECT_EQ(r["conflicts"], nlohmann::json::array());
    const Result text = run({"setup", "status"});
    EXPECT_NE(text.out.find("Delphi 3: design install, tools install; finished\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("\"kvtconfig setup --undo\" puts it back"), std::string::npos)
        << text.out;
    EXPECT_TRUE(files(prefix.root(), true) == before) << "status only looks";

    // One file from the run is rewritten. Status must then report that single conflict, in the
    // words the undo uses when it refuses for the same reason.
    fixture.writeWindowsFile(compiler.root + "\\Bin\\VCLDB30.dpl", "mine");
    const auto changed = nlohmann::json::parse(run({"setup", "status", "--json"}).out);
    EXPECT_EQ(changed["runs"][0]["matches_files"], false);
    ASSERT_EQ(changed["runs"][0]["conflicts"].size(), 1u);
    EXPECT_EQ(changed["runs"][0]["conflicts"][0],
              compiler.root + "\\Bin\\VCLDB30.dpl: changed since the setup run");
    EXPECT_NE(run({"setup", "status"})
                  .out.find("changed since, so \"kvtconfig setup --undo\" "
                            "refuses:\n"),
              std::string::npos);
}

TEST(SetupStatusNothing, SaysNoRunIsRecorded) {
    test::TempPrefix prefix;
    const Result text = run({"setup", "status"});
    EXPECT_EQ(text.code, 0);
    EXPECT_EQ(text.out, "No setup run is recorded in " + prefix.root().string() + ".\n");
    EXPECT_EQ(nlohmann::json::parse(run({"setup", "status", "--json"}).out)["runs"],
              nlohmann::json::array());
    // Asking for the status of a prefix never set up must not create the record folder.
    EXPECT_FALSE(fs::exists(prefix.root() / "kvtconfig")) << "status only looks";
}

} // namespace
} // namespace kvt::cli
