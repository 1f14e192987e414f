/*
 * Checks on real files how a file is replaced and how folders are walked and removed. The
 * replacement table prepares one situation per row, runs replaceFile with a small writer and then
 * inspects content, mode, owner and links; failures part-way follow after the table. The walk test
 * opens the prefix folder once and starts each walk from that descriptor, with a link to a folder
 * outside to show that it is not followed. Owner checks need root and are left out otherwise.
 */
#include "platform/host_io.h"

#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvt {
namespace {

namespace fs = std::filesystem;

// lstat describes a link itself and not its target, so a link left where a plain file is expected
// shows up in the mode. A failed call is recorded as a test failure and gives a zeroed struct.
struct stat statOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

bool writeText(int fd, const std::string& text) {
    return hostio::writeAll(fd, text.data(), text.size());
}

// The one way a file is replaced: what the result holds, its mode and its owner, through a
// link or over it, and that a failure leaves the target and no temporary file.
TEST(FileReplacement, KeepsModeAndOwnerAndHonoursLinks) {
    test::TempPrefix p;
    const fs::path folder = p.driveC() / "w";
    fs::create_directory(folder);
    const bool root = ::geteuid() == 0;
    constexpr uid_t kUser = 12345; // as root: a prefix of another user, no account needed
    // The rows share one folder and run in order, so each uses its own file names. An ASSERT
    // inside `before` leaves only that lambda; the row itself goes on.
    const struct {
        const char* what;
        std::function<void()> before; // makes the situation in `folder`
        std::string target;
        // The first member is the mode to give the result; when it is empty, the rows here expect
        // the old file's mode. The second says whether a link at the target is written through
        // (true) or replaced (false).
        hostio::ReplaceOptions options;
        mode_t mode;             // of the file written
        bool ownedByUser;        // (as root) it belongs to kUser
        std::string linkLeadsTo; // "target": a link that stays; empty: none
    } cases[] = {
        {"a private file stays private",
         [&] {
             test::spit(folder / "a", "old");
             fs::permissions(folder / "a", fs::perms::owner_read | fs::perms::owner_write);
         },
         "a",
         {},
         0600,
         false,
         ""},
        {"an explicit mode, never with setuid",
         [&] { test::spit(folder / "b", "old"); },
         "b",
         {04755, false},
         0755,
         false,
         ""},
        {"a replaced file keeps its owner",
         [&] {
             test::spit(folder / "c", "old");
             if (root) {
                 ASSERT_EQ(::chown((folder / "c").c_str(), kUser, kUser), 0);
             }
         },
         "c",
         {},
         0644,
         true,
         ""},
        {"a new file gets the folder's owner",
         [&] {
             if (root) {
                 // The folder now belongs to kUser, so the new file "d" must follow it although
                 // the process runs as root.
                 ASSERT_EQ(::chown(folder.c_str(), kUser, kUser), 0);
             }
         },
         "d",
         {0640, false},
         0640,
         true,
         ""},
        {"through a link, the link stays",
         [&] {
             test::spit(folder / "e-real", "old");
             fs::create_symlink("e-real", folder / "e");
         },
         "e",
         {std::nullopt, true},
         0644,
         false,
         "e-real"},
        {"over a link, the link is replaced",
         [&] {
             test::spit(folder / "f-real", "old");
             fs::create_symlink("f-real", folder / "f");
         },
         "f",
         {0644, false},
         0644,
         false,
         ""},
    };
    // Fixes the default permissions, whatever the caller's mask is: the rows that expect an old
    // file's 0644 to be kept depend on it.
    const mode_t oldMask = ::umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the owner change that a row may have made to the shared folder, so that it cannot
        // decide the owner of later files.
        if (root) {
            ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
        }
        c.before();
        const fs::path target = folder / c.target;
        ASSERT_EQ(hostio::replaceFile(
                      target, [](int fd) { return writeText(fd, "new"); }, c.options),
                  0);
        // When the link stays, the new content must be in the file it leads to; otherwise it is at
        // the target path itself.
        const fs::path written = c.linkLeadsTo.empty() ? target : folder / c.linkLeadsTo;
        EXPECT_EQ(test::slurp(written), "new");
        EXPECT_EQ(fs::is_symlink(target), !c.linkLeadsTo.empty());
        const struct stat st = statOf(written);
        // The mask 07777 takes in the setuid, setgid and sticky bits, so 04755 passed on unchanged
        // would fail against the expected 0755.
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        if (root) {
            EXPECT_EQ(st.st_uid, c.ownedByUser ? kUser : 0u);
            EXPECT_EQ(st.st_gid, c.ownedByUser ? kUser : 0u);
        }
    }
    ::umask(oldMask);

