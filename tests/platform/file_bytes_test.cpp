#include "platform/file_bytes.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

namespace kvt {
namespace {

namespace fs = std::filesystem;

bool mapped(const fs::path& file) {
    return test::slurp("/proc/self/maps").find(file.string()) != std::string::npos;
}

// Only a plain file of one name is mapped, and only where the process allows it: Wine
// rewrites a linked file in place, which a mapping would see change under it.
TEST(FileBytes, MapsOnlyPlainFilesOfOneNameWhereAllowed) {
    test::TempPrefix prefix;
    const fs::path dir = prefix.root().parent_path();
    std::string content(300 * 1024, 'x');
    content += "end";
    test::spit(dir / "plain.reg", content);
    test::spit(dir / "small.reg", "small");
    test::spit(dir / "linked.reg", content);
    fs::create_hard_link(dir / "linked.reg", dir / "second-name.reg");
    fs::create_symlink(dir / "plain.reg", dir / "symlink.reg");
    struct Case {
        const char* file;
        bool allowed;
        bool mapped;
    } cases[] = {
        {"plain.reg", true, true},   {"plain.reg", false, false},  {"small.reg", true, false},
        {"linked.reg", true, false}, {"symlink.reg", true, false},
    };
    for (const Case& c : cases) {
        AllowMappedFiles(c.allowed);
        FileBytes bytes;
        ASSERT_TRUE(FileBytes::read(dir / c.file, bytes)) << c.file;
        EXPECT_EQ(bytes.view(), test::slurp(dir / c.file)) << c.file;
        EXPECT_EQ(mapped(dir / c.file), c.mapped) << c.file << (c.allowed ? "" : " (not allowed)");
        FileBytes moved = std::move(bytes);
        EXPECT_EQ(moved.size(), test::slurp(dir / c.file).size());
    }
    AllowMappedFiles(false);
    EXPECT_FALSE(mapped(dir / "plain.reg")) << "a mapping ends with its bytes";
    FileBytes missing;
    EXPECT_FALSE(FileBytes::read(dir / "missing.reg", missing));
}

} // namespace
} // namespace kvt
