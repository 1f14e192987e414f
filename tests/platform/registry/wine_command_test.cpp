// The Wine runner against fake "wine" scripts that report what they were given.
#include "platform/registry/registry.h"
#include "platform/registry/wine_command.h"
#include "platform/registry/wine_wait.h"
#include "platform/registry/wineserver.h"

#include "tests/support/test_env.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvt {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::spit;

// The script prints one "key:value" line per fact; several "arg" lines in order.
const char* kReportingWine = R"SH(#!/bin/sh
for a in "$@"; do printf 'arg:%s\n' "$a"; done
printf 'cwd:%s\n' "$(pwd -P)"
printf 'WINEPREFIX:%s\n' "$WINEPREFIX"
printf 'WINEDEBUG:%s\n' "$WINEDEBUG"
printf 'DISPLAY:%s\n' "${DISPLAY-unset}"
printf 'LC_ALL:%s\n' "${LC_ALL-unset}"
printf 'LC_CTYPE:%s\n' "${LC_CTYPE-unset}"
echo "a line to stderr" >&2
case "$2" in
export) printf 'exported by the fake' > "$4" ;;
import) cp "$3" "$WINEPREFIX/imported.reg" ;;
esac
exit "${FAKE_EXIT:-0}"
)SH";

// Each line is split at its first colon, so values may hold colons of their own: "arg:/reg:32"
// gives the key "arg" and the value "/reg:32". A last line without a newline still counts. Equal
// keys stay in the order they were inserted, which args() relies on.
std::multimap<std::string, std::string> report(const std::string& output) {
    std::multimap<std::string, std::string> facts;
    size_t pos = 0;
    while (pos < output.size()) {
        size_t end = output.find('\n', pos);
        if (end == std::string::npos) {
            end = output.size();
        }
        const std::string line = output.substr(pos, end - pos);
        // A line without a colon is kept whole as both key and value: find gives npos, and npos +
        // 1 wraps round to 0.
        const size_t colon = line.find(':');
        facts.emplace(line.substr(0, colon), line.substr(colon + 1));
        pos = end + 1;
    }
    return facts;
}

std::vector<std::string> args(const std::multimap<std::string, std::string>& facts) {
    std::vector<std::string> out;
    // equal_range walks equal keys in insertion order, so the result is the argument list as the
    // script received it.
    const auto [from, to] = facts.equal_range("arg");
    for (auto it = from; it != to; ++it) {
        out.push_back(it->second);
    }
    return out;
}

