// The built program run as a user's script runs it: no display, no Qt platform chosen.
#include "tests/support/test_env.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

namespace kvt {
namespace {

namespace fs = std::filesystem;

// The code stays -1 unless the program exited normally, a value no exit status can have.
struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs kvtconfig with a clean environment apart from HOME and PATH.
Outcome kvtconfig(const std::string& args) {
    // The process id keeps test programs running at the same time from sharing one file.
    const fs::path errFile =
        fs::temp_directory_path() / ("kvt-cli-err-" + std::to_string(getpid()));
    // The shell started by popen expands HOME and PATH before env -i empties the environment, so
    // variables such as DISPLAY never reach the program. The args are pasted in unquoted: one
    // string can hold several arguments, but callers must quote spaces and backslashes themselves.
    // Standard error goes to a file because popen captures only standard output.
    const std::string command = "env -i HOME=\"$HOME\" PATH=\"$PATH\" '" KVT_BINARY "' " + args +
                                " 2>'" + errFile.string() + "'";
    Outcome outcome;
    FILE* pipe = popen(command.c_str(), "r");
    std::array<char, 4096> buffer;
    size_t got;
    // Reads to the end before pclose, so that the program is not cut off while still writing.
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        outcome.out.append(buffer.data(), got);
    }
    const int status = pclose(pipe);
    // pclose returns a wait status, not the exit code; WEXITSTATUS means something only when
    // WIFEXITED holds.
    outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.err = test::slurp(errFile);
    fs::remove(errFile);
    return outcome;
}

class KvtconfigProgram : public ::testing::Test {
  protected:
    test::TempPrefix prefix;
    // Goes before the command, and the trailing space lets the arguments be appended directly.
    std::string pre() const { return "--prefix '" + prefix.root().string() + "' "; }
};

// Each call is a process of its own, so the list can only show what set saved to disk.
TEST_F(KvtconfigProgram, RunsAliasCommandsWithoutADisplay) {
    Outcome set = kvtconfig(pre() + "alias set db --user 'Path=C:\\x.mdb' 'Read Only=True'");
    ASSERT_EQ(set.code, 0) << set.err;
    EXPECT_EQ(set.out, "created; changed\n");
    EXPECT_EQ(set.err, "");

    Outcome list = kvtconfig(pre() + "alias list --json");
    ASSERT_EQ(list.code, 0) << list.err;
    const auto json = nlohmann::json::parse(list.out);
    ASSERT_EQ(json["aliases"].size(), 1u);
    // Compares the whole object, so an added or missing field fails as well.
    EXPECT_EQ(json["aliases"][0], nlohmann::json({{"name", "db"},
                                                  {"scope", "user"},
                                                  {"path", "C:\\x.mdb"},
                                                  {"error", nullptr},
                                                  {"name_problem", nullptr}}));
}

TEST_F(KvtconfigProgram, ExitStatusesAndMessages) {
    struct Case {
        std::string args;
        int code;
        const char* stderrHas;
    };
    // Status 4 means the named thing was not found, 2 a command line that makes no sense, 3 a
    // refused name, and 1 that the window could not open.
    const Case cases[] = {
        {"alias show nothing", 4, "No alias \"nothing\""},
        {"alias delete nothing --user", 4, "No alias \"nothing\""},
        {"alias rename nothing else", 4, "No alias \"nothing\""},
        {"alias frobnicate", 2, "unknown alias command \"frobnicate\": they are list,"},
        {"frobnicate", 2, "unknown command \"frobnicate\": the commands are alias, setup"},
        {"--frobnicate", 2, "unknown command \"--frobnicate\""},
        {"", 1, "no display to open the window on"},
        {"/setup", 1, "no display to open the window on"},
        {"alias list --user --global", 2, "excludes"},
        {"alias set 'a\\b' --user Path=x", 3, "backslash"},
    };
    for (const Case& c : cases) {
        Outcome outcome = kvtconfig(pre() + c.args);
        EXPECT_EQ(outcome.code, c.code) << c.args;
        EXPECT_NE(outcome.err.find(c.stderrHas), std::string::npos) << outcome.err;
        // Failures print nothing on standard output, so a script reading it never takes a message
        // for data.
        EXPECT_EQ(outcome.out, "") << c.args;
    }
    Outcome noPrefixValue = kvtconfig("--prefix");
    EXPECT_EQ(noPrefixValue.code, 2);
}

// Only a command about to write makes a missing prefix: whatever reads, fails or finds nothing
// leaves the folder missing, with the status that says why.
TEST_F(KvtconfigProgram, NothingButAWriteMakesAPrefix) {
    // A folder beside the fixture's prefix, not inside it, which is why the test removes it itself
    // at the end.
    const fs::path missing = prefix.root().parent_path() / "not-yet";
    const std::string at = "--prefix '" + missing.string() + "' ";
    const std::string doesNotExist = "The Wine prefix " + missing.string() + " does not exist.";
    struct Case {
        const char* args;
        int code;
        std::string stderrHas;
    };
    // Mistakes in the command line are reported before the prefix is looked for: "setup status"
    // gives 4 here, but with --env added it gives 2.
    const Case cases[] = {
        {"alias list", 4, doesNotExist},
        {"alias show db", 4, doesNotExist},
        {"alias export", 4, doesNotExist},
        {"alias delete db --user", 4, doesNotExist},
        {"alias rename a b", 4, doesNotExist},
        {"setup --env 'Delphi 3' --dry-run", 4, doesNotExist},
        {"setup --env 'Delphi 3' --install", 4, doesNotExist},
        {"setup --undo", 4, doesNotExist},
        {"setup status", 4, doesNotExist},
        {"setup status --env 'Delphi 3'", 2, "setup status takes no --env"},
        {"alias import /nonexistent/kvt.reg", 4, "The file /nonexistent/kvt.reg does not exist."},
        {"alias sett", 2, "unknown alias command \"sett\""},
        {"--bogus", 2, "unknown command \"--bogus\""},
        {"alias set", 2, "NAME is required"},
        {"alias set db", 2, "SETTING=VALUE is required"},
        {"setup --env 'Delphi 9'", 2, "unknown environment \"Delphi 9\""},
        // Made for the write, and taken away again when the write is refused.
        {"alias set db --user Bogus=1", 2, "removed the Wine prefix " + missing.string()},
        {"--help", 0, ""},
        {"--version", 0, ""},
        {"setup --help", 0, ""},
    };
    for (const Case& c : cases) {
        const Outcome outcome = kvtconfig(at + c.args);
        EXPECT_EQ(outcome.code, c.code) << c.args << ": " << outcome.err;
        EXPECT_NE(outcome.err.find(c.stderrHas), std::string::npos) << outcome.err;
        // Checked after each command, so a failure names the one that made the folder and the next
        // case still starts without it.
        EXPECT_FALSE(fs::exists(missing)) << c.args;
    }

    // Writing makes the prefix it needs, and says so.
    const Outcome set = kvtconfig(at + "alias set db --user Path=x");
    EXPECT_EQ(set.code, 0) << set.err;
    EXPECT_NE(set.err.find("made the Wine prefix " + missing.string()), std::string::npos)
        << set.err;
    // The alias went to the user's registry, yet system.reg is there too: a whole prefix was made,
    // not just the file being written.
    EXPECT_TRUE(fs::exists(missing / "system.reg"));
    EXPECT_EQ(kvtconfig(at + "alias show db --user").code, 0);
    // The checks above are EXPECTs, so this is reached even when they fail. A folder left behind
    // would break the first cases of the next run.
    fs::remove_all(missing);
}

TEST_F(KvtconfigProgram, VersionAndHelpPrintAndExit) {
    Outcome version = kvtconfig("--version");
    EXPECT_EQ(version.code, 0);
    // rfind with position 0 matches only at the start, so this tests the prefix of the output and
    // leaves the version number open.
    EXPECT_EQ(version.out.rfind("kvtconfig ", 0), 0u);
    EXPECT_EQ(kvtconfig(pre() + "--help").code, 0);
}

} // namespace
} // namespace kvt