    // A failure part-way: the target as it was, no temporary file left.
    test::spit(folder / "kept", "old");
    // One byte is allowed and "new" has three, so the writer fails with part of the content
    // already out.
    hostio::setWriteBudgetForTests(1);
    EXPECT_EQ(hostio::replaceFile(folder / "kept", [](int fd) { return writeText(fd, "new"); }),
              ENOSPC);
    hostio::setWriteBudgetForTests(std::nullopt);
    // An exception from the writer reaches the caller, and the clean-up must happen on this way
    // out too.
    EXPECT_THROW(hostio::replaceFile(folder / "kept",
                                     [](int) -> bool { throw std::runtime_error("gave up"); }),
                 std::runtime_error);
    EXPECT_EQ(test::slurp(folder / "kept"), "old");
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().filename().string().rfind(".kvt-", 0), std::string::npos)
            << "temporary file left: " << entry.path();
    }
}

// Paths from files the program reads are walked one folder at a time, never through a link.
TEST(FolderWalk, NeverFollowsALinkAndRemovesOnlyWhatIsBelow) {
    test::TempPrefix p;
    // Lies beside the prefix, so the link made below is the only way from the prefix to it.
    const fs::path outside = p.root().parent_path() / "outside";
    fs::create_directories(outside / "keep");
    test::spit(outside / "keep" / "file", "outside");
    fs::create_directories(p.driveC() / "a" / "b");
    fs::create_directory_symlink(outside, p.driveC() / "a" / "link");
    test::spit(p.driveC() / "a" / "file", "x");
    hostio::Fd prefix(::open(p.root().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(prefix);

    // failedAt is the path up to the part that stopped the walk, or the whole path on success. For
    // "drive_c/a/link/keep" the walk stops at the link, and asking for creation does not change
    // that. A ".." is refused even where it would lead back inside.
    const struct {
        const char* relative;
        bool create;
        int error; // 0: opens
        const char* failedAt;
    } cases[] = {
        {"drive_c/a/b", false, 0, "drive_c/a/b"},
        {"drive_c/a/link", false, ELOOP, "drive_c/a/link"},
        {"drive_c/a/link/keep", true, ELOOP, "drive_c/a/link"},
        {"drive_c/a/file", false, ENOTDIR, "drive_c/a/file"},
        {"drive_c/a/../a", false, EINVAL, "drive_c/a/.."},
        {"drive_c/a/new/deeper", false, ENOENT, "drive_c/a/new"},
        {"drive_c/a/made/deeper", true, 0, "drive_c/a/made/deeper"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        fs::path failedAt;
        // Cleared so that an error code left by an earlier row cannot pass for this one's.
        errno = 0;
        hostio::Fd folder(hostio::openFolderBeneath(prefix.get(), c.relative, c.create, &failedAt));
        EXPECT_EQ(bool(folder), c.error == 0);
        if (c.error) {
            EXPECT_EQ(errno, c.error);
        }
        EXPECT_EQ(failedAt, fs::path(c.failedAt));
    }
    EXPECT_TRUE(fs::is_directory(p.driveC() / "a" / "made" / "deeper"));

    // Removing a tree that holds a link removes the link, not what it leads to.
    hostio::Fd driveC(hostio::openFolderBeneath(prefix.get(), "drive_c"));
    EXPECT_EQ(hostio::removeTreeAt(driveC.get(), "a"), 0);
    EXPECT_FALSE(fs::exists(p.driveC() / "a"));
    // The link was removed with the tree, while the file behind it is still there with its
    // content.
    EXPECT_EQ(test::slurp(outside / "keep" / "file"), "outside");
    EXPECT_EQ(hostio::removeTreeAt(driveC.get(), "a"), 0) << "nothing there is no failure";
}

} // namespace
} // namespace kvt