// Gives each test a folder of its own with a fake Wine in it, and an environment it may change
// freely. A test that sets a variable not listed in SetUp must add it there, or the change leaks
// into the tests that follow.
class WineCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so it needs a writable string rather than a literal.
        std::string pattern = (fs::temp_directory_path() / "kvt-winecmd-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // The script reports its folder with "pwd -P", which resolves symbolic links. The paths
        // compared with it must be resolved as well, or a linked temporary folder would make them
        // differ.
        FDir = fs::canonical(pattern);
        // The space and both kinds of quote would break a run that passed the prefix through a
        // shell or split it at blanks.
        FPrefix = FDir / "pre fix 'q\"";
        fs::create_directories(FPrefix);
        for (const char* name : {"WINE", "WINESERVER", "PATH", "LANG", "LC_ALL", "LC_CTYPE",
                                 "DISPLAY", "FAKE_EXIT", "KVT_WINE_TIMEOUT"}) {
            // The value is copied at once, since the pointer from getenv may not outlive the
            // setenv calls below. A null becomes nullopt, so TearDown can tell an unset variable
            // from an empty one.
            const char* value = std::getenv(name);
            FSaved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::unsetenv("WINESERVER");
        ::unsetenv("KVT_WINE_TIMEOUT");
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_CTYPE");
        ::unsetenv("FAKE_EXIT");
        ::setenv("LANG", "C", 1);
        ::setenv("DISPLAY", ":99", 1);
        ::setenv("WINE", script("bin/wine", kReportingWine).c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : FSaved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        // The error_code form reports a failed removal without throwing, so cleaning up cannot end
        // a test with an exception.
        std::error_code ec;
        fs::remove_all(FDir, ec);
    }
    // Writes an executable script below FDir, making its parent folders, and returns the full path
    // for use in WINE or WINESERVER. An existing script of that name is replaced.
    std::string script(const std::string& relative, const std::string& text) const {
        const fs::path path = FDir / relative;
        fs::create_directories(path.parent_path());
        spit(path, text);
        ::chmod(path.c_str(), 0755);
        return path.string();
    }
    // Passes a timeout explicitly even when the test names none. A test of the time taken from the
    // environment must therefore construct WineCommand itself.
    WineCommand command(std::chrono::milliseconds timeout = WineCommand::kDefaultTimeout) const {
        return WineCommand(FPrefix, timeout);
    }
    fs::path FDir;
    // Lies inside FDir, so removing FDir removes the prefix and whatever a run left in it.
    fs::path FPrefix;
    // The variables as they were before the test; nullopt means the variable was unset and is to
    // be unset again.
    std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

TEST_F(WineCommandTest, ExportRunsWineOnThePrefixWithoutADisplay) {
    // A shell would expand $HOME, cut the command at the ampersand and strip the quotes. The key
    // must arrive as one argument, byte for byte, including the two UTF-8 bytes of the accented
    // letter.
    const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Caf\xC3\xA9 \"quoted\" & 'x' $HOME";
    std::string exported;
    const WineRun run = command().regExport(key, exported);
    // Stops the test here on failure, because the lookups below dereference find() without
    // checking that the fact is there.
    ASSERT_TRUE(run.succeeded()) << run.output << run.errors;
    const auto facts = report(run.output);
    // The file name is relative: the fake writes it in its working folder, and regExport has to
    // read it back before that folder is removed.
    EXPECT_EQ(args(facts),
              (std::vector<std::string>{"reg", "export", key, "export.reg", "/reg:32", "/y"}));
    EXPECT_EQ(facts.find("WINEPREFIX")->second, FPrefix.string());
    EXPECT_EQ(facts.find("WINEDEBUG")->second, "-all");
    // The fixture set DISPLAY to ":99", so "unset" shows that the run took it out of the program's
    // environment.
    EXPECT_EQ(facts.find("DISPLAY")->second, "unset");
    // Started in a folder of the prefix's drive C, which Wine always reaches.
    const std::string cwd = facts.find("cwd")->second;
    // rfind with position 0 only matches at the start, so this tests that the folder's path begins
    // with the given prefix; the rest of its name is free.
    EXPECT_EQ(cwd.rfind((FPrefix / "drive_c" / "windows" / "temp" / "kvt-").string(), 0), 0u)
        << cwd;
    EXPECT_FALSE(fs::exists(cwd)) << "the folder is removed afterwards";
    EXPECT_EQ(exported, "exported by the fake");
    EXPECT_EQ(run.errors, "a line to stderr\n");

    // With false as the third argument the /reg:32 switch is left out, so the other registry view
    // is exported.
    EXPECT_EQ(args(report(command().regExport("HKCU\\X", exported, false).output)),
              (std::vector<std::string>{"reg", "export", "HKCU\\X", "export.reg", "/y"}));
}

TEST_F(WineCommandTest, ImportHandsWineTheBytes) {
    // The length is given because the text holds null bytes, at the first of which a plain literal
    // would end. The 8 bytes are a UTF-16 little-endian byte order mark and the letters "Win".
    const std::string bytes("\xFF\xFEW\0i\0n\0", 8);
    for (const bool view32 : {false, true}) {
        const WineRun run = command().regImport(bytes, view32);
        ASSERT_TRUE(run.succeeded()) << run.errors;
        std::vector<std::string> want{"reg", "import", "import.reg"};
        if (view32) {
            want.push_back("/reg:32");
        }
        EXPECT_EQ(args(report(run.output)), want);
        // The fake copies its input file into the prefix, where it outlasts the run. The second
        // round overwrites the first copy, so each comparison is with the bytes of its own round.
        EXPECT_EQ(slurp(FPrefix / "imported.reg"), bytes);
    }
}

TEST_F(WineCommandTest, AFailedExportGivesNoBytes) {
    ::setenv("FAKE_EXIT", "1", 1);
    // Filled beforehand to show that a failed export clears the string. The fake writes its export
    // file before it exits with 1, so the result must depend on the exit status and not on whether
    // a file is there.
    std::string exported = "stale";
    const WineRun run = command().regExport("HKCU\\Missing", exported);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(run.succeeded());
    EXPECT_EQ(exported, "");
}

// Wine reads its arguments by the locale's character set; only a C locale is changed, and
// only in its character set.
TEST_F(WineCommandTest, TheLocaleCarriesUtf8) {
    // LC_ALL overrides LC_CTYPE, which overrides LANG. With LC_ALL set to "C" a new LC_CTYPE would
    // have no effect, so LC_ALL itself becomes "C.UTF-8"; with only LANG at "C", or nothing set,
    // LC_CTYPE is added. A null input stands for an unset variable.
    const struct {
        const char* lang;
        const char* lcAll;
        const char* wantCtype;
        const char* wantAll;
    } cases[] = {
        {"C", nullptr, "C.UTF-8", "unset"},       {nullptr, nullptr, "C.UTF-8", "unset"},
        {"POSIX", nullptr, "C.UTF-8", "unset"},   {"de_DE.UTF-8", nullptr, "unset", "unset"},
        {"de_DE.UTF-8", "C", "unset", "C.UTF-8"}, {"C", "en_US.UTF-8", "unset", "en_US.UTF-8"},
    };
    for (const auto& c : cases) {
        c.lang ? ::setenv("LANG", c.lang, 1) : ::unsetenv("LANG");
        c.lcAll ? ::setenv("LC_ALL", c.lcAll, 1) : ::unsetenv("LC_ALL");
        const auto facts = report(command().runWine({}).output);
        // The language fields may be null here; GoogleTest prints a null pointer as "(null)"
        // instead of reading through it.
        EXPECT_EQ(facts.find("LC_CTYPE")->second, c.wantCtype) << c.lang << " " << c.lcAll;
        EXPECT_EQ(facts.find("LC_ALL")->second, c.wantAll) << c.lang << " " << c.lcAll;
    }
}

TEST_F(WineCommandTest, ExitStatusAndLongOutput) {
    ::setenv("WINE",
             script("bin/chatty", "#!/bin/sh\nhead -c 300000 /dev/zero | tr '\\0' o\n"
                                  "head -c 100000 /dev/zero | tr '\\0' e >&2\nexit 3\n")
                 .c_str(),
             1);
    // Both amounts are more than a pipe usually holds, so the two outputs have to be drained
    // together. Reading standard output to its end first would hang: the shell keeps it open while
    // the program is stuck writing its errors.
    const WineRun run = command().runWine({});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.output, std::string(300000, 'o'));
    EXPECT_EQ(run.errors, std::string(100000, 'e'));
}

// The input goes to the program whole, past what a pipe holds at once, while the program
// answers; a program that reads none of it ends the run without SIGPIPE ending us.
TEST_F(WineCommandTest, InputReachesTheProgramWhole) {
    // Steps of 7 modulo 256 pass through all 256 byte values, null and newline among them, so a
    // transfer that treats the data as text would show.
    std::string input;
    for (int i = 0; i < 300000; ++i) {
        input += static_cast<char>(i * 7);
    }
    ::setenv("WINE", script("bin/echo", "#!/bin/sh\nexec cat\n").c_str(), 1);
    // cat writes back while it is still being fed. Sending all 300000 bytes before reading any
    // would leave both sides blocked on full pipes.
    const WineRun echoed = command(std::chrono::seconds(20)).runWine({}, {}, input);
    EXPECT_EQ(echoed.exitCode, 0);
    // Compared inside EXPECT_TRUE so that a mismatch prints a size and not two binary strings of
    // 300000 bytes.
    EXPECT_TRUE(echoed.output == input) << echoed.output.size() << " bytes came back";

    ::setenv("WINE", script("bin/deaf", "#!/bin/sh\nexec 0<&-\necho gone\n").c_str(), 1);
    // The script closes its input at once. As the input is larger than a pipe usually holds, the
    // writer is sure to be still sending when the reading end goes away.
    const WineRun deaf = command(std::chrono::seconds(20)).runWine({}, {}, input);
    EXPECT_EQ(deaf.exitCode, 0);
    EXPECT_EQ(deaf.output, "gone\n");
}

TEST_F(WineCommandTest, AProgramThatDoesNotEndIsKilledAtTheTimeout) {
    ::setenv("WINE", script("bin/hang", "#!/bin/sh\necho started\nexec sleep 60\n").c_str(), 1);
    // The script uses exec, so the process killed is the sleep itself. What it printed before the
    // kill is kept, and -1 stands in for the exit status it never gave.
    const WineRun run = command(std::chrono::milliseconds(300)).runWine({});
    EXPECT_TRUE(run.timedOut);
    EXPECT_EQ(run.exitCode, -1);
    EXPECT_FALSE(run.succeeded());
    EXPECT_EQ(run.output, "started\n");
}

// The time Wine is given can be set for a slow machine; a value that is no such time is
// named, never taken for another time.
TEST_F(WineCommandTest, TheTimeoutComesFromTheEnvironmentWhenSet) {
    struct Case {
        const char* value;      // nullptr: unset
        // "0.3" is 300 ms and "1e1" is 10 s, so 10000. An empty value counts as unset, a leading
        // blank is accepted, and trailing text is refused. 86400 seconds is the largest value
        // taken; 86401 is already refused.
        long long milliseconds; // 0: refused
    } cases[] = {
        {nullptr, 120000},   {"", 120000}, {"5", 5000}, {"0.3", 300}, {"1e1", 10000},
        {"86400", 86400000}, {"0", 0},     {"-2", 0},   {"2s", 0},    {" 2", 2000},
        {"two", 0},          {"86401", 0}, {"nan", 0},  {"inf", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        c.value ? ::setenv("KVT_WINE_TIMEOUT", c.value, 1) : ::unsetenv("KVT_WINE_TIMEOUT");
        if (c.milliseconds) {
            EXPECT_EQ(WineCommand::defaultTimeout().count(), c.milliseconds);
            continue;
        }
        try {
            WineCommand::defaultTimeout();
            ADD_FAILURE() << "taken";
        } catch (const WineStartError& e) {
            // c.value cannot be null here: the one entry with a null value expects 120000 and has
            // left through the continue above.
            EXPECT_NE(std::string(e.what()).find(std::string("KVT_WINE_TIMEOUT is set to \"") +
                                                 c.value + "\", which is not a number of seconds"),
                      std::string::npos)
                << e.what();
        }
    }
    // A command made without a time of its own is given it.
    ::setenv("WINE", script("bin/hang", "#!/bin/sh\nexec sleep 60\n").c_str(), 1);
    ::setenv("KVT_WINE_TIMEOUT", "0.3", 1);
    // Built directly, since command() would pass a timeout of its own and hide the variable. The
    // run also reports the limit it was held to.
    const WineRun run = WineCommand(FPrefix).runWine({});
    EXPECT_TRUE(run.timedOut);
    EXPECT_EQ(run.timeout.count(), 300);
}

// A window waiting on Wine hears of the wait at every turn, with what Wine is doing; whatever
// it does at a turn runs in the middle of the run, so a second run or a registry operation
// started then is refused, and the run waited on goes on to its end.
TEST_F(WineCommandTest, AWaitIsToldAndAdmitsNoSecondOperation) {
    struct Recorder : WineWaitObserver {
        std::vector<std::string> begun;
        int turns = 0;
        int ends = 0;
        std::vector<std::string> refusals;
        std::function<void()> atFirstTurn;
        void WaitBegins(const std::string& doing) override { begun.push_back(doing); }
        void WaitGoesOn() override {
            // The callback runs at the first turn only, so each refusal is recorded once however
            // many turns the wait takes.
            if (turns++ == 0) {
                atFirstTurn();
            }
        }
        void WaitEnds() override { ++ends; }
    } recorder;
    recorder.atFirstTurn = [&] {
        EXPECT_TRUE(WaitingOnWine());
        // The exceptions are caught inside the callback. One that escaped would pass through the
        // wait of the outer run, which is meant to go on.
        try {
            command(std::chrono::seconds(20)).runWine({"second"});
            ADD_FAILURE() << "a second run started";
        } catch (const WineBusyError& e) {
            recorder.refusals.push_back(e.what());
        }
        try {
            RegistryOperation operation;
            ADD_FAILURE() << "a registry operation started";
        } catch (const WineBusyError& e) {
            recorder.refusals.push_back(e.what());
        }
    };
    SetWineWaitObserver(&recorder);
    // Takes the observer out even when an ASSERT returns early. It is declared after recorder and
    // so destroyed before it, which keeps the registered pointer from outliving its object.
    struct Uninstall {
        ~Uninstall() { SetWineWaitObserver(nullptr); }
    } uninstall;
    ::setenv("WINE", script("bin/slow", "#!/bin/sh\nsleep 0.3\necho done\n").c_str(), 1);
    WineCommand slow = command(std::chrono::seconds(20));
    slow.describe("reading the registry key HKEY_CURRENT_USER\\Software\\Demo");
    const WineRun run = slow.runWine({});
    EXPECT_EQ(run.output, "done\n");
    // One entry only: the refused second run never announced a wait of its own. The count of ends
    // below shows the same.
    EXPECT_EQ(recorder.begun, std::vector<std::string>{
                                  "reading the registry key HKEY_CURRENT_USER\\Software\\Demo"});
    EXPECT_GT(recorder.turns, 1);
    EXPECT_EQ(recorder.ends, 1);
    // Without this check the loop below would pass on an empty list.
    ASSERT_EQ(recorder.refusals.size(), 2u);
    for (const auto& refusal : recorder.refusals) {
        EXPECT_EQ(refusal, "Another operation is under way: Wine is reading the registry key "
                           "HKEY_CURRENT_USER\\Software\\Demo. Try again when it has finished.");
    }
    EXPECT_FALSE(WaitingOnWine());
    // Without a description, the wait names the program and its arguments.
    slow.describe("");
    // The wait names the program by its file name, "slow", and not by its full path. The turn
    // counter is past 0 by now, so the callback does not run again.
    slow.runWine({"reg", "query", "HKCU"});
    EXPECT_EQ(recorder.begun.back(), "running slow reg query HKCU");
}

// Wine leaves its server running with the program's output still open: the run ends with the
// program, not with its output.
TEST_F(WineCommandTest, AHelperLeftRunningDoesNotHoldTheRun) {
    ::setenv("WINE", script("bin/spawner", "#!/bin/sh\nsleep 60 &\necho $!\nexit 0\n").c_str(), 1);
    // The background sleep inherits the output pipe and holds it open for 60 seconds. A run that
    // waited for the end of the output would hit the 20 second timeout.
    const WineRun run = command(std::chrono::seconds(20)).runWine({});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0);
    // The script printed the helper's process id. atoi gives 0 for text without a number, and kill
    // with 0 would signal the test's own process group, hence the check.
    if (const int helper = std::atoi(run.output.c_str()); helper > 0) {
        ::kill(helper, SIGKILL);
    }
}

// A program that ignores SIGCHLD has its children reaped for it: the run still ends with the
// program, its output kept, its status unknown.
TEST_F(WineCommandTest, ARunEndsWhenSomeoneElseReapsTheProgram) {
    ::setenv("WINE", script("bin/quick", "#!/bin/sh\necho done\nexit 0\n").c_str(), 1);
    struct sigaction old {};
    struct sigaction ignore {};
    // With SIGCHLD ignored the kernel discards a child's status when it exits, and waitpid fails
    // with ECHILD instead of returning it. The old handling is put back before the checks, as
    // later tests need real exit statuses.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &ignore, &old);
    const WineRun run = command(std::chrono::seconds(20)).runWine({});
    ::sigaction(SIGCHLD, &old, nullptr);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.output, "done\n");
}

