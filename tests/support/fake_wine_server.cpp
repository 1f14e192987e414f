/*
 * Makes a prefix look as if its Wine server were running. The constructor builds a server folder
 * and forks a child that asks for a lock on the first byte of the lock file in it. Two pipes order
 * the processes: on one the child reports that the lock call is done, on the other it waits until
 * the parent closes the write end. stop() closes that end, reaps the child, removes the folder and
 * puts WINE back.
 */
#include "tests/support/fake_wine_server.h"

#include "tests/support/test_env.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvt::test {

namespace fs = std::filesystem;

FakeWineServer::FakeWineServer(const fs::path& prefix) {
    // No real Wine can reach this server, so none is used while it runs: the program then
    // meets a running server that it cannot write through.
    if (const char* wine = std::getenv("WINE")) {
        // Copied, because setenv below may invalidate the string that getenv returned.
        FOldWine = wine;
    }
    ::setenv("WINE", "/nonexistent/kvt-test-wine", 1);
    char name[] = "/tmp/wine-kvtXXXXXX";
    FDir = ::mkdtemp(name);
    spit(prefix / "wineserver", fs::path(FDir).filename().string());
    struct stat st {};
    ::stat(prefix.c_str(), &st);
    char leaf[64];
    // Device and inode of the prefix in hex: device 0x801 and inode 0x2a give server-801-2a.
    std::snprintf(leaf, sizeof leaf, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    const fs::path dir = FDir / leaf;
    fs::create_directories(dir);
    const fs::path lock = dir / "lock";
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(FRelease) != 0) {
        throw std::runtime_error("pipe");
    }
    FChild = ::fork();
    if (FChild == 0) {
        ::close(FRelease[1]); // so that the parent's close ends the read below
        ::close(ready[0]);
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_len = 1;
        ::fcntl(fd, F_SETLK, &fl);
        char c = 1;
        [[maybe_unused]] auto w = ::write(ready[1], &c, 1);
        [[maybe_unused]] auto r = ::read(FRelease[0], &c, 1);
        ::_exit(0);
    }
    char c;
    [[maybe_unused]] auto r = ::read(ready[0], &c, 1);
    ::close(ready[0]);
    ::close(ready[1]);
}

void FakeWineServer::stop() {
    if (FChild > 0) {
        ::close(FRelease[1]);
        ::waitpid(FChild, nullptr, 0);
        ::close(FRelease[0]);
        // Marks the server as stopped, so the destructor's call after an explicit stop() does
        // nothing.
        FChild = 0;
        fs::remove_all(FDir);
        FOldWine ? ::setenv("WINE", FOldWine->c_str(), 1) : ::unsetenv("WINE");
    }
}

} // namespace kvt::test
