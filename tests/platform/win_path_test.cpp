/*
 * Checks how Windows path names are completed, mapped to host files and mapped back. Each test
 * builds its own temporary prefix, whose dosdevices links decide which host folder a drive letter
 * stands for, and then calls the path functions, which take no prefix argument. Names are compared
 * as bytes, so the letter case of a result matters.
 */
#include "platform/win_path.h"

#include "platform/prefix.h"
#include "tests/support/test_env.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace kvt {
namespace {

namespace fs = std::filesystem;

TEST(WinPath, FullPathNamesMatchTheRecordedOnes) {
    test::TempPrefix prefix;
    const auto rows = test::readTsv(test::dataFile("vectors/fileapi.tsv"));
    int checked = 0;
    for (const auto& row : rows) {
        // The table also records other functions; column 2 holds the input and column 5 the
        // result.
        if (row[1] != "GetFullPathNameA") {
            continue;
        }
        EXPECT_EQ(fullPathName(test::unescapeVector(row[2])), test::unescapeVector(row[5]))
            << row[0];
        ++checked;
    }
    // Without this the test would pass if no row named the function.
    EXPECT_GT(checked, 5);
}

TEST(WinPath, RelativeAndDriveRelativeFormsStartAtTheCurrentFolder) {
    test::TempPrefix prefix;
    prefix.makeDir("work/sub");
    // The current folder belongs to the whole process, and the relative cases below are completed
    // from it.
    fs::current_path(prefix.hostC("work"));
    // A leading backslash keeps only the current drive, and D:rel starts at the root of D: because
    // the current folder is on C:. Surplus ".." parts stop at the root, and a final backslash
    // stays.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"x.txt", "C:\\work\\x.txt"},
        {"..\\y", "C:\\y"},
        {"\\top", "C:\\top"},
        {"c:rel", "C:\\work\\rel"},
        {"D:rel", "D:\\rel"},
        {"C:/a/b/../c", "C:\\a\\c"},
        {"\\\\srv\\share\\d\\", "\\\\srv\\share\\d\\"},
        {"C:\\..\\..", "C:\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fullPathName(c.in), c.out) << c.in;
    }
}

TEST(WinPath, ExistingNamesAreFoundWithoutRegardToCase) {
    test::TempPrefix prefix;
    prefix.writeFile("Program Files/Borland/Delphi3/Lib/DB.dcu", "x");
    // The result carries the spelling found on disk, not the one asked for.
    const HostLocation found =
        resolveWindowsPath("c:\\PROGRAM FILES\\borland\\DELPHI3\\lib\\db.DCU");
    EXPECT_TRUE(found.exists);
    EXPECT_EQ(found.path, prefix.hostC("Program Files/Borland/Delphi3/Lib/DB.dcu"));

    // Folders that exist take their spelling from disk, so "program files" becomes "Program
    // Files"; from New on nothing exists, so the parent is missing too.
    const HostLocation fresh = resolveWindowsPath("C:\\program files\\Borland\\New\\Name.Txt");
    EXPECT_FALSE(fresh.exists);
    EXPECT_FALSE(fresh.parentExists);
    EXPECT_EQ(fresh.path, prefix.hostC("Program Files/Borland/New/Name.Txt"))
        << "new names keep the case given";
}

TEST(WinPath, NonAsciiNamesTravelAsUtf8OnTheHost) {
    test::TempPrefix prefix;
    prefix.writeFile("caf\xC3\xA9/\xE2\x82\xAC.txt", "x");
    // The Windows side has one byte per character: 0xC9 must find the é stored as C3 A9, and 0x80
    // is the euro sign stored as E2 82 AC. The way back gives 0xE9, the case on disk.
    const HostLocation found = resolveWindowsPath("C:\\CAF\xC9\\\x80.TXT");
    EXPECT_TRUE(found.exists);
    EXPECT_EQ(hostToWindowsPath(found.path), "C:\\caf\xE9\\\x80.txt");
}

TEST(WinPath, SystemFolderIsRedirectedOnA64BitPrefix) {
    test::TempPrefix prefix;
    prefix.writeFile("windows/syswow64/pkg.bpl", "32");
    prefix.writeFile("windows/system32/drivers/etc/hosts", "h");
    // Only whole folder names count, so system32x is left alone. drivers\etc and spool stay in the
    // real system32, and Sysnative is the name that reaches it on purpose.
    struct Case {
        const char* windows;
        const char* host;
    } cases[] = {
        {"C:\\windows\\system32\\pkg.bpl", "windows/syswow64/pkg.bpl"},
        {"c:\\WINDOWS\\SYSTEM32", "windows/syswow64"},
        {"C:\\windows\\system32\\drivers\\etc\\hosts", "windows/system32/drivers/etc/hosts"},
        {"C:\\windows\\system32\\spool\\x", "windows/system32/spool/x"},
        {"C:\\windows\\Sysnative\\x.dll", "windows/system32/x.dll"},
        {"C:\\windows\\system32x\\y", "windows/system32x/y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolveWindowsPath(c.windows).path, prefix.hostC(c.host)) << c.windows;
    }
}

TEST(WinPath, HostPathsTakeTheDriveWithTheLongestTarget) {
    test::TempPrefix prefix;
    prefix.makeDir("data/deep");
    // The target of D: lies inside that of C:, so data/deep could be C:\data\deep or D:\deep; the
    // longer target wins.
    fs::create_directory_symlink(prefix.hostC("data"), prefix.root() / "dosdevices" / "d:");
    EXPECT_EQ(hostToWindowsPath(prefix.hostC("data/deep")), "D:\\deep");
    EXPECT_EQ(hostToWindowsPath(prefix.hostC("windows")), "C:\\windows");
    EXPECT_EQ(hostToWindowsPath("/etc/hostname"), "Z:\\etc\\hostname");
    EXPECT_EQ(currentWindowsDirectory(), "C:\\");
    // Z: was the only drive whose target covers /etc, so the name now has no Windows form.
    fs::remove(prefix.root() / "dosdevices" / "z:");
    EXPECT_EQ(hostToWindowsPath("/etc/hostname"), "") << "no drive reaches it";
}

TEST(WinPath, UncPathsUseTheUncFolderOfDosdevices) {
    test::TempPrefix prefix;
    fs::create_directories(prefix.root() / "dosdevices" / "unc" / "server" / "share" / "dir");
    // The server, share and folder names are matched without regard to case, as on a drive.
    const HostLocation loc = resolveWindowsPath("\\\\SERVER\\Share\\Dir");
    EXPECT_TRUE(loc.exists);
    EXPECT_TRUE(loc.driveMapped);
    EXPECT_FALSE(resolveWindowsPath("\\\\other\\share\\x").driveMapped);
}

} // namespace
} // namespace kvt
