/*
 * Checks how a tool's library is redirected to the engine and brought back, by comparing files
 * under a temporary prefix with the lines and questions a scripted host records. Redirecting first
 * saves the library beside itself with ".old" added, then writes the patched content under the
 * original name; restoring reverses that. The host's answers must be queued before the call that
 * asks. Its OnLog hook lets a test cause a failure exactly between saving and writing.
 */
#include "setup/tools_redirection.h"

#include "platform/errors.h"
#include "platform/host_io.h"
#include "tests/support/setup_fixture.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace kvt {
namespace {

namespace fs = std::filesystem;
// A Windows path. The fixture maps it into the prefix, and fixture.host() gives the real location.
const std::string kDbx = "C:\\D3\\Bin\\DBX30.DPL";

TEST(RedirectTool, FirstRedirectionSavesAndPatchesInEightLines) {
    test::TempPrefix prefix;
    test::SetupFixture fixture(prefix);
    fixture.writeWindowsFile(kDbx, "IDAPI32.DLL original");
    test::ScriptedHost host;
    RedirectTool("Database Explorer", kDbx, {"3x", "35,30", host});
    // Comparing the whole list also fixes the order: the original is reported as saved before it
    // is read and patched.
    EXPECT_EQ(host.Log, (std::vector<std::string>{
                            "", "Saving original Database Explorer...",
                            "The original Database Explorer has been saved to " + kDbx + ".old.",
                            "", "Reading original Database Explorer...",
                            "Patching Database Explorer...", "Writing patched Database Explorer...",
                            "The patched Database Explorer has been written to " + kDbx + "."}));
    EXPECT_EQ(fixture.readWindowsFile(kDbx), "KVT323x.DLL original");
    EXPECT_EQ(fixture.readWindowsFile(kDbx + ".old"), "IDAPI32.DLL original");

    // Redirect again: the question comes; Cancel changes nothing.
    test::ScriptedHost again;
    // The scripted false stands for Cancel. The question comes because the first call left a
    // ".old" file.
    again.expectConfirm(false);
    RedirectTool("Database Explorer", kDbx, {"3x", "35,30", again});
    ASSERT_EQ(again.Confirms.size(), 1u);
    EXPECT_EQ(again.Confirms[0].second, "Patch Database Explorer");
    EXPECT_EQ(again.Confirms[0].first,
              "DANGER!! READ THIS CAREFULLY!!\r\n\r\nThere already is a saved copy of Database "
              "Explorer.  Overwrite it?\r\n\r\nIf you have already patched it once, you should "
              "NOT overwrite it now.  Otherwise you will lose the original file.  Overwrite it "
              "only if you have reinstalled Delphi.");
    EXPECT_EQ(again.Log.back(), "Aborted.");
    // The saved copy must still be the original. Overwriting it now would store the patched
    // library in its place.
    EXPECT_EQ(fixture.readWindowsFile(kDbx + ".old"), "IDAPI32.DLL original");

    // Restore: the original is back and no saved copy is left; a second restore says so.
    test::ScriptedHost restore;
    // The library is present this time, so the log has a line for deleting the modified copy
    // before the original returns.
    RestoreOriginal("Database Explorer", kDbx, restore);
    EXPECT_EQ(restore.Log,
              (std::vector<std::string>{"", "Restoring original Database Explorer...",
                                        "Deleting existing modified copy of Database Explorer...",
                                        "The original Database Explorer has been restored to " +
                                            kDbx + "."}));
    EXPECT_EQ(fixture.readWindowsFile(kDbx), "IDAPI32.DLL original");
    EXPECT_FALSE(fixture.exists(kDbx + ".old"));
    // A fresh host, so the log holds only the second attempt, which finds no ".old" and gives up.
    test::ScriptedHost twice;
    RestoreOriginal("Database Explorer", kDbx, twice);
    EXPECT_EQ(twice.Log,
              (std::vector<std::string>{
                  "", "Restoring original Database Explorer...",
                  "The " + kDbx + ".old was never converted,",
                  "or the saved original file " + kDbx + ".old has been deleted.", "Aborted."}));
}

TEST(RedirectTool, ConfirmingASecondRedirectionSavesThePatchedLibrary) {
    test::TempPrefix prefix;
    test::SetupFixture fixture(prefix);
    // The name is in small letters, yet it is found and replaced by "KVT323x.DLL": the search
    // ignores case and the replacement has its own fixed spelling.
    fixture.writeWindowsFile(kDbx, "idapi32.dll");
    test::ScriptedHost host;
    RedirectTool("Database Explorer", kDbx, {"3x", "35,30", host});
    // Queued only now, because the first call finds no saved copy and asks nothing.
    host.expectConfirm(true);
    RedirectTool("Database Explorer", kDbx, {"3x", "35,30", host});
    // Agreeing replaces the saved original with the already patched library, the very loss the
    // question warns about.
    EXPECT_EQ(fixture.readWindowsFile(kDbx + ".old"), "KVT323x.DLL");
}

TEST(RedirectTool, NothingHappensWithoutALibrary) {
    test::TempPrefix prefix;
    test::SetupFixture fixture(prefix);
    // Writing a file below it turns Folder.dll into a folder, so the loop covers a missing file, a
    // folder and an empty path.
    fixture.writeWindowsFile("C:\\D3\\Bin\\Folder.dll\\x", "");
    test::ScriptedHost host;
    for (const char* path : {"C:\\D3\\Bin\\missing.dll", "C:\\D3\\Bin\\Folder.dll", ""}) {
        RedirectTool("Query Builder", path, {"3x", "35,30", host});
    }
    // Not even the leading empty line is logged, so the library is checked before any output.
    EXPECT_TRUE(host.Log.empty());
}

TEST(SaveOriginal, AReadOnlySavedCopyIsNotDeleted) {
    test::TempPrefix prefix;
    test::SetupFixture fixture(prefix);
    fixture.writeWindowsFile(kDbx, "patched");
    fixture.writeWindowsFile(kDbx + ".old", "original");
    // POSIX allows deleting a read-only file in a writable folder. The refusal expected here
    // follows the Windows rule, where the file's own read-only state counts.
    fs::permissions(fixture.host(kDbx + ".old"), fs::perms(0444));
    test::ScriptedHost host;
    host.expectConfirm(true);
    host.expectError();
    EXPECT_FALSE(SaveOriginal("Database Explorer", kDbx, host));
    // An error is recorded as message and caption, in that order.
    EXPECT_EQ(host.Errors[0], std::make_pair("Failed to delete " + kDbx + ".old.",
                                             std::string("Patch Database Explorer")));
    EXPECT_EQ(host.Log.back(), "Aborted.");
    // The failure must end in a single "Aborted.", not one from each level it passes through.
    EXPECT_EQ(std::count(host.Log.begin(), host.Log.end(), "Aborted."), 1);
    EXPECT_EQ(fixture.readWindowsFile(kDbx + ".old"), "original");
    EXPECT_EQ(fixture.readWindowsFile(kDbx), "patched");
}

TEST(RestoreOriginal, ASavedCopyWithoutALibraryGoesBack) {
    test::TempPrefix prefix;
    test::SetupFixture fixture(prefix);
    fixture.writeWindowsFile(kDbx + ".old", "original");
    test::ScriptedHost host;
    RestoreOriginal("Database Explorer", kDbx, host);
    // There is no line about deleting a modified copy, because no library stands in the way.
    EXPECT_EQ(host.Log, (std::vector<std::string>{
                            "", "Restoring original Database Explorer...",
                            "The original Database Explorer has been restored to " + kDbx + "."}));
    EXPECT_EQ(fixture.readWindowsFile(kDbx), "original");
    EXPECT_FALSE(fixture.exists(kDbx + ".old"));
}

TEST(RedirectTool, AFailedPatchPutsTheSavedLibraryBack) {
    test::TempPrefix prefix;
    test::SetupFixture fixture(prefix);
    fixture.writeWindowsFile(kDbx, "IDAPI32.DLL original");
    test::ScriptedHost host;
    // The hook acts on the line logged just before the write, so saving and reading still succeed
    // and only the patched file fails.
    host.OnLog = [](const std::string& line) {
        if (line == "Writing patched Database Explorer...") {
            // The content to be written, "KVT323x.DLL original", has 20 characters, so a budget of
            // 3 runs out partway.
            hostio::setWriteBudgetForTests(3);
        }
    };
    try {
        RedirectTool("Database Explorer", kDbx, {"3x", "35,30", host});
        ADD_FAILURE() << "no error";
    } catch (const EWriteError& e) {
        EXPECT_STREQ(e.what(), ("Stream write error. Cannot write the file " + kDbx +
                                ": No space left on device. No file was made.")
                                   .c_str());
    }
    // The budget outlasts the call that set it. Left in place, it would also stop later writes.
    hostio::setWriteBudgetForTests(std::nullopt);
    // The library is already back when the exception reaches the caller, so a failed patch leaves
    // the tool as it was.
    EXPECT_EQ(host.Log.back(), "The original Database Explorer has been restored to " + kDbx + ".");
    EXPECT_EQ(fixture.readWindowsFile(kDbx), "IDAPI32.DLL original");
    EXPECT_FALSE(fixture.exists(kDbx + ".old"));
}

// When even the way back is closed, the user is told, and a later restore finds the saved
// copy and puts it in place although nothing is left to delete.
TEST(RedirectTool, ALibraryThatCannotGoBackIsReportedAndRestoredLater) {
    test::TempPrefix prefix;
    test::SetupFixture fixture(prefix);
    // Tries a lock first, because some accounts, such as root, can write regardless of
    // permissions. The trial lock is released before the test goes on.
    if (!test::LockedFolder(prefix.driveC()).locked()) {
        GTEST_SKIP() << "no folder can be locked here";
    }
    fixture.writeWindowsFile(kDbx, "IDAPI32.DLL original");
    std::optional<test::LockedFolder> lock;
    test::ScriptedHost host;
    host.OnLog = [&](const std::string& line) {
        if (line == "Writing patched Database Explorer...") {
            // Locks the folder once the original has become ".old". Creating the patched file then
            // fails, and so does renaming the saved copy back.
            lock.emplace(fixture.host(kDbx).parent_path());
        }
    };
    host.expectError();
    try {
        RedirectTool("Database Explorer", kDbx, {"3x", "35,30", host});
        ADD_FAILURE() << "no error";
    } catch (const EFCreateError& e) {
        // Only the beginning is compared, since the system's own reason follows it.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot create file " + kDbx + ": ", 0), 0u)
            << e.what();
    }
    ASSERT_EQ(host.Errors.size(), 1u);
    EXPECT_EQ(host.Errors[0].second, "Patch Database Explorer");
    EXPECT_EQ(host.Errors[0].first.rfind("Failed to rename " + kDbx + ".old to " + kDbx + ": ", 0),
              0u)
        << host.Errors[0].first;
    EXPECT_EQ(fixture.readWindowsFile(kDbx + ".old"), "IDAPI32.DLL original");
    // Unlocks the folder, which the restore needs in order to rename the saved copy.
    lock.reset();
    test::ScriptedHost restore;
    RestoreOriginal("Database Explorer", kDbx, restore);
    EXPECT_EQ(fixture.readWindowsFile(kDbx), "IDAPI32.DLL original");
    EXPECT_FALSE(fixture.exists(kDbx + ".old"));
}

TEST(RestoreOriginal, AnEmptyPathLooksForOldInTheCurrentFolder) {
    test::TempPrefix prefix;
    test::ScriptedHost host;
    // An empty path plus ".old" is a relative name, so the result depends on the folder the test
    // runs in having no such file.
    RestoreOriginal("Query Builder", "", host);
    EXPECT_EQ(host.Log,
              (std::vector<std::string>{
                  "", "Restoring original Query Builder...", "The .old was never converted,",
                  "or the saved original file .old has been deleted.", "Aborted."}));
}

} // namespace
} // namespace kvt
