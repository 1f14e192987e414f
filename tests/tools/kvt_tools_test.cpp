/*
 * Pins down the text and path helpers, mostly with tables of inputs and wanted results. The text
 * helpers need no setup. The folder tests each create a TempPrefix, which must live as long as the
 * checks: it supplies drive C and makes it the current folder, so relative Windows paths resolve
 * there. Results are checked on the host side as well, to show what was really created.
 */
#include "tools/kvt_tools.h"

#include "tests/support/test_env.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace kvt {
namespace {

namespace fs = std::filesystem;

// In aaa, the pattern aa matches at the first letter and the search goes on behind it, so one a is
// left over: ba. Case counts, so %borland does not match %BORLAND.
TEST(ReplaceAll, ReplacesFromTheLeftWithoutOverlap) {
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        const char* want;
    } cases[] = {
        {"aaa", "aa", "b", "ba"},
        {"aaa", "aa", "bb", "bba"},
        {"a.b.c", ".", ";", "a;b;c"},
        {"abc", "", "x", "abc"},
        {"abc", "b", "b", "abc"},
        {"", "a", "b", ""},
        {"%BORLAND\\lib", "%borland", "C:\\D3", "%BORLAND\\lib"},
        {"%borland\\lib;%borland\\bin", "%borland", "C:\\D3", "C:\\D3\\lib;C:\\D3\\bin"},
        {"xx", "x", "xyx", "xyxxyx"}, // inserted text is not searched again
        {"abab", "ab", "", ""},
        {"IDAPI32.DLLIDAPI32.DLL", "IDAPI32.DLL", "KVT3235.DLL", "KVT3235.DLLKVT3235.DLL"},
        {"tail-a", "a", "b", "tbil-b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReplaceAll(c.text, c.from, c.to), c.want)
            << c.text << " / " << c.from << " -> " << c.to;
    }
}

// Positions count from 1, and 0 means not found. In abcabc, bc stands at 2 and 5; a search from 3
// skips the first and returns 5, counted from the start of the text. A match right at the start
// position counts.
TEST(PosFrom, FindsFromTheStartPosition) {
    struct Case {
        const char* text;
        const char* pattern;
        size_t start;
        size_t want;
    } cases[] = {
        {"abcabc", "bc", 3, 5}, {"abc", "abcd", 1, 0},  {"abc", "c", 4, 0},
        {"", "a", 1, 0},        {"abc", "", 1, 0},      {"abcabc", "abc", 1, 1},
        {"abcabc", "c", 3, 3},  {"abcab", "abc", 2, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PosFrom(c.text, c.pattern, c.start), c.want) << c.text << "/" << c.pattern;
        // The PatternFirst form takes the pattern before the text and must give the same result.
        EXPECT_EQ(PosFrom(PatternFirst, c.pattern, c.text, c.start), c.want);
    }
}

// The semicolons stand at 2 and 4, so a search from 5 finds none and returns 0.
TEST(CharPosFrom, FindsFromTheStartPosition) {
    EXPECT_EQ(CharPosFrom("a;b;c", ';', 3), 4u);
    EXPECT_EQ(CharPosFrom("a;b;c", ';', 1), 2u);
    EXPECT_EQ(CharPosFrom("a;b;c", ';', 5), 0u);
    EXPECT_EQ(CharPosFrom("", ';', 1), 0u);
}

// Only the first equals sign splits, so the value of a = b = c keeps the second one. A line
// without one is all name. Spaces and control characters are trimmed at both ends of each part.
TEST(ExtractPair, SplitsAtTheFirstEqualsAndTrims) {
    struct Case {
        const char* line;
        const char* name;
        const char* value;
    } cases[] = {
        {" a = b = c ", "a", "b = c"},
        {" abc ", "abc", ""},
        {"a=", "a", ""},
        {"=v", "", "v"},
        {"\t\x01name\x1F=\tval\r", "name", "val"},
        {"\xA0x\xA0=\xE9 ", "\xA0x\xA0", "\xE9"}, // bytes from 128 up are not trimmed
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractPairName(c.line), c.name) << c.line;
        EXPECT_EQ(ExtractPairValue(c.line), c.value) << c.line;
    }
}

