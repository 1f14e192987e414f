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

// A pass in pieces hands out every byte from its start once, in order, each piece but the
// last ending after a line break, whether the file is mapped (read through a buffer that
// grows for a line longer than it) or in memory.
TEST(FilePieces, HandOutTheFileInWholeLines) {
    test::TempPrefix prefix;
    const fs::path file = prefix.root().parent_path() / "pieces.reg";
    std::string lines;
    for (int i = 0; lines.size() < 300 * 1024; ++i) {
        lines += "\"v" + std::to_string(i) + "\"=\"" + std::string(i % 90, 'x') + "\"\n";
    }
    struct Case {
        const char* name;
        std::string content;
        size_t from;
    } cases[] = {
        {"short lines", lines, 0},
        {"from within the file", lines, 1000},
        {"a line longer than a piece", lines + std::string(200 * 1024, 'h') + "\n" + lines, 7},
        {"no line break at the end", lines + "\"last\"=\"1\"", 0},
    };
    for (const Case& c : cases) {
        test::spit(file, c.content);
        for (const bool map : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (map ? ", mapped" : ", in memory"));
            AllowMappedFiles(map);
            FileBytes bytes;
            ASSERT_TRUE(FileBytes::read(file, bytes));
            ASSERT_EQ(mapped(file), map);
            FilePieces pieces(bytes, c.from);
            std::string_view piece;
            size_t offset = 0;
            std::string whole;
            int count = 0;
            while (pieces.next(piece, offset)) {
                EXPECT_EQ(offset, c.from + whole.size());
                ASSERT_FALSE(piece.empty());
                if (offset + piece.size() < c.content.size()) {
                    EXPECT_EQ(piece.back(), '\n') << "piece " << count;
                }
                whole += piece;
                ++count;
            }
            EXPECT_FALSE(pieces.failed());
            EXPECT_TRUE(whole == c.content.substr(c.from));
            EXPECT_EQ(count > 1, map) << "a copy in memory is one piece";
        }
    }
    AllowMappedFiles(false);
}

} // namespace
} // namespace kvt
