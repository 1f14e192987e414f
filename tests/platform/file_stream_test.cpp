#include "platform/file_stream.h"

#include "platform/errors.h"
#include "platform/host_io.h"
#include "tests/support/test_env.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace kvt {
namespace {

namespace fs = std::filesystem;

TEST(FileStream, ReadsAndWritesExactLengths) {
    test::TempPrefix p;
    {
        TFileStream out("C:\\data\\..\\out.bin", TFileStream::fmCreate);
        out.WriteBuffer("hello world", 11);
        EXPECT_EQ(out.Size(), 11);
    }
    TFileStream in("c:\\OUT.BIN", TFileStream::fmOpenRead);
    char buf[16] = {};
    in.ReadBuffer(buf, 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(in.Read(buf, 16), 6u);
    EXPECT_THROW(in.ReadBuffer(buf, 1), EReadError);
}

TEST(FileStream, CreateEmptiesAnExistingFile) {
    test::TempPrefix p;
    p.writeFile("x.txt", "long old content");
    {
        TFileStream out("C:\\x.txt", TFileStream::fmCreate);
        out.WriteBuffer("new", 3);
    }
    EXPECT_EQ(p.readFile("x.txt"), "new");
}

TEST(FileStream, ErrorsCarryTheClassLibraryTexts) {
    test::TempPrefix p;
    p.writeFile("ro.txt", "ro");
    fs::permissions(p.hostC("ro.txt"), fs::perms::owner_write, fs::perm_options::remove);
    p.makeDir("folder");
    struct Case {
        const char* path;
        TFileStream::Mode mode;
        const char* message;
    } cases[] = {
        {"C:\\missing.txt", TFileStream::fmOpenRead, "Cannot open file C:\\missing.txt"},
        {"C:\\folder", TFileStream::fmOpenRead, "Cannot open file C:\\folder"},
        {"C:\\nodir\\x.txt", TFileStream::fmCreate, "Cannot create file C:\\nodir\\x.txt"},
        {"C:\\ro.txt", TFileStream::fmCreate, "Cannot create file C:\\ro.txt"},
        {"C:\\folder", TFileStream::fmCreate, "Cannot create file C:\\folder"},
        {"Q:\\x.txt", TFileStream::fmCreate, "Cannot create file Q:\\x.txt"},
    };
    for (const auto& c : cases) {
        try {
            TFileStream s(c.path, c.mode);
            ADD_FAILURE() << c.path << " opened";
        } catch (const PlatformError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_EQ(p.readFile("ro.txt"), "ro") << "a read-only file is not emptied, even as root";
}

TEST(FileStream, AFullDiskGivesAWriteError) {
    test::TempPrefix p;
    TFileStream out("C:\\full.bin", TFileStream::fmCreate);
    hostio::setWriteBudgetForTests(4);
    try {
        out.WriteBuffer("0123456789", 10);
        ADD_FAILURE() << "no error";
    } catch (const EWriteError& e) {
        EXPECT_STREQ(e.what(), "Stream write error");
    }
    hostio::setWriteBudgetForTests(std::nullopt);
}

} // namespace
} // namespace kvt
