// Tests make their own prefixes; anything that reaches for the default one gets a scratch
// folder instead of the user's ~/.wine.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

class ScratchDefaultPrefix : public ::testing::Environment {
  public:
    void SetUp() override {
        char scratch[] = "/tmp/kvt-test-default-XXXXXX";
        if (::mkdtemp(scratch)) {
            FDir = scratch;
            ::setenv("WINEPREFIX", (FDir + "/prefix").c_str(), 1);
        }
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(FDir, ec);
    }

  private:
    std::string FDir;
};

const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new ScratchDefaultPrefix);

} // namespace
