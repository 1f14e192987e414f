/*
 * Checks the rules for alias names and values without touching a registry. Names are escaped for
 * display and read back, typed texts are held against the kind of value they are meant for, and
 * characters that code page 1252 lacks are reported. The table kAliasValues ties these together,
 * as AliasValueNamed returns entries of it and the validity checks take such an entry.
 */
#include "config/alias_rules.h"

#include <gtest/gtest.h>
#include <set>

namespace kvt {
namespace {

// Every byte but the backslash: the escaped form shows no control character, and typing it
// back gives the name.
TEST(AliasRules, EscapedNamesReadBackToTheSameBytes) {
    std::string all;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // never end.
    for (int byte = 0; byte < 256; ++byte) {
        if (byte != '\\') {
            all += static_cast<char>(byte);
        }
    }
    const std::string escaped = EscapedAliasName(all);
    for (const char c : escaped) {
        const auto byte = static_cast<unsigned char>(c);
        // The five high bytes are the ones to which code page 1252 assigns no printable character,
        // so they must be escaped like the ASCII controls.
        EXPECT_FALSE(byte < 0x20 || byte == 0x7F || byte == 0x81 || byte == 0x8D || byte == 0x8F ||
                     byte == 0x90 || byte == 0x9D)
            << "raw control " << int(byte);
    }
    EXPECT_EQ(UnescapedAliasName(escaped), all);
    EXPECT_EQ(EscapedAliasName(std::string("a\nb\r\t\x01\x9D", 7)), "a\\nb\\r\\t\\x01\\x9D");
    // Escapes it does not know stay, and the name rule refuses their backslash.
    EXPECT_EQ(UnescapedAliasName("a\\qb\\x4"), "a\\qb\\x4");
    EXPECT_EQ(UnescapedAliasName("plain"), "plain");
}

TEST(AliasRules, TheValueTableNamesEighteenValuesEachOnce) {
    std::set<std::string> names;
    std::set<int> ranks;
    for (const AliasValue& value : kAliasValues) {
        names.insert(value.Name);
        ranks.insert(value.WriteRank);
        // An entry has exactly one of the two pointers, chosen by its kind; code that follows the
        // other one would follow null.
        EXPECT_EQ(value.Kind == AliasValueKind::Flag, value.Flag != nullptr) << value.Name;
        EXPECT_EQ(value.Kind != AliasValueKind::Flag, value.Text != nullptr) << value.Name;
        // Addresses are compared, so two entries sharing a name would fail here: the lookup can
        // return only one of them.
        EXPECT_EQ(AliasValueNamed(value.Name), &value);
    }
    EXPECT_EQ(names.size(), 18u);
    EXPECT_EQ(ranks.size(), 18u);
    EXPECT_EQ(AliasValueNamed("read only"), AliasValueNamed("Read Only"));
    EXPECT_EQ(AliasValueNamed("Colour"), nullptr);
    EXPECT_STREQ(AliasValuesInWriteOrder().front()->Name, "Read Only");
}

TEST(AliasRules, ValuesFitTheirKind) {
    const AliasValue& number = *AliasValueNamed("Prefetch Threshold");
    const AliasValue& flag = *AliasValueNamed("Exclusive");
    const AliasValue& text = *AliasValueNamed("Connect");
    struct Case {
        const AliasValue& value;
        const char* typed;
        bool fits;
    } cases[] = {
        {number, "", true},    {number, "0", true},
        {number, "100", true}, {number, "lots", false},
        {number, "-1", false}, {number, "1e3", false},
        {number, " 1", false}, {number, "1234567890", false},
        {flag, "TRUE", true},  {flag, "no", true},
        {flag, "1", true},     {flag, "maybe", false},
        {flag, "", false},     {text, "anything at all", true},
    };
    for (const Case& c : cases) {
        // The check returns a problem or nothing, hence the negation. 1234567890 is refused
        // although it is all digits, so digits alone are not enough.
        EXPECT_EQ(!InvalidAliasValue(c.value, c.typed), c.fits) << c.value.Name << "=" << c.typed;
    }
    // As stored, a flag is True or False only: "yes" would read as clear.
    EXPECT_FALSE(InvalidStoredAliasText(flag, "false"));
    EXPECT_TRUE(InvalidStoredAliasText(flag, "yes"));
    EXPECT_TRUE(InvalidStoredAliasText(number, "x"));
}

TEST(AliasRules, UnstorableTextsNameEachCharacterOnce) {
    EXPECT_FALSE(UnstorableText(u"caf\u00E9 \u20AC", "The path"));
    // U+6570 occurs first and third in the text but is named once, at its first place.
    EXPECT_EQ(UnstorableText(u"\u6570\u636E\u6570", "The path"),
              "The path holds characters that the registry cannot keep: U+6570, U+636E. Only "
              "the characters of the Windows Western code page (1252) can be stored.");
    // The four bytes are one code point above U+FFFF, which must be named whole and not as two
    // surrogates.
    EXPECT_NE(UnstorableUtf8Text("\xF0\x9F\x98\x80", "X")->find(": U+1F600. "), std::string::npos);
}

} // namespace
} // namespace kvt
