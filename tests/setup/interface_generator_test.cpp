#include "setup/interface_generator.h"

#include "platform/errors.h"
#include "platform/host_io.h"
#include "tests/support/setup_fixture.h"
#include "tools/kvt_tools.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <random>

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

// The rows applied one after another to the whole buffer, each search starting again at the
// first byte: what the patched files have always held. nullopt when a row keeps rewriting
// beyond any sensible number of steps.
std::optional<std::string> wholeBufferReference(std::string buffer, const PatchRows& rows) {
    for (const auto& [search, replacement] : rows) {
        if (search.size() != replacement.size() || search.empty() || search == replacement) {
            continue;
        }
        for (int steps = 0;; ++steps) {
            const size_t hit = buffer.find(search);
            if (hit == std::string::npos) {
                break;
            }
            if (steps > 100000) {
                return std::nullopt;
            }
            buffer.replace(hit, search.size(), replacement);
        }
    }
    return buffer;
}

// The content fed through a ChunkPatcher in pieces of the given sizes, repeated (the last
// piece is whatever remains).
std::string patchInPieces(const std::string& content, const PatchRows& rows, size_t chunkSize,
                          const std::vector<size_t>& pieces) {
    ChunkPatcher patcher(rows, chunkSize);
    std::string out;
    size_t at = 0;
    for (size_t i = 0;; ++i) {
        const size_t count = std::min(pieces[i % pieces.size()], content.size() - at);
        std::memcpy(patcher.Input(), content.data() + at, count);
        at += count;
        const bool last = at == content.size();
        out += patcher.Process(count, last);
        if (last) {
            return out;
        }
    }
}

const PatchRows kProfileRows = {
    {"idapi32.dll", "KVT323x.DLL"},
    {"idapi32.DLL", "KVT323x.DLL"},
    {"IDAPI32.DLL", "KVT323x.DLL"},
    {"Idapi32.dll", "KVT323x.DLL"},
    {"kvtpi32.dll", "KVT323x.DLL"},
    {"kvtpi32.DLL", "KVT323x.DLL"},
    {"KVTPI32.DLL", "KVT323x.DLL"},
    {"Kvtpi32.dll", "KVT323x.DLL"},
    {"\\Borland\\Database Engine", "\\Vorn\\TrevantLinks\\KVTPI"},
    {"kvt3235.dll", "KVT323x.DLL"},
    {"kvt3235.DLL", "KVT323x.DLL"},
    {"KVT3235.DLL", "KVT323x.DLL"},
    {"Kvt3235.dll", "KVT323x.DLL"},
    {"kvt3230.dll", "KVT323x.DLL"},
    {"kvt3230.DLL", "KVT323x.DLL"},
    {"KVT3230.DLL", "KVT323x.DLL"},
    {"Kvt3230.dll", "KVT323x.DLL"},
};