// A kept program answers one request after another; how each exchange ends.
TEST_F(WineCommandTest, AKeptProgramAnswersInTurnAndEndsWithItsInput) {
    // One answer line per request line; "quit" ends it, "hang" never answers.
    const std::string answering = script("bin/answering", "#!/bin/sh\n"
                                                          "while read -r line; do\n"
                                                          "  case $line in\n"
                                                          "  quit) echo bye >&2; exit 3 ;;\n"
                                                          "  hang) exec sleep 60 ;;\n"
                                                          "  esac\n"
                                                          "  echo \"answer $line\"\n"
                                                          "done\n"
                                                          "echo ended > ended\n");
    ::setenv("WINE", answering.c_str(), 1);
    // Tells exchange() where an answer ends: 0 means more output is needed, any other number is
    // the answer's length with its newline. For "answer one\n" the newline is at 10, so the result
    // is 11.
    const auto line = [](std::string_view out) {
        const size_t nl = out.find('\n');
        return nl == std::string_view::npos ? size_t{0} : nl + 1;
    };
    const auto timeout = std::chrono::seconds(20);
    {
        // FDir is the working folder, so the script's "ended" file lands there. The inner block
        // matters: leaving it destroys the process object, which closes the program's input and
        // must wait for its end before the file is read.
        WineProcess process = command().startWine({}, FDir);
        for (const char* request : {"one", "two"}) {
            const WineRun run =
                process.exchange(std::string(request) + "\n", line, timeout, "answering");
            // runsOn tells an answer from an ending: the exchange has succeeded although the
            // program has not exited and has no status yet.
            EXPECT_TRUE(run.runsOn) << request;
            EXPECT_TRUE(run.succeeded()) << request;
            EXPECT_EQ(run.output, "answer " + std::string(request) + "\n");
        }
        EXPECT_TRUE(process.running());
    } // its input closed: it ends by itself
    EXPECT_EQ(slurp(FDir / "ended"), "ended\n");

    const struct {
        const char* request;
        std::chrono::milliseconds timeout;
        bool timedOut;
        int exitCode;
        const char* errors;
    } endings[] = {
        {"quit\n", timeout, false, 3, "bye\n"},
        {"hang\n", std::chrono::milliseconds(300), true, -1, ""},
    };
    for (const auto& e : endings) {
        // Both requests end the program, so each case starts a new one. "quit" gives status 3 and
        // its error text; "hang" replaces the shell with a sleep that outlasts the 300 ms.
        WineProcess process = command().startWine({}, FDir);
        const WineRun run = process.exchange(e.request, line, e.timeout, "answering");
        EXPECT_FALSE(run.runsOn) << e.request;
        EXPECT_FALSE(run.succeeded()) << e.request;
        EXPECT_EQ(run.timedOut, e.timedOut) << e.request;
        EXPECT_EQ(run.exitCode, e.exitCode) << e.request;
        EXPECT_EQ(run.errors, e.errors) << e.request;
        EXPECT_FALSE(process.running()) << e.request;
    }

    // An answer its reader cannot make sense of: the program is killed, the error goes on.
    WineProcess process = command().startWine({}, FDir);
    // Returns 0 while there is no output, so the exchange keeps waiting, and throws once the first
    // bytes of "answer x" arrive.
    const auto refuse = [](std::string_view out) -> size_t {
        if (!out.empty()) {
            throw std::runtime_error("not an answer: " + std::string(out));
        }
        return 0;
    };
    EXPECT_THROW(process.exchange("x\n", refuse, timeout, "answering"), std::runtime_error);
    EXPECT_FALSE(process.running());
}