// Runs of backslashes shrink to one, but a leading run of two or more becomes exactly two, which
// keeps network paths intact: three before server give two. The closing backslash is added only
// where it is missing.
TEST(NormalizeDir, EndsInOneBackslashAndKeepsALeadingPair) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"", ""},
        {"C:\\Lib", "C:\\Lib\\"},
        {"C:\\\\Lib\\\\", "C:\\Lib\\"},
        {"\\\\server\\share", "\\\\server\\share\\"},
        {"\\\\\\server", "\\\\server\\"},
        {"\\", "\\"},
        {"\\\\", "\\\\"},
        {"a\\\\\\\\b", "a\\b\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NormalizeDir(c.in), c.want) << c.in;
    }
}

TEST(GetSystemDir, IsTheSystemFolderAsWindowsNamesIt) {
    test::TempPrefix p;
    EXPECT_EQ(GetSystemDir(), "C:\\windows\\system32");
}

// Names match in any case, so c:\BORLAND finds the folder Borland. A file is not a folder, and Q:
// is a drive the fresh prefix does not have.
TEST(DirExists, FoldersAndDriveRootsOnly) {
    test::TempPrefix p;
    p.makeDir("Borland/Delphi 3");
    p.writeFile("Borland/file.txt", "x");
    struct Case {
        const char* path;
        bool want;
    } cases[] = {
        {"C:\\", true},
        {"C:", true},
        {"c:\\BORLAND", true},
        {"C:\\Borland\\", true},
        {"C:\\Borland\\Delphi 3", true},
        {"C:\\Borland\\file.txt", false},
        {"C:\\Borland\\missing", false},
        {"Q:\\", false},
        {"Borland", true}, // relative to the current folder C:\ .
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DirExists(c.path), c.want) << c.path;
    }
}

TEST(CreatePath, CreatesEachMissingFolder) {
    test::TempPrefix p;
    EXPECT_TRUE(CreatePath("C:\\A\\B"));
    EXPECT_TRUE(fs::is_directory(p.hostC("A/B")));
    // Finds A and B despite the other case, then makes C and D; the doubled and the closing
    // backslash add no folder.
    EXPECT_TRUE(CreatePath("c:\\a\\b\\C\\\\D\\"));
    EXPECT_TRUE(fs::is_directory(p.hostC("A/B/C/D"))) << "existing names are found in any case";
    // Without a drive letter, a leading backslash means the root of the current drive, here C.
    EXPECT_TRUE(CreatePath("\\Rooted\\X"));
    EXPECT_TRUE(fs::is_directory(p.hostC("Rooted/X")));
    EXPECT_TRUE(CreatePath("Rel\\Y"));
    EXPECT_TRUE(fs::is_directory(p.hostC("Rel/Y")));
}

TEST(CreatePath, DriveAloneIsTrueAndTouchesNothing) {
    test::TempPrefix p;
    // Counting the entries at the root of drive C before and after shows that no folder was added
    // there.
    const auto before = std::distance(fs::directory_iterator(p.driveC()), fs::directory_iterator());
    for (const char* path : {"", "C:", "C:\\", "\\\\server\\share", "\\\\server\\"}) {
        EXPECT_TRUE(CreatePath(path)) << path;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(p.driveC()), fs::directory_iterator()), before);
}

TEST(CreatePath, StopsAtAFileInTheWay) {
    test::TempPrefix p;
    p.writeFile("A", "a file");
    EXPECT_FALSE(CreatePath("C:\\A\\B\\C"));
    // The file A blocks the path at its first step, so nothing below it is made.
    EXPECT_FALSE(fs::exists(p.hostC("A/B")));
    EXPECT_FALSE(CreatePath("Q:\\X"));
}

TEST(CreatePath, KeepsWhatItMadeBeforeAFailure) {
    test::TempPrefix p;
    p.writeFile("Keep/Stop", "file");
    // Made is created, the two dots lead back to Keep, and Stop is a file, so the call fails
    // there. Folders made up to that point are not taken back, and Never is not reached.
    EXPECT_FALSE(CreatePath("C:\\Keep\\Made\\..\\Stop\\Never"));
    EXPECT_TRUE(fs::is_directory(p.hostC("Keep/Made")));
    EXPECT_FALSE(fs::exists(p.hostC("Keep/Stop/Never")));
}

} // namespace
} // namespace kvt
