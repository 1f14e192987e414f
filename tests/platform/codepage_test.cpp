/*
 * Checks the conversions between code page 1252, UTF-16 and UTF-8, the upper-casing of single
 * bytes, and the turning of mixed messages into UTF-8. The tests share no state and can run in any
 * order. Expected values are written as bytes or code units, so the encoding of the source file
 * plays no part in the comparisons.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace kvt {
namespace {

TEST(Codepage, EveryByteRoundTripsThroughUtf16AndUtf8) {
    std::string all;
    // Byte 0 is included, so the conversions must go by the string's length and not stop at a
    // null.
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    EXPECT_EQ(utf16ToCp1252(cp1252ToUtf16(all)), all);
    EXPECT_EQ(utf8ToCp1252(cp1252ToUtf8(all)), all);
}

TEST(Codepage, SpecialAndUndefinedBytesMapAsWindowsDoes) {
    struct Case {
        unsigned char byte;
        char16_t unit;
    } cases[] = {{0x80, 0x20AC}, {0x92, 0x2019}, {0x96, 0x2013}, {0x9F, 0x0178},
                 {0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090},
                 {0x9D, 0x009D}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0x41, 0x0041}};
    // The five bytes without a character, such as 0x81, map to the control code of the same
    // number, and back.
    for (const auto& c : cases) {
        EXPECT_EQ(cp1252ToUnicode(c.byte), c.unit) << int(c.byte);
        EXPECT_EQ(unicodeToCp1252(c.unit), c.byte) << int(c.byte);
    }
}

TEST(Codepage, UnmappableCharactersBecomeQuestionMarks) {
    // Cyrillic Zhe, then 'x' (the registry probe's case), and a surrogate pair.
    EXPECT_EQ(utf16ToCp1252(u"\u0416x"), "?x");
    // The pair is two UTF-16 units but one character, so it gives one question mark.
    EXPECT_EQ(utf16ToCp1252(u"a\U0001F600b"), "a?b");
    EXPECT_EQ(utf8ToCp1252("\xD0\x96x"), "?x");
    EXPECT_EQ(utf8ToCp1252("bad\xFF"), "bad?");
    EXPECT_FALSE(utf8FitsCp1252("\xD0\x96"));
    EXPECT_TRUE(utf8FitsCp1252("caf\xC3\xA9 \xE2\x82\xAC"));
}

TEST(Codepage, UpperCaseFollowsWindowsTable) {
    EXPECT_EQ(cp1252ToUpper('a'), 'A');
    EXPECT_EQ(cp1252ToUpper(0xE9), 0xC9); // é
    EXPECT_EQ(cp1252ToUpper(0xFF), 0x9F); // ÿ
    EXPECT_EQ(cp1252ToUpper(0x9A), 0x8A); // š
    EXPECT_EQ(cp1252ToUpper(0xDF), 0xDF); // ß has no single upper case
    // Subtracting 0x20, as for most letters, would give the multiplication sign 0xD7.
    EXPECT_EQ(cp1252ToUpper(0xF7), 0xF7); // ÷
    EXPECT_EQ(cp1252ToUpper('_'), '_');
}

// A message naming an alias (code page 1252) and a host file (UTF-8) reaches a terminal as
// UTF-8, whatever each part held.
TEST(Codepage, MessagesOfBothEncodingsBecomeUtf8) {
    const struct {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"ASCII", "The alias db could not be opened.", "The alias db could not be opened."},
        {"a name in 1252", "The alias Caf\xE9 could not", "The alias Caf\xC3\xA9 could not"},
        {"a 1252 byte at the end", "Caf\xE9", "Caf\xC3\xA9"},
        {"the euro sign of 1252", "\x80 5", "\xE2\x82\xAC 5"},
        {"a UTF-8 host path", "/tmp/\xC3\xBC/user.reg", "/tmp/\xC3\xBC/user.reg"},
        {"both", "Caf\xE9 in /tmp/\xC3\xBC", "Caf\xC3\xA9 in /tmp/\xC3\xBC"},
        {"a replacement character as it stands", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"an overlong sequence", "\xC0\x80", "\xC3\x80\xE2\x82\xAC"},
        {"a surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
        {"a cut sequence", "\xE2\x82", "\xC3\xA2\xE2\x80\x9A"},
    };
    for (const auto& c : cases) {
        // Bytes that form no valid UTF-8 are read as 1252 one by one: C0 80 becomes C3 80 for the
        // first byte and E2 82 AC, the euro sign, for the second.
        EXPECT_EQ(messageToUtf8(c.in), c.out) << c.what;
        // Converting a message twice must do no harm, so the expected text is fed in again.
        EXPECT_EQ(messageToUtf8(c.out), c.out) << c.what << ": UTF-8 stays as it is";
    }
}

} // namespace
} // namespace kvt
