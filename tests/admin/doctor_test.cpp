/*
 * Exercises ExaminePrefix and the doctor command on temporary Wine prefixes. Most tests start from
 * HealthyPrefix, which yields no findings, then damage one thing or several and compare the
 * findings with what that damage should cause. Neither TRegistry nor ExaminePrefix is handed a
 * prefix, so a TempPrefix has to be alive before the registry is written or examined. Snapshots
 * taken before and after an examination show that looking changes neither bytes nor modes.
 */
#include "admin/doctor.h"

#include "platform/prefix.h"
#include "platform/registry/registry.h"
#include "tests/cli/run_command.h"
#include "tests/support/setup_fixture.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>

namespace kvt {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::spit;

const std::string kAliases = "\\Software\\Vorn\\TrevantLinks\\Configuration\\Aliases";
// Has to name the folder that HealthyPrefix::library fills, since this text is what the registry
// gives as the engine's place.
const std::string kEngine = "C:\\Engine";

void put(HKEY root, const std::string& alias, const std::string& name, const std::string& value) {
    TRegistry reg;
    reg.SetRootKey(root);
    // A failed ASSERT returns from this helper only. The calling test is marked as failed but runs
    // on.
    ASSERT_TRUE(reg.OpenKey(kAliases + "\\" + alias, true));
    reg.WriteString(name, value);
}

// Every file below the prefix with its bytes and mode: what the check must leave alone.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // symlink_status looks at a link itself rather than at its target.
        const auto mode = static_cast<unsigned>(entry.symlink_status().permissions());
        // A regular file of mode 0644 holding "db" is stored as "420 db", the mode being written
        // in decimal. Folders are stored with their mode alone, so an added or removed folder
        // shows up as well.
        files[entry.path().string()] =
            std::to_string(mode) + (entry.is_regular_file() ? " " + slurp(entry.path()) : "");
    }
    return files;
}

// "check: subject" of each finding.
std::vector<std::string> summary(const std::vector<DoctorFinding>& findings) {
    // Also checks that each finding states a problem and a fix, so every test that goes through
    // here covers that too.
    std::vector<std::string> lines;
    for (const DoctorFinding& finding : findings) {
        lines.push_back(finding.Check + ": " + finding.Subject);
        EXPECT_FALSE(finding.Problem.empty()) << lines.back();
        EXPECT_FALSE(finding.Fix.empty()) << lines.back();
    }
    return lines;
}

fs::path fixture() {
    return test::dataFile("vectors/pe/tinyver.dll");
}

// A prefix where all is well: the engine with its library, an alias whose files exist.
struct HealthyPrefix {
    HealthyPrefix() {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used
        // in a constructor.
        EXPECT_TRUE(reg.OpenKey("\\Software\\Vorn\\TrevantLinks\\KVTPI", true));
        reg.WriteString("DLLPath", kEngine);
        library("KVT323x.dll", slurp(fixture()));
        prefix.writeFile("Data/orders.mdb", "db");
        prefix.writeFile("Data/system.mdw", "sys");
        // Spelled in another case than the file written above. The lookup must ignore case as
        // Windows does, or the healthy prefix would have a finding.
        put(HKEY_LOCAL_MACHINE, "Orders", "Path", "c:\\DATA\\orders.mdb");
        put(HKEY_LOCAL_MACHINE, "Orders", "SystemDb", "C:\\Data\\system.mdw");
        // An alias with a connect string and no Path, which must not be reported as pointing
        // nowhere.
        put(HKEY_CURRENT_USER, "Remote", "Connect", "ODBC;DSN=x");
    }
    void library(const std::string& name, const std::string& bytes) {
        prefix.makeDir("Engine");
        spit(prefix.hostC("Engine/" + name), bytes);
    }

    // Members are constructed before the constructor's body runs, so the registry writes above
    // already go to this prefix.
    test::TempPrefix prefix;
};

