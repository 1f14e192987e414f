/*
 * Checks the Sha256 class against fixed digests and against the sha256sum tool. Every digest goes
 * through the helper sha256(), which feeds one hash object in order, whole or in pieces, so
 * splitting the input must not change the result. The second test needs sha256sum on the path and
 * a writable temporary folder.
 */
#include "platform/sha256.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace kvt {
namespace {

// The digest of `text` given in pieces of `piece` bytes (0: all at once).
std::string sha256(const std::string& text, size_t piece = 0) {
    Sha256 hash;
    // Testing at == 0 as well lets an empty text in once. With piece 0 the step is the size plus
    // one, so one pass takes the whole text; with pieces of 100, a text of 128 bytes goes in as
    // 100 and then 28.
    for (size_t at = 0; at < text.size() || at == 0; at += piece ? piece : text.size() + 1) {
        hash.update(text.data() + at, std::min(piece ? piece : text.size(), text.size() - at));
        if (text.empty()) {
            break;
        }
    }
    return hash.hexDigest();
}

TEST(Sha256, KnownDigests) {
    struct Case {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sha256(c.text), c.digest) << c.text.size() << " bytes";
    }
}

// Lengths around the padding's edges, in pieces that end inside and across blocks, against
// the digest coreutils' sha256sum gives for the same bytes.
TEST(Sha256, AgreesWithSha256sumAtEveryEdge) {
    // Padding adds one byte and an 8-byte length, so 55 bytes still fit one 64-byte block and 56
    // need a second; 119 and 120 are the same edge one block later.
    for (size_t length : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
        std::string text;
        for (size_t i = 0; i < length; ++i) {
            text += static_cast<char>((i * 131 + 7) % 256);
        }
        const std::string file = ::testing::TempDir() + "kvt-sha256-input";
        FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_TRUE(out);
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
        FILE* tool = ::popen(("sha256sum '" + file + "'").c_str(), "r");
        ASSERT_TRUE(tool);
        // The 65th byte stays zero and ends the 64 hex digits as a C string; the file name that
        // sha256sum prints after them is not read.
        char expected[65] = {};
        ASSERT_EQ(std::fread(expected, 1, 64, tool), 64u);
        ::pclose(tool);
        std::remove(file.c_str());
        for (size_t piece : {size_t{0}, size_t{1}, size_t{7}, size_t{64}, size_t{100}}) {
            EXPECT_EQ(sha256(text, piece), expected) << length << " bytes in pieces of " << piece;
        }
    }
}

} // namespace
} // namespace kvt