// A program kept running holds none of the caller's descriptors: a pipe the caller closes
// ends for its reader, as a shell running "wine cmd /c pause" waits for it to.
TEST_F(WineCommandTest, AKeptProgramHoldsNoneOfTheCallersPipes) {
    ::setenv("WINE", script("bin/waiting", "#!/bin/sh\nexec cat >/dev/null\n").c_str(), 1);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0); // inheritable, as popen's are
    // Started while both ends of the pipe are open, so a program that inherited descriptors would
    // hold a copy of the writing end.
    WineProcess process = command().startWine({}, FDir);
    ::close(fds[1]);
    // Once the last writing end is closed, poll reports the hang-up even though only POLLIN was
    // asked for, so it returns 1. A copy left in the program would let the 5 seconds run out and
    // give 0.
    pollfd end{fds[0], POLLIN, 0};
    EXPECT_EQ(::poll(&end, 1, 5000), 1) << "the pipe stayed open in the program";
    char c;
    // A read of 0 bytes is the end of the pipe, not data.
    EXPECT_EQ(::read(fds[0], &c, 1), 0);
    ::close(fds[0]);
}

TEST_F(WineCommandTest, MissingWineIsReportedClearly) {
    // Written with spit and not script(), so it is never made executable.
    const std::string notExecutable = (FDir / "plain-file").string();
    spit(notExecutable, "#!/bin/sh\n");
    // This file exists and is executable, so it passes the check made on WINE. The start fails
    // later, at exec, because the interpreter named in its first line is absent; that is the
    // source of "No such file or directory".
    const std::string badInterpreter = script("bin/broken", "#!/nonexistent/interpreter\n");
    fs::create_directories(FDir / "empty");
    const struct {
        std::optional<std::string> wine;
        std::string path;
        std::string message;
    } cases[] = {
        {FDir.string() + "/nowhere/wine", "/usr/bin:/bin",
         "Wine cannot be started: WINE is set to \"" + FDir.string() +
             "/nowhere/wine\", which is not a program that can be run"},
        {notExecutable, "/usr/bin:/bin",
         "Wine cannot be started: WINE is set to \"" + notExecutable +
             "\", which is not a program that can be run"},
        {std::nullopt, (FDir / "empty").string(),
         "Wine cannot be started: \"wine\" was not found on PATH; install Wine or set WINE to "
         "the program"},
        {badInterpreter, "/usr/bin:/bin",
         "Wine cannot be started: " + badInterpreter + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        c.wine ? ::setenv("WINE", c.wine->c_str(), 1) : ::unsetenv("WINE");
        ::setenv("PATH", c.path.c_str(), 1);
        try {
            std::string exported;
            command().regExport("HKCU\\X", exported);
            ADD_FAILURE() << "started: " << c.message;
        } catch (const WineStartError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    ::setenv("WINESERVER", (FDir / "nowhere" / "wineserver").c_str(), 1);
    // A WINESERVER that names no program is refused with the same type of error as a bad WINE.
    EXPECT_THROW(command().runWineserver({"-k"}), WineStartError);
}

TEST_F(WineCommandTest, ProgramsAreFoundAsWinetricksFindsThem) {
    const std::string wine = script("a/wine", "#!/bin/sh\n");
    const std::string besideWine = script("a/wineserver", "#!/bin/sh\n");
    const std::string otherWine = script("b/wine-dev", "#!/bin/sh\n");
    const std::string onPath = script("c/wineserver", "#!/bin/sh\n");
    const std::string wineOnPath = script("c/wine", "#!/bin/sh\n");
    const std::string explicitServer = script("d/my-wineserver", "#!/bin/sh\n");
    const std::string path = (FDir / "c").string() + ":/usr/bin:/bin";
    // Folder a holds both programs, b only a wine, and c is the one on PATH. The server is taken
    // from WINESERVER first, then from beside the wine, then from PATH: b/wine-dev has none beside
    // it, so c/wineserver is found. A bare "wine" in WINE is itself looked up on PATH.
    const struct {
        std::optional<std::string> wine;
        std::optional<std::string> wineserver;
        std::string wantWine;
        std::string wantServer;
    } cases[] = {
        {wine, std::nullopt, wine, besideWine},
        {otherWine, std::nullopt, otherWine, onPath},
        {wine, explicitServer, wine, explicitServer},
        {std::nullopt, std::nullopt, wineOnPath, onPath},
        {"wine", std::nullopt, wineOnPath, onPath},
    };
    ::setenv("PATH", path.c_str(), 1);
    for (const auto& c : cases) {
        c.wine ? ::setenv("WINE", c.wine->c_str(), 1) : ::unsetenv("WINE");
        c.wineserver ? ::setenv("WINESERVER", c.wineserver->c_str(), 1) : ::unsetenv("WINESERVER");
        const WinePrograms found = findWinePrograms();
        EXPECT_EQ(found.wine, c.wantWine);
        EXPECT_EQ(found.wineserver, c.wantServer) << found.wine;
    }
}

// A process holding the prefix's server lock as Wine's server does, running a program of
// our choosing (record locks outlive exec), so /proc shows that program as the server.
class ServerProcess {
  public:
    // Returns once the child holds the lock and /proc shows the wanted program, so a test can look
    // for the server straight away. The wait for /proc is bounded at 200 steps of 10 ms, about 2
    // seconds.
    ServerProcess(const fs::path& prefix, const std::string& program) {
        // The prefix names a server folder of its own in /tmp, as Wine's does.
        char name[] = "/tmp/kvt-server-XXXXXX";
        FDir = ::mkdtemp(name);
        // Only the folder's name is written, not its path. It has to be there before
        // wineServerLockFiles is called, which is expected to give a lock file inside that folder.
        spit(prefix / "wineserver", FDir.filename().string());
        for (const auto& lock : wineServerLockFiles(prefix)) {
            if (lock.string().rfind(FDir.string(), 0) == 0) {
                FLock = lock;
            }
        }
        fs::create_directories(FLock.parent_path());
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        // The lock is taken in the child because record locks belong to a process and are not
        // inherited across fork.
        FPid = ::fork();
        if (FPid == 0) {
            ::close(ready[0]);
            // The descriptor is left open and without close-on-exec on purpose: closing any
            // descriptor of the file would drop the process's lock on it.
            const int fd = ::open(FLock.c_str(), O_RDWR | O_CREAT, 0600);
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_len = 1;
            ::fcntl(fd, F_SETLK, &fl);
            // Sent after the lock call, so the parent does not go on before the child has made it.
            [[maybe_unused]] auto w = ::write(ready[1], "x", 1);
            ::close(ready[1]);
            ::execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        char c;
        // Blocks until the child's byte arrives. If the child dies first the read returns 0, since
        // the parent has already closed its own writing end.
        [[maybe_unused]] auto r = ::read(ready[0], &c, 1);
        ::close(ready[0]);
        // Until the exec is done /proc still shows the test program.
        for (int i = 0; i < 200 && fs::read_symlink("/proc/" + std::to_string(FPid) + "/exe") !=
                                       fs::path(program);
             ++i) {
            ::usleep(10000);
        }
    }
    ~ServerProcess() {
        // FPid stays -1 when the pipe or the fork failed, and kill with -1 would signal every
        // process the user may signal.
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(FDir, ec);
    }
    // A copy would kill the same process and remove the same folder a second time.
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

  private:
    fs::path FDir;
    fs::path FLock;
    pid_t FPid = -1;
};

// A runner's Wine serves the prefix: its own wine is used, not the one on PATH; WINE still
// comes first; a server with no wine beside it is named in the error.
TEST_F(WineCommandTest, TheWineOfTheRunningServerIsUsed) {
    const std::string wineOnPath = script("path/wine", "#!/bin/sh\n");
    ::setenv("PATH", (FDir / "path").c_str(), 1);
    const fs::path runner = FDir / "runner" / "bin";
    const fs::path lonely = FDir / "lonely";
    fs::create_directories(runner);
    fs::create_directories(lonely);
    // The server's program must be a real file: /proc names the file, not a link to it.
    fs::copy_file("/bin/sleep", runner / "wineserver");
    // Copies of sleep accept the "60" that ServerProcess passes, so they stay alive under the name
    // wineserver until the destructor kills them.
    fs::copy_file("/bin/sleep", lonely / "wineserver");
    const std::string runnerWine = script("runner/bin/wine", "#!/bin/sh\n");

    ::unsetenv("WINE");
    EXPECT_EQ(findWinePrograms(FPrefix).wine, wineOnPath) << "no server runs";
    {
        // The block ends this server and frees its lock before the next one is started on the same
        // prefix.
        ServerProcess server(FPrefix, (runner / "wineserver").string());
        const WinePrograms found = findWinePrograms(FPrefix);
        EXPECT_EQ(found.wine, runnerWine);
        EXPECT_EQ(found.wineserver, (runner / "wineserver").string());
        ::setenv("WINE", wineOnPath.c_str(), 1);
        EXPECT_EQ(findWinePrograms(FPrefix).wine, wineOnPath) << "WINE comes first";
        ::unsetenv("WINE");
    }
    {
        // PATH still leads to a working wine here. The run must refuse it all the same, since that
        // wine does not belong to the server already serving the prefix.
        ServerProcess server(FPrefix, (lonely / "wineserver").string());
        try {
            command().runWine({});
            ADD_FAILURE() << "ran a Wine that is not the server's";
        } catch (const WineStartError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Wine cannot be started: the Wine server of this prefix runs " +
                          (lonely / "wineserver").string() +
                          ", and no wine program lies beside it; set WINE to the wine of the "
                          "Wine that started it");
        }
    }
}

} // namespace
} // namespace kvt
