// kvtconfig runs its commands without loading a window library, and opens a window by
// becoming the windows' program. What a process loaded is what the dynamic loader reports
// while it runs (LD_DEBUG=libs: every library loaded, at the start or later, with its path)
// and what its memory maps hold. A program built static names no loader: it can load no
// library at all.
#include "tests/support/test_env.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kvt {
namespace {

namespace fs = std::filesystem;

// A started kvtconfig with a home of its own and the loader's report in `folder`.
class Started {
  public:
    Started(const fs::path& folder, const std::string& program,
            const std::vector<std::string>& args, const std::vector<std::string>& env)
        : FFolder(folder) {
        fs::create_directories(folder / "home/runtime");
        fs::permissions(folder / "home/runtime", fs::perms::owner_all);
        std::vector<std::string> all = {program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<std::string> environment = {
            "HOME=" + (folder / "home").string(),
            "XDG_RUNTIME_DIR=" + (folder / "home/runtime").string(),
            "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
            "LD_DEBUG=libs", "LD_DEBUG_OUTPUT=" + (folder / "loader").string()};
        environment.insert(environment.end(), env.begin(), env.end());
        std::vector<char*> argv;
        for (auto& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : environment) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t streams;
        ::posix_spawn_file_actions_init(&streams);
        ::posix_spawn_file_actions_addopen(&streams, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&streams, STDOUT_FILENO, (folder / "out").c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::posix_spawn_file_actions_addopen(&streams, STDERR_FILENO, (folder / "err").c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::posix_spawn(&FPid, argv[0], &streams, nullptr, argv.data(), envp.data()) != 0) {
            FPid = -1;
        }
        ::posix_spawn_file_actions_destroy(&streams);
    }
    ~Started() {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            wait();
        }
    }

    pid_t pid() const { return FPid; }
    // Its exit status, or -1 when it did not exit normally.
    int wait() {
        int status = 0;
        ::waitpid(FPid, &status, 0);
        FPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // What the loader reported so far (LD_DEBUG_OUTPUT gets the process number added).
    std::string loaderReport() const {
        std::string all;
        for (const auto& entry : fs::directory_iterator(FFolder)) {
            if (entry.path().filename().string().rfind("loader.", 0) == 0) {
                all += test::slurp(entry.path());
            }
        }
        return all;
    }
    std::string err() const { return test::slurp(FFolder / "err"); }

  private:
    fs::path FFolder;
    pid_t FPid = -1;
};

// The Qt libraries a report names.
std::vector<std::string> qtLibraries(const std::string& report) {
    std::vector<std::string> found;
    for (size_t at = report.find("libQt"); at != std::string::npos;
         at = report.find("libQt", at + 1)) {
        found.push_back(report.substr(at, report.find_first_of(" \n;", at) - at));
    }
    return found;
}

// Whether a program names a dynamic loader (an interpreter the system starts it with).
bool namesLoader(const fs::path& program) {
    std::ifstream in(program, std::ios::binary);
    Elf64_Ehdr header{};
    in.read(reinterpret_cast<char*>(&header), sizeof header);
    EXPECT_TRUE(in && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
                header.e_ident[EI_CLASS] == ELFCLASS64)
        << program;
    for (unsigned i = 0; in && i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        in.seekg(static_cast<std::streamoff>(header.e_phoff + i * header.e_phentsize));
        in.read(reinterpret_cast<char*>(&segment), sizeof segment);
        if (in && segment.p_type == PT_INTERP) {
            return true;
        }
    }
    return false;
}

class ProgramLibraries : public ::testing::Test {
  protected:
    test::TempPrefix prefix;
    fs::path scratch = prefix.root().parent_path() / "libraries";
    std::vector<std::string> withPrefix(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--prefix", prefix.root().string()});
        return args;
    }
};

TEST_F(ProgramLibraries, NoCommandLoadsQt) {
    const fs::path exported = scratch / "aliases.reg";
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--version"}, 0},
        {{"--help"}, 0},
        {withPrefix({"alias", "set", "db", "--global", "Path=C:\\db.mdb"}), 0},
        {withPrefix({"alias", "list", "--all", "--json"}), 0},
        {withPrefix({"alias", "show", "db"}), 0},
        {withPrefix({"alias", "export", "-o", exported.string()}), 0},
        {withPrefix({"alias", "import", exported.string(), "--dry-run"}), 0},
        {withPrefix({"setup", "--env", "Delphi 3", "--dry-run"}), 0},
        {withPrefix({"alias", "frobnicate"}), 2},
        // A window asked for without a display: the message, and still no Qt.
        {withPrefix({"/setup"}), 1},
    };
    const bool loader = namesLoader(KVT_BINARY);
    int run = 0;
    for (const Case& c : cases) {
        const std::string shown = c.args.back();
        Started started(scratch / std::to_string(run++), KVT_BINARY, c.args, {});
        ASSERT_GT(started.pid(), 0);
        EXPECT_EQ(started.wait(), c.status) << shown << ": " << started.err();
        const std::string report = started.loaderReport();
        if (loader) {
            // The report is there and names what was loaded: the check sees the libraries.
            EXPECT_NE(report.find("libc.so"), std::string::npos) << shown;
            EXPECT_EQ(qtLibraries(report), std::vector<std::string>()) << shown;
        } else {
            // No loader ran: nothing was loaded.
            EXPECT_EQ(report, "") << shown;
        }
    }
}

// The window is opened by the windows' program in the same process: whoever started
// kvtconfig waits for it, and can stop it.
TEST_F(ProgramLibraries, AWindowIsTheWindowProgramInTheSameProcess) {
    Started started(scratch / "window", KVT_BINARY, withPrefix({"/setup"}),
                    {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_GT(started.pid(), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string maps;
    while (maps.find("libQt6Widgets") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        maps = test::slurp("/proc/" + std::to_string(started.pid()) + "/maps");
    }
    EXPECT_NE(maps.find("libQt6Widgets"), std::string::npos) << started.err();
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(started.pid()) + "/exe").filename(),
              "kvtconfig-window");
    EXPECT_FALSE(qtLibraries(started.loaderReport()).empty());
    ::kill(started.pid(), SIGTERM);
    started.wait();
}

// kvtconfig copied away from its windows: a command still works; a window is refused with
// the program it looked for.
TEST_F(ProgramLibraries, AMissingWindowProgramIsNamed) {
    fs::create_directories(scratch / "bin");
    const fs::path alone = scratch / "bin/kvtconfig";
    fs::copy_file(KVT_BINARY, alone);
    {
        Started command(scratch / "command", alone.string(), {"--version"}, {});
        EXPECT_EQ(command.wait(), 0) << command.err();
    }
    Started window(scratch / "window", alone.string(), withPrefix({}),
                   {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(window.wait(), 1);
    const std::string err = window.err();
    EXPECT_NE(err.find("the window program " + scratch.string()), std::string::npos) << err;
    EXPECT_NE(err.find("/kvtconfig-window cannot be started: No such file or directory"),
              std::string::npos)
        << err;
}

} // namespace
} // namespace kvt
