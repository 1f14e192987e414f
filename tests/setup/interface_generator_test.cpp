#include "setup/interface_generator.h"

#include "platform/errors.h"
#include "platform/host_io.h"
#include "tests/support/setup_fixture.h"
#include "tools/kvt_tools.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace kvt {
namespace {

namespace fs = std::filesystem;

// A literal with its zero bytes.
template <size_t N> std::string bin(const char (&text)[N]) {
    return std::string(text, N - 1);
}

TEST(ReplaceInPlace, OverwritesEveryOccurrenceAtEqualLength) {
    struct Case {
        std::string buffer, search, replacement, want;
    } cases[] = {
        {"idapi32.dll idapi32.dll IDAPI32.DLL", "idapi32.dll", "KVT323x.DLL",
         "KVT323x.DLL KVT323x.DLL IDAPI32.DLL"},
        {"idapi32.dllidapi32.dll", "idapi32.dll", "KVT323x.DLL", "KVT323x.DLLKVT323x.DLL"},
        {"abc", "abc", "abcd", "abc"}, // lengths differ: nothing
        {"abc", "", "", "abc"},
        {"aaa", "aa", "aa", "aaa"},   // equal texts end at once
        {"aaaa", "aa", "ba", "bbba"}, // a write forms a new hit before it: found from the start
        {std::string("\0idapi32.dll\0", 13), "idapi32.dll", "KVT323x.DLL",
         std::string("\0KVT323x.DLL\0", 13)},
        {"xy", "xyz", "abc", "xy"},
    };
    for (auto& c : cases) {
        std::string buffer = c.buffer;
        ReplaceInPlace(buffer, c.search, c.replacement);
        EXPECT_EQ(buffer, c.want) << c.buffer << " / " << c.search;
    }
}

TEST(PatchTable, SeventeenRowsInOrder) {
    test::ScriptedHost host;
    const auto rows = PatchTable({"3x", "35,30", host});
    ASSERT_EQ(rows.size(), 17u);
    EXPECT_EQ(rows[0].first, "idapi32.dll");
    EXPECT_EQ(rows[8], std::make_pair(std::string("\\Borland\\Database Engine"),
                                      std::string("\\Vorn\\TrevantLinks\\KVTPI")));
    EXPECT_EQ(rows[9].first, "kvt3235.dll");
    EXPECT_EQ(rows[16].first, "Kvt3230.dll");
    for (const auto& [search, replacement] : rows) {
        EXPECT_EQ(search.size(), replacement.size()) << search;
        if (search.size() == 11) {
            EXPECT_EQ(replacement, "KVT323x.DLL");
        }
    }
}

TEST(PatchFile, RewritesTheNamesAndLogsFiveLines) {
    test::TempPrefix prefix;
    test::SetupFixture fixture(prefix);
    const std::string source = "C:\\Borland\\Lib\\BDE.dcu";
    const std::string original =
        bin("idapi32.dll\0IDAPI32.DLL\0IDAPI32.dll\0Idapi32.dll\0kvtpi32.DLL\0"
            "Kvt3230.dll\0KVT323x.DLL\0Software\\Borland\\Database Engine\\x");
    fixture.writeWindowsFile(source, original);
    test::ScriptedHost host;
    const std::string dest = "C:\\Kvt\\Lib\\Deep\\Er\\BDE.dcu";
    PatchFile("BDE.dcu", source, dest, {"3x", "35,30", host});
    const std::string patched = fixture.readWindowsFile(dest);
    ASSERT_EQ(patched.size(), original.size());
    EXPECT_EQ(patched, bin("KVT323x.DLL\0KVT323x.DLL\0IDAPI32.dll\0KVT323x.DLL\0KVT323x.DLL\0"
                           "KVT323x.DLL\0KVT323x.DLL\0Software\\Vorn\\TrevantLinks\\KVTPI\\x"));
    EXPECT_EQ(host.Log,
              (std::vector<std::string>{"", "Reading original BDE.dcu...", "Patching BDE.dcu...",
                                        "Writing patched BDE.dcu...",
                                        "The patched BDE.dcu has been written to " + dest + "."}));
    // A second run over the patched file writes an identical copy, in place.
    PatchFile("BDE.dcu", dest, dest, {"3x", "35,30", host});
    EXPECT_EQ(fixture.readWindowsFile(dest), patched);
}

TEST(PatchFile, EmptyFileGivesEmptyCopy) {
    test::TempPrefix prefix;
    test::SetupFixture fixture(prefix);
    fixture.writeWindowsFile("C:\\e.dcu", "");
    test::ScriptedHost host;
    PatchFile("e.dcu", "C:\\e.dcu", "C:\\out\\e.dcu", {"3x", "35,30", host});
    EXPECT_TRUE(fixture.exists("C:\\out\\e.dcu"));
    EXPECT_EQ(fixture.readWindowsFile("C:\\out\\e.dcu"), "");
    EXPECT_EQ(host.Log.size(), 5u);
}

TEST(PatchFile, FailuresRaiseThePlatformErrorAndLeaveTheDestinationAsItWas) {
    test::TempPrefix prefix;
    test::SetupFixture fixture(prefix);
    fixture.writeWindowsFile("C:\\src.dcu", "idapi32.dll");
    fixture.writeWindowsFile("C:\\dst\\ro.dcu", "read-only original");
    fs::permissions(fixture.host("C:\\dst\\ro.dcu"), fs::perms(0444));
    fixture.writeWindowsFile("C:\\dst\\full.dcu", "whole original");
    fixture.writeWindowsFile("C:\\blocker", "a file where a folder should be");
    struct Case {
        const char* source;
        const char* destination;
        size_t writeBudget; // 0: no limit
        const char* message;
        const char* lastLine;
    } cases[] = {
        {"C:\\missing.dcu", "C:\\dst\\x.dcu", 0, "Cannot open file C:\\missing.dcu",
         "Reading original missing.dcu..."},
        {"C:\\src.dcu", "C:\\dst\\ro.dcu", 0,
         "Cannot create file C:\\dst\\ro.dcu: The file is read-only.",
         "Writing patched src.dcu..."},
        {"C:\\src.dcu", "C:\\blocker\\x.dcu", 0,
         "Cannot create file C:\\blocker\\x.dcu: The system cannot find the path specified.",
         "Writing patched src.dcu..."},
        {"C:\\src.dcu", "C:\\dst\\full.dcu", 4,
         "Stream write error. Cannot write the file C:\\dst\\full.dcu: No space left on device. "
         "The "
         "file was left as it was.",
         "Writing patched src.dcu..."},
    };
    for (const auto& c : cases) {
        test::ScriptedHost host;
        if (c.writeBudget) {
            hostio::setWriteBudgetForTests(c.writeBudget);
        }
        try {
            PatchFile(ExtractFileName(c.source), c.source, c.destination, {"3x", "35,30", host});
            ADD_FAILURE() << "no error for " << c.destination;
        } catch (const PlatformError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        hostio::setWriteBudgetForTests(std::nullopt);
        EXPECT_EQ(host.Log.back(), c.lastLine);
    }
    EXPECT_EQ(fixture.readWindowsFile("C:\\dst\\ro.dcu"), "read-only original");
    EXPECT_EQ(fixture.readWindowsFile("C:\\dst\\full.dcu"), "whole original")
        << "a failed write never leaves a shortened file";
    EXPECT_FALSE(fixture.exists("C:\\dst\\x.dcu"));
}

TEST(GenerateInterface, EntriesNameTheirSourceAndPlace) {
    test::TempPrefix prefix;
    test::SetupFixture fixture(prefix);
    fixture.writeWindowsFile("C:\\CB3\\Lib\\Obj\\BDE.dcu", "idapi32.dll");
    fixture.writeWindowsFile("C:\\CB3\\Lib\\Release\\VCLDB35.lib", "IDAPI32.DLL");
    test::ScriptedHost host;
    GenerateInterface({"C:\\CB3\\Lib\\Obj\\BDE.dcu",
                       " C:\\CB3\\Lib\\Release\\VCLDB35.lib = Release\\VCLDB35.lib"},
                      "C:\\Kvt\\Lib\\CPP3", {"3x", "35,30", host});
    EXPECT_EQ(fixture.readWindowsFile("C:\\Kvt\\Lib\\CPP3\\BDE.dcu"), "KVT323x.DLL");
    EXPECT_EQ(fixture.readWindowsFile("C:\\Kvt\\Lib\\CPP3\\Release\\VCLDB35.lib"), "KVT323x.DLL");
    EXPECT_EQ(host.Log.size(), 10u);
    EXPECT_EQ(host.Log[6], "Reading original VCLDB35.lib...");

    // The first failing entry ends the run: a blank line, a line ending in "=", blanks
    // around a plain path are all taken as written.
    for (const std::string bad :
         {"", "C:\\CB3\\Lib\\Obj\\BDE.dcu=", " C:\\CB3\\Lib\\Obj\\BDE.dcu"}) {
        test::ScriptedHost h;
        try {
            GenerateInterface({bad, "C:\\CB3\\Lib\\Obj\\BDE.dcu"}, "C:\\Out", {"3x", "35,30", h});
            ADD_FAILURE() << "[" << bad << "] opened";
        } catch (const EFOpenError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open file " + bad);
        }
        EXPECT_EQ(h.Log.size(), 2u) << "the next entry is not processed";
    }
}

} // namespace
} // namespace kvt
