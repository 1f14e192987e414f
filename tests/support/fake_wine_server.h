// A Wine server of a prefix, as far as the program can tell: a child process holding the
// server's lock (a process never sees its own record locks).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace kvt::test {

class FakeWineServer {
  public:
    explicit FakeWineServer(const std::filesystem::path& prefix);
    ~FakeWineServer() { stop(); }
    FakeWineServer(const FakeWineServer&) = delete;
    FakeWineServer& operator=(const FakeWineServer&) = delete;
    void stop();

  private:
    std::filesystem::path FDir;
    int FRelease[2] = {-1, -1};
    pid_t FChild = 0;
    std::optional<std::string> FOldWine;
};

} // namespace kvt::test