class Doctor : public ::testing::Test {
  protected:
    HealthyPrefix healthy;
    // Refers into healthy, which therefore has to be declared first.
    test::TempPrefix& prefix = healthy.prefix;
};

TEST_F(Doctor, AHealthyPrefixHasNoFindingsAndIsLeftAlone) {
    const auto before = snapshot(prefix.root());
    EXPECT_EQ(summary(ExaminePrefix()), std::vector<std::string>{});
    EXPECT_EQ(snapshot(prefix.root()), before);

    // The command is run on the same prefix and followed by another comparison, because it could
    // write something that the plain function does not.
    const cli::Result clean = cli::run({"doctor"});
    EXPECT_EQ(clean.code, cli::kDone) << clean.out;
    EXPECT_NE(clean.out.find("No problems found"), std::string::npos);
    EXPECT_EQ(snapshot(prefix.root()), before);
}

TEST_F(Doctor, AliasesThatPointNowhereOrCannotBeRead) {
    put(HKEY_LOCAL_MACHINE, "Moved", "Path", "C:\\Data\\moved.mdb");
    put(HKEY_LOCAL_MACHINE, "Moved", "SystemDb", "C:\\Nowhere\\system.mdw");
    // The prefix has no drive Q:, which is reported differently from a missing file on a drive
    // that exists.
    put(HKEY_LOCAL_MACHINE, "Share", "Path", "Q:\\orders.mdb");
    put(HKEY_CURRENT_USER, "Here", "Path", "orders.mdb");
    // One alias with several faults: a line break in its name, a file that does not exist and,
    // from the block below, a value of the wrong type.
    put(HKEY_CURRENT_USER, "Two\nLines", "Path", "C:\\Data\\gone.mdb");
    {
        TRegistry reg;
        // No root key is set here. TRegistry starts at HKEY_CURRENT_USER, which is why "Typed" is
        // expected among the user aliases.
        ASSERT_TRUE(reg.OpenKey(kAliases + "\\Typed", true));
        reg.WriteInteger("Read Only", 1);
        // The key exists since put() created it, so it is opened without creating.
        ASSERT_TRUE(reg.OpenKey(kAliases + "\\Two\nLines", false));
        reg.WriteInteger("Read Only", 1);
    }
    const auto before = snapshot(prefix.root());
    const auto findings = ExaminePrefix();
    // Order matters as well, and the indexes below depend on it: findings 0 to 2 are global and 3
    // to 7 belong to the user. Within an alias the name comes first, then values, then the path,
    // then the system database.
    EXPECT_EQ(summary(findings), (std::vector<std::string>{
                                     "alias-path: global alias \"Moved\"",
                                     "alias-systemdb: global alias \"Moved\"",
                                     "alias-path: global alias \"Share\"",
                                     "alias-path: user alias \"Here\"",
                                     "alias-name: user alias \"Two\\nLines\"",
                                     "alias-value: user alias \"Two\\nLines\"",
                                     "alias-path: user alias \"Two\\nLines\"",
                                     "alias-value: user alias \"Typed\"",
                                 }));
    // The message must also give the host path that was looked for, not just the Windows path from
    // the registry.
    EXPECT_NE(findings[0].Problem.find("does not exist (" +
                                       (prefix.driveC() / "Data/moved.mdb").string() + ")"),
              std::string::npos)
        << findings[0].Problem;
    EXPECT_NE(findings[2].Problem.find("drive the prefix does not have"), std::string::npos);
    EXPECT_NE(findings[3].Problem.find("not a full path"), std::string::npos);
    // The name as the alias list shows it, which the commands take; renamed first, since a
    // name that breaks the rule takes no setting.
    for (const size_t misnamed : {5, 6}) {
        // Findings 5 and 6 are the value and the path of the misnamed alias. The line break
        // appears as a backslash and an n, so that the suggested command stays on one line.
        EXPECT_NE(
            findings[misnamed].Fix.find(
                "alias rename \"Two\\nLines\" NEW --user, then kvtconfig alias set NEW --user '"),
            std::string::npos)
            << findings[misnamed].Fix;
    }
    EXPECT_NE(findings[6].Fix.find("--user 'Path=C:\\...'"), std::string::npos) << findings[6].Fix;
    EXPECT_NE(findings[0].Fix.find("alias set \"Moved\" --global 'Path=C:\\...'"),
              std::string::npos)
        << findings[0].Fix;
    EXPECT_NE(findings[7].Problem.find("'Read Only'"), std::string::npos);
    // The value at fault could have any name, so the fix shows a general NAME=VALUE instead of the
    // Path= suggested for a path.
    EXPECT_NE(findings[7].Fix.find("kvtconfig alias set \"Typed\" --user 'NAME=VALUE'"),
              std::string::npos)
        << findings[7].Fix;
    EXPECT_EQ(snapshot(prefix.root()), before);
}

