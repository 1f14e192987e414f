/*
 * Opens Wine prefixes below a fresh temporary folder and checks what open creates, what it leaves
 * alone and which paths it refuses. A missing folder is filled with a minimal prefix, while one
 * that already has a system.reg is only read for its architecture.
 */
#include "platform/prefix.h"

#include "platform/errors.h"
#include "tests/support/test_env.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace kvt {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::spit;

class PrefixTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in the string itself, so the pattern must be a
        // writable copy and holds the real path afterwards.
        std::string pattern = (fs::temp_directory_path() / "kvt-prefix-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base = pattern;
    }
    void TearDown() override { fs::remove_all(base); }
    fs::path base;
};

TEST_F(PrefixTest, DefaultPathFollowsWineprefixThenHome) {
    const char* old = std::getenv("WINEPREFIX");
    // Copied at once, since the setenv calls below may invalidate the pointer that getenv gave.
    const std::string saved = old ? old : "";
    ::setenv("WINEPREFIX", "/some/where", 1);
    EXPECT_EQ(WinePrefix::defaultPath(), fs::path("/some/where"));
    ::setenv("WINEPREFIX", "", 1);
    // An empty variable counts as unset, so the path falls back to the home folder just as it does
    // after unsetenv.
    EXPECT_EQ(WinePrefix::defaultPath(), fs::path(std::getenv("HOME")) / ".wine");
    ::unsetenv("WINEPREFIX");
    EXPECT_EQ(WinePrefix::defaultPath(), fs::path(std::getenv("HOME")) / ".wine");
    if (old) {
        ::setenv("WINEPREFIX", saved.c_str(), 1);
    }
}

TEST_F(PrefixTest, MissingFolderBecomesAMinimalPrefixWineAdopts) {
    const fs::path root = base / "new";
    const auto prefix = WinePrefix::open(root);
    EXPECT_TRUE(prefix->is64Bit());
    EXPECT_EQ(slurp(root / "system.reg"),
              "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n"
              "#arch=win64\n");
    EXPECT_EQ(slurp(root / "user.reg"), "WINE REGISTRY Version 2\n;; All keys relative to "
                                        "REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n");
    EXPECT_TRUE(fs::is_directory(root / "drive_c" / "windows" / "system32"));
    EXPECT_TRUE(fs::is_directory(root / "drive_c" / "windows" / "syswow64"));
    // read_symlink gives the text stored in the link; being relative, it still holds if the whole
    // prefix is moved. The is_directory check further down follows the link and shows that it
    // leads to a folder.
    EXPECT_EQ(fs::read_symlink(root / "dosdevices" / "c:"), fs::path("../drive_c"));
    EXPECT_EQ(fs::read_symlink(root / "dosdevices" / "z:"), fs::path("/"));
    EXPECT_TRUE(fs::is_directory(root / "dosdevices" / "c:")) << "c: must lead to drive_c";
}

TEST_F(PrefixTest, ExistingPrefixIsNotTouchedAndItsArchIsRead) {
    const fs::path root = base / "p32";
    fs::create_directories(root);
    std::ofstream(root / "system.reg") << "WINE REGISTRY Version 2\n;; x\n\n#arch=win32\n";
    const auto prefix = WinePrefix::open(root);
    EXPECT_FALSE(prefix->is64Bit());
    // Neither the drive folder nor user.reg is added, although both are missing here.
    EXPECT_FALSE(fs::exists(root / "drive_c"));
    EXPECT_FALSE(fs::exists(root / "user.reg"));
}

TEST_F(PrefixTest, UnusablePathsGiveAnErrorNamingThem) {
    const fs::path file = base / "plain";
    std::ofstream(file) << "x";
    try {
        WinePrefix::open(file);
        FAIL() << "a file is no prefix";
    } catch (const PrefixError& e) {
        EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("not a folder"), std::string::npos) << e.what();
    }
    // Nothing can be made below a plain file, so creating the missing folder fails and must
    // surface as the same error type.
    EXPECT_THROW(WinePrefix::open(file / "below"), PrefixError);
}

} // namespace
} // namespace kvt
