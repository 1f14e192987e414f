/*
 * Runs the file stream and the atomic writers on a temporary drive C and checks the bytes that
 * reach the host and the exact error texts. The code under test gets Windows paths, while
 * TempPrefix writes and reads the same files by their host names, so the two views check each
 * other. The full-disk cases use a write budget kept in hostio, which outlives the call that sets
 * it and so has to be lifted after each case.
 */
#include "platform/file_stream.h"

#include "platform/errors.h"
#include "platform/host_io.h"
#include "tests/support/test_env.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace kvt {
namespace {

namespace fs = std::filesystem;

TEST(FileStream, ReadsAndWritesExactLengths) {
    test::TempPrefix p;
    {
        // The path has to come out as C:\out.bin, which the later open spells in other letter
        // case. The inner scope closes the writer before the file is opened for reading.
        TFileStream out("C:\\data\\..\\out.bin", TFileStream::fmCreate);
        out.WriteBuffer("hello world", 11);
        EXPECT_EQ(out.Size(), 11);
    }
    TFileStream in("c:\\OUT.BIN", TFileStream::fmOpenRead);
    char buf[16] = {};
    in.ReadBuffer(buf, 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    // Of the 11 bytes 5 are already read, so asking for 16 gives the 6 that are left. Read reports
    // a short count, while ReadBuffer throws when it cannot fill the request.
    EXPECT_EQ(in.Read(buf, 16), 6u);
    EXPECT_THROW(in.ReadBuffer(buf, 1), EReadError);
}

TEST(FileStream, CreateEmptiesAnExistingFile) {
    test::TempPrefix p;
    p.writeFile("x.txt", "long old content");
    {
        // If the old bytes were kept, writing 3 over the 16 there would leave "newg old content".
        TFileStream out("C:\\x.txt", TFileStream::fmCreate);
        out.WriteBuffer("new", 3);
    }
    EXPECT_EQ(p.readFile("x.txt"), "new");
}

TEST(FileStream, ErrorsCarryTheClassLibraryTexts) {
    test::TempPrefix p;
    p.writeFile("ro.txt", "ro");
    // Taking away the owner's write bit is what makes the file read-only to the code under test.
    // Root could still write to it, so the refusal cannot rest on the host's own permission check.
    fs::permissions(p.hostC("ro.txt"), fs::perms::owner_write, fs::perm_options::remove);
    p.makeDir("folder");
    struct Case {
        const char* path;
        TFileStream::Mode mode;
        const char* message;
    } cases[] = {
        {"C:\\missing.txt", TFileStream::fmOpenRead, "Cannot open file C:\\missing.txt"},
        {"C:\\folder", TFileStream::fmOpenRead, "Cannot open file C:\\folder"},
        {"C:\\nodir\\x.txt", TFileStream::fmCreate,
         "Cannot create file C:\\nodir\\x.txt: The system cannot find the path specified."},
        {"C:\\ro.txt", TFileStream::fmCreate,
         "Cannot create file C:\\ro.txt: The file is read-only."},
        {"C:\\folder", TFileStream::fmCreate,
         "Cannot create file C:\\folder: A folder has this name."},
        {"Q:\\x.txt", TFileStream::fmCreate,
         "Cannot create file Q:\\x.txt: The system cannot find the path specified."},
    };
    for (const auto& c : cases) {
        try {
            TFileStream s(c.path, c.mode);
            ADD_FAILURE() << c.path << " opened";
        } catch (const PlatformError& e) {
            // The whole text is compared, so the path must appear as the caller gave it. An open
            // that succeeds is reported by the ADD_FAILURE above.
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_EQ(p.readFile("ro.txt"), "ro") << "a read-only file is not emptied, even as root";
}

// A write error says which file and why, after the class library's text; an atomic write
// also says that the file was kept.
TEST(FileStream, AFullDiskGivesAWriteErrorNamingTheFileAndTheReason) {
    test::TempPrefix p;
    p.writeFile("kept.bin", "old");
    struct Case {
        const char* name;
        std::function<void()> write;
        const char* message;
    } cases[] = {
        {"stream",
         [] {
             TFileStream out("C:\\full.bin", TFileStream::fmCreate);
             // The budget is set once the file is open, so it is the write that fails: 10 bytes
             // are asked for and 4 allowed. A plain stream writes in place, hence no promise in
             // the message about the old content.
             hostio::setWriteBudgetForTests(4);
             out.WriteBuffer("0123456789", 10);
         },
         "Stream write error. Cannot write the file C:\\full.bin: No space left on device."},
        {"atomic over a file",
         [] {
             hostio::setWriteBudgetForTests(4);
             WriteFileAtomically("C:\\kept.bin", "0123456789", 10);
         },
         "Stream write error. Cannot write the file C:\\kept.bin: No space left on device. The "
         "file was left as it was."},
        {"atomic, new file",
         [] {
             hostio::setWriteBudgetForTests(0);
             WriteFileAtomically("C:\\new.bin", "0123456789", 10);
         },
         "Stream write error. Cannot write the file C:\\new.bin: No space left on device. No file "
         "was made."},
        {"atomic in pieces, the disk full at the second",
         [] {
             AtomicFileWriter writer("C:\\kept.bin");
             writer.Write("01234", 5);
             // The first piece is handed over without a limit; 2 bytes are then allowed for the
             // next 5. The error must still leave the old file whole, although part of the new
             // content was already accepted.
             hostio::setWriteBudgetForTests(2);
             writer.Write("56789", 5);
             writer.Commit();
         },
         "Stream write error. Cannot write the file C:\\kept.bin: No space left on device. The "
         "file was left as it was."},
    };
    for (const auto& c : cases) {
        try {
            c.write();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const EWriteError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
        // Lifts the limit, or it would carry over into the next case and later tests.
        hostio::setWriteBudgetForTests(std::nullopt);
    }
    EXPECT_EQ(p.readFile("kept.bin"), "old");
    EXPECT_FALSE(fs::exists(p.hostC("new.bin")));
    for (const auto& entry : fs::directory_iterator(p.driveC())) {
        // rfind with position 0 looks only at the start of the name, so npos means that the name
        // does not begin with ".kvt-".
        EXPECT_EQ(entry.path().filename().string().rfind(".kvt-", 0), std::string::npos)
            << "temporary file left: " << entry.path();
    }
}

TEST(FileStream, AnAtomicWriterShowsNothingUntilCommitted) {
    test::TempPrefix p;
    p.writeFile("kept.bin", "old");
    // A mode unlike the usual default shows whether the replaced file's permissions are carried
    // over to the new content.
    fs::permissions(p.hostC("kept.bin"), fs::perms(0640));
    {
        AtomicFileWriter writer("C:\\kept.bin");
        writer.Write("new ", 4);
        EXPECT_EQ(p.readFile("kept.bin"), "old");
        // Dropped without Commit, as when an error ends the writing early.
    }
    EXPECT_EQ(p.readFile("kept.bin"), "old");
    {
        AtomicFileWriter writer("C:\\kept.bin");
        writer.Write("new ", 4);
        writer.Write("content", 7);
        writer.Commit();
    }
    // Both pieces appear together, joined in the order they were written, and only after Commit.
    EXPECT_EQ(p.readFile("kept.bin"), "new content");
    EXPECT_EQ(fs::status(p.hostC("kept.bin")).permissions(), fs::perms(0640));
    for (const auto& entry : fs::directory_iterator(p.driveC())) {
        EXPECT_EQ(entry.path().filename().string().rfind(".kvt-", 0), std::string::npos)
            << "temporary file left: " << entry.path();
    }
}

TEST(FileStream, AReadErrorNamesTheFile) {
    test::TempPrefix p;
    p.writeFile("short.bin", "abc");
    TFileStream in("C:\\short.bin", TFileStream::fmOpenRead);
    char buf[8];
    try {
        // The file holds 3 bytes and 8 are asked for, so the read must fail instead of handing
        // back a short result.
        in.ReadBuffer(buf, 8);
        ADD_FAILURE() << "no error";
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Stream read error. Cannot read the file C:\\short.bin: It ends "
                               "before the bytes asked for.");
    }
}

} // namespace
} // namespace kvt