// A finding that quotes the registry (code page 1252) reaches a script as UTF-8 JSON.
TEST_F(Doctor, FindingsAreUtf8ForScripts) {
    // Byte E9 is an accented e in code page 1252 and becomes C3 A9 in UTF-8. The control character
    // 07 breaks the name rule and is shown as the text \x07. The path exists, so the name is the
    // only finding.
    put(HKEY_CURRENT_USER, "Caf\xE9\x07", "Path", "C:\\Data\\orders.mdb");
    const cli::Result r = cli::run({"doctor", "--json"});
    // Findings make the command return kFailed, yet the complete JSON document is still on its
    // output.
    EXPECT_EQ(r.code, cli::kFailed) << r.err;
    const auto document = nlohmann::json::parse(r.out);
    ASSERT_EQ(document["findings"].size(), 1u) << r.out;
    EXPECT_EQ(document["findings"][0]["subject"], "user alias \"Caf\xC3\xA9\\x07\"");
    EXPECT_NE(document["findings"][0]["problem"].get<std::string>().find("Caf\xC3\xA9"),
              std::string::npos)
        << r.out;
}

TEST(DoctorEngine, MissingOrOfMixedReleases) {
    const struct {
        const char* what;
        std::function<void(HealthyPrefix&)> change;
        const char* problem;
    } cases[] = {
        {"no engine",
         [](HealthyPrefix&) {
             TRegistry reg;
             reg.SetRootKey(HKEY_LOCAL_MACHINE);
             // The lambda ignores its argument because the registry call reaches the current
             // prefix by itself.
             ASSERT_TRUE(reg.DeleteKey("\\Software\\Vorn\\TrevantLinks\\KVTPI"));
         },
         "not installed"},
        {"no main library",
         [](HealthyPrefix& d) { fs::remove(d.prefix.hostC("Engine/KVT323x.dll")); },
         "library that compiled programs load is missing"},
        {"two releases",
         [](HealthyPrefix& d) {
             std::string older = slurp(fixture());
             // Version texts in a PE file are UTF-16, so the search uses the raw bytes, two for
             // each character. Both versions have 8 characters, or 16 bytes, so the replacement
             // moves nothing else in the file.
             const std::u16string from = u"3.5.0.17", to = u"3.0.2.11";
             const std::string a(reinterpret_cast<const char*>(from.data()), from.size() * 2);
             const std::string b(reinterpret_cast<const char*>(to.data()), to.size() * 2);
             // Ends because the new text does not contain the old one; each pass removes one
             // occurrence.
             for (size_t at = older.find(a); at != std::string::npos; at = older.find(a)) {
                 older.replace(at, b.size(), b);
             }
             d.library("KVT3230.dll", older);
         },
         "different releases (KVT323x.dll 3.5.0.17 beta, KVT3230.dll 3.0.2.11 beta)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new prefix for each case, so that the damage of one does not show up in the next.
        HealthyPrefix other;
        c.change(other);
        const auto findings = ExaminePrefix();
        // Exactly one finding: a missing engine must not bring further complaints about its
        // libraries.
        ASSERT_EQ(findings.size(), 1u) << ::testing::PrintToString(summary(findings));
        EXPECT_EQ(findings[0].Check, "engine");
        EXPECT_NE(findings[0].Problem.find(c.problem), std::string::npos) << findings[0].Problem;
    }
}

TEST_F(Doctor, LeftoversAndLinesWineWouldDrop) {
    spit(prefix.root() / ".kvt-999999999-0123456789abcdef.tmp", "half");
    fs::create_directories(prefix.root() / "kvtconfig/last-setup.new/former");
    std::string user = slurp(prefix.root() / "user.reg");
    // In the last line the quotes close after the equals sign, giving a name "unterminated="
    // followed by x where an equals sign should stand, so it is no value line. Key names double
    // their backslashes in the file, while the message shows a single one.
    user += "\n[Software\\\\Broken] 1700000000\n\"unterminated=\"x\"\n";
    spit(prefix.root() / "user.reg", user);
    const auto findings = ExaminePrefix();
    const auto lines = summary(findings);
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(findings[0].Subject,
              (prefix.root() / ".kvt-999999999-0123456789abcdef.tmp").string());
    EXPECT_EQ(findings[1].Subject, (prefix.root() / "kvtconfig/last-setup.new").string());
    EXPECT_EQ(findings[2].Check, "registry-file");
    // rfind from position 0 tests for a prefix: the subject must begin with the file's path and a
    // colon, and what follows is left open.
    EXPECT_EQ(findings[2].Subject.rfind((prefix.root() / "user.reg").string() + ":", 0), 0u);
    EXPECT_NE(findings[2].Problem.find("Software\\Broken"), std::string::npos)
        << findings[2].Problem;
}

TEST(DoctorSetupRecord, ARecordThatNoLongerMatchesTheFiles) {
    test::TempPrefix prefix;
    test::SetupFixture fixture{prefix};
    fixture.installEngine();
    const test::CompilerInstall compiler = fixture.installCompiler(Environment::Delphi3);
    // The record is made by the real setup command, so the check is tried against what a run
    // writes.
    const cli::Result setup = cli::run({"setup", "--env", "Delphi 3", "--install", "--generate",
                                        test::kEngineRoot + "\\Lib\\Delphi3", "--tools", "--yes"});
    ASSERT_EQ(setup.code, 0) << setup.err;
    const auto matching = ExaminePrefix();
    // Only findings about the record matter here; others may occur without failing the test.
    for (const auto& finding : matching) {
        EXPECT_NE(finding.Check, "setup-record") << finding.Problem;
    }
    // Replaces a file covered by the record, which then no longer matches.
    fixture.writeWindowsFile(compiler.root + "\\Bin\\VCLDB30.dpl", "mine");
    std::vector<DoctorFinding> record;
    for (const auto& finding : ExaminePrefix()) {
        if (finding.Check == "setup-record") {
            record.push_back(finding);
        }
    }
    ASSERT_EQ(record.size(), 1u);
    EXPECT_NE(record[0].Problem.find("VCLDB30.dpl: changed since the setup run"), std::string::npos)
        << record[0].Problem;
    EXPECT_NE(record[0].Problem.find("(Delphi 3)"), std::string::npos);

    // A lone brace is not valid JSON. The unreadable record must become a finding that names the
    // file, and the command's own report must still parse.
    spit(prefix.root() / "kvtconfig/last-setup/manifest.json", "{");
    const cli::Result json = cli::run({"doctor", "--json"});
    EXPECT_EQ(json.code, cli::kFailed);
    // Searched for by content, since the report may hold other findings before it.
    bool named = false;
    const auto report = nlohmann::json::parse(json.out);
    for (const auto& finding : report["findings"]) {
        named = named ||
                (finding["check"] == "setup-record" &&
                 finding["problem"].get<std::string>().find("manifest.json") != std::string::npos);
    }
    EXPECT_TRUE(named) << json.out;
}

} // namespace
} // namespace kvt