// Every case runs with every piece size from 1 to its length, so each occurrence straddles a
// border at every offset within it, and with pieces of uneven sizes.
TEST(ChunkPatcher, GivesTheWholeBufferResultWhereverThePiecesEnd) {
    struct Case {
        const char* name;
        PatchRows rows;
        std::string content, want;
    } cases[] = {
        {"every profile row, padded", kProfileRows,
         bin("..idapi32.dll.idapi32.DLL..IDAPI32.DLL\0Idapi32.dll\0kvtpi32.dll,kvtpi32.DLL;"
             "KVTPI32.DLL Kvtpi32.dll Software\\Borland\\Database Engine\\x kvt3235.dll "
             "kvt3235.DLL KVT3235.DLL Kvt3235.dll kvt3230.dll kvt3230.DLL KVT3230.DLL Kvt3230.dll"),
         bin("..KVT323x.DLL.KVT323x.DLL..KVT323x.DLL\0KVT323x.DLL\0KVT323x.DLL,KVT323x.DLL;"
             "KVT323x.DLL KVT323x.DLL Software\\Vorn\\TrevantLinks\\KVTPI\\x KVT323x.DLL "
             "KVT323x.DLL KVT323x.DLL KVT323x.DLL KVT323x.DLL KVT323x.DLL KVT323x.DLL "
             "KVT323x.DLL")},
        {"adjacent hits, the long row between", kProfileRows,
         "idapi32.dllKvt3230.dll\\Borland\\Database EngineIDAPI32.DLLIDAPI32.DLL",
         "KVT323x.DLLKVT323x.DLL\\Vorn\\TrevantLinks\\KVTPIKVT323x.DLLKVT323x.DLL"},
        {"near misses stay", kProfileRows, "IDAPI32.dll idapi32.dl Kvt3231.dll KVT323x.DLL",
         "IDAPI32.dll idapi32.dl Kvt3231.dll KVT323x.DLL"},
        {"overlapping hits: the earlier row wins",
         {{"PQ", "RS"}, {"XP", "YY"}},
         "XPQ.XP.PQ",
         "XRS.YY.RS"},
        {"a replacement completes a later row's hit",
         {{"abc", "xyz"}, {"zw", "!!"}},
         "abcw..abc",
         "xy!!..xyz"},
        {"a later row matches across two replacements",
         {{"ab", "cd"}, {"dc", "__"}},
         "abab",
         "c__d"},
        {"a replacement creates a new hit of its own row",
         {{"abc", "xab"}},
         "abcc.abcc",
         "xxab.xxab"},
        {"a write forms the next hit at once", {{"aa", "ba"}}, "aaaa.aaa", "bbba.bba"},
        {"rows of other lengths and equal texts are skipped",
         {{"ab", "abc"}, {"", ""}, {"ab", "ab"}, {"b", "c"}},
         "abab",
         "acac"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(ChunkPatcher::Streams(c.rows)) << c.name;
        ASSERT_EQ(wholeBufferReference(c.content, c.rows), c.want) << c.name;
        for (size_t chunk = 1; chunk <= c.content.size() + 1; ++chunk) {
            EXPECT_EQ(patchInPieces(c.content, c.rows, chunk, {chunk}), c.want)
                << c.name << ", pieces of " << chunk;
        }
        EXPECT_EQ(patchInPieces(c.content, c.rows, 5, {1, 0, 5, 2, 3}), c.want) << c.name;
    }
}

// A replacement that completes an occurrence beginning before it can make a single trailing
// byte rewrite the whole buffer: such rows are reported, and get the content in one piece.
TEST(ChunkPatcher, RowsThatReachBackAreNotStreamed) {
    const PatchRows reachesBack = {{"ab", "bb"}};
    EXPECT_FALSE(ChunkPatcher::Streams(reachesBack));
    EXPECT_FALSE(ChunkPatcher::Streams({{"idapi32.dll", "KVT323x.DLL"}, {"aba", "bab"}}));
    EXPECT_TRUE(ChunkPatcher::Streams(kProfileRows));
    EXPECT_EQ(wholeBufferReference("aaaab", reachesBack), "bbbbb");
    EXPECT_EQ(patchInPieces("aaaab", reachesBack, 5, {5}), "bbbbb");
}

TEST(ChunkPatcher, RandomContentMatchesTheWholeBuffer) {
    std::mt19937 rng(20261216);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    // Profile rows over bytes full of their fragments, then random small tables over a small
    // alphabet, where rows overlap and feed each other often.
    for (int round = 0; round < 3000; ++round) {
        PatchRows rows;
        std::string content;
        if (round < 500) {
            rows = kProfileRows;
            for (size_t n = pick(12); n > 0; --n) {
                const auto& [search, replacement] = rows[pick(rows.size())];
                const std::string& from = pick(4) ? search : replacement;
                content += from.substr(pick(3) ? 0 : pick(from.size()));
                content += std::string(pick(3), "\0.x"[pick(3)]);
            }
        } else {
            for (size_t n = 1 + pick(4); n > 0; --n) {
                const size_t len = 1 + pick(4);
                std::string search, replacement;
                for (size_t i = 0; i < len; ++i) {
                    search += "abc"[pick(3)];
                    replacement += "abcd"[pick(4)];
                }
                rows.push_back({search, replacement});
            }
            for (size_t n = pick(60); n > 0; --n) {
                content += "abcd"[pick(4)];
            }
        }
        if (!ChunkPatcher::Streams(rows)) {
            continue;
        }
        const auto want = wholeBufferReference(content, rows);
        if (!want) {
            continue;
        }
        const size_t chunk = 1 + pick(content.size() + 2);
        const std::vector<size_t> pieces = {1 + pick(chunk), pick(chunk + 1), chunk};
        ASSERT_EQ(patchInPieces(content, rows, chunk, pieces), *want)
            << "round " << round << ", content [" << content << "], chunk " << chunk;
    }
}

// Pieces long enough that each is first searched for all texts of a length at once (sixteen
// and more positions at a time), and stages whose text it lacks are skipped: hits anywhere in
// a piece, across its borders, in the bytes held back, or made by an earlier row's write.
TEST(ChunkPatcher, LongPiecesMatchTheWholeBuffer) {
    std::mt19937 rng(16122026);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    for (int round = 0; round < 300; ++round) {
        PatchRows rows;
        std::string content;
        if (round % 2 == 0) {
            // The profile's rows among bytes full of their fragments and of near misses.
            rows = kProfileRows;
            while (content.size() < 2000 + pick(6000)) {
                const auto& [search, replacement] = rows[pick(rows.size())];
                const std::string& from = pick(3) ? search : replacement;
                content += pick(5) ? from.substr(pick(from.size())) : from;
                content += std::string(pick(70), "\0.32lL"[pick(6)]);
            }
        } else {
            // At most two different bytes at each offset of a row, over a small alphabet:
            // every position is a candidate for some row.
            for (size_t n = 1 + pick(4); n > 0; --n) {
                const size_t len = 1 + pick(6);
                std::string search, replacement;
                for (size_t i = 0; i < len; ++i) {
                    search += "ab"[pick(2)];
                    replacement += "abc"[pick(3)];
                }
                rows.push_back({search, replacement});
            }
            for (size_t n = 500 + pick(3000); n > 0; --n) {
                content += "abcd"[pick(4)];
            }
        }
        if (!ChunkPatcher::Streams(rows)) {
            continue;
        }
        const auto want = wholeBufferReference(content, rows);
        if (!want) {
            continue;
        }
        const size_t chunk = 32 + pick(1500);
        const std::vector<size_t> pieces = {chunk, 1 + pick(chunk), chunk, pick(40)};
        ASSERT_EQ(patchInPieces(content, rows, chunk, pieces), *want)
            << "round " << round << ", chunk " << chunk;
    }
}

// A piece of a megabyte is searched in blocks: hits that begin in one block and end in the
// next, at every offset, hits in the piece's last bytes, and writes that make a later row's hit
// near a block's border.
TEST(ChunkPatcher, HitsAcrossTheSearchBlocksOfALargePiece) {
    const size_t size = 3u << 19;
    std::string content(size, '.');
    const std::string texts[] = {"idapi32.dll", "KVT3230.DLL", "\\Borland\\Database Engine"};
    size_t i = 0;
    for (size_t block = 16u << 10; block + 64 < size; block += 16u << 10) {
        const std::string& text = texts[i % 3];
        const size_t offset = i % text.size(); // bytes of the text before the block's border
        content.replace(block - offset, text.size(), text);
        ++i;
    }
    content.replace(size - 11, 11, "Idapi32.dll");
    const PatchRows made = {{"abc", "xyz"}, {"zw", "!!"}}; // the write makes the next row's hit
    std::string madeContent(size, '.');
    for (size_t block = 16u << 10; block + 64 < size; block += 48u << 10) {
        madeContent.replace(block - 3, 4, "abcw");
    }
    const auto want = wholeBufferReference(content, kProfileRows);
    const auto madeWant = wholeBufferReference(madeContent, made);
    ASSERT_TRUE(want && madeWant);
    for (const size_t chunk : {size_t{1} << 20, size}) {
        EXPECT_EQ(patchInPieces(content, kProfileRows, chunk, {chunk}), *want) << chunk;
        EXPECT_EQ(patchInPieces(madeContent, made, chunk, {chunk}), *madeWant) << chunk;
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

// Many piece borders through a small file: the same bytes as the whole buffer, also when the
// file is rewritten in place.
TEST(PatchFile, SmallPiecesGiveTheSameFile) {
    test::TempPrefix prefix;
    test::SetupFixture fixture(prefix);
    std::string original;
    for (int i = 0; i < 40; ++i) {
        original += std::string(static_cast<size_t>(i % 13), '\0');
        original += kProfileRows[static_cast<size_t>(i) % kProfileRows.size()].first;
    }
    const std::string want = *wholeBufferReference(original, kProfileRows);
    ASSERT_NE(want, original);
    for (const size_t chunk : {1, 7, 23, 24, 25, 4096}) {
        setPatchChunkSizeForTests(chunk);
        fixture.writeWindowsFile("C:\\src.dcu", original);
        test::ScriptedHost host;
        PatchFile("src.dcu", "C:\\src.dcu", "C:\\out\\src.dcu", {"3x", "35,30", host});
        EXPECT_EQ(fixture.readWindowsFile("C:\\out\\src.dcu"), want) << chunk;
        PatchFile("src.dcu", "C:\\src.dcu", "C:\\src.dcu", {"3x", "35,30", host});
        EXPECT_EQ(fixture.readWindowsFile("C:\\src.dcu"), want) << chunk << ", in place";
        EXPECT_EQ(host.Log.size(), 10u);
    }
    setPatchChunkSizeForTests(0);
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
