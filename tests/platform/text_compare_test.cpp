/*
 * Checks CompareText on a small table, and the lstrcmpA family with its sort keys on recorded
 * results. One data file gives the sign for each pair of texts, another the sorted order, and both
 * are unescaped before use. The sort test rebuilds its input from the pair table, so the two files
 * must cover the same texts and change together.
 */
#include "platform/text_compare.h"

#include "tests/support/test_env.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

namespace kvt {
namespace {

TEST(CompareText, FoldsOnlyAsciiLetters) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"/setup", "/SETUP", 0},
        {"/SeTuP", "/setup", 0},
        {"/setup ", "/setup", 1},
        {"setup", "/setup", 1},
        {"", "", 0},
        {"a", "ab", -1},
        {"\xE9", "\xC9", 1}, // accents are not folded
        {"[", "a", 1},       // compared after folding: '[' (0x5B) > 'A' (0x41)
    };
    for (const auto& c : cases) {
        const int r = CompareText(c.a, c.b);
        // Only the sign is compared, so CompareText may return a difference of any size.
        const int sign = r < 0 ? -1 : (r > 0 ? 1 : 0);
        EXPECT_EQ(sign, c.sign) << c.a << " vs " << c.b;
    }
}

TEST(Lstrcmp, EveryRecordedPairMatches) {
    const auto rows = test::readTsv(test::dataFile("vectors/lstrcmpa.tsv"));
    // 7921 is 89 times 89: each of 89 texts paired with each of them. The sort test relies on this
    // layout too.
    ASSERT_EQ(rows.size(), 7921u);
    int failures = 0;
    for (const auto& row : rows) {
        const std::string a = test::unescapeVector(row[0]);
        const std::string b = test::unescapeVector(row[1]);
        const int expected = std::stoi(row[2]);
        const int expectedI = std::stoi(row[3]);
        // Comparing two keys as plain strings must give the same sign as lstrcmpA on the texts
        // themselves.
        const int byKey = LstrcmpSortKey(a).compare(LstrcmpSortKey(b));
        EXPECT_EQ(byKey < 0 ? -1 : (byKey > 0 ? 1 : 0), expected) << row[0] << " / " << row[1];
        EXPECT_EQ(LstrcmpSortsNotAfter(a, b), byKey <= 0) << row[0] << " / " << row[1];
        if (lstrcmpA(a, b) != expected || lstrcmpiA(a, b) != expectedI) {
            ++failures;
            ADD_FAILURE() << "[" << row[0] << "] vs [" << row[1] << "]: lstrcmpA " << lstrcmpA(a, b)
                          << " (want " << expected << "), lstrcmpiA " << lstrcmpiA(a, b)
                          << " (want " << expectedI << ")";
            // Ends the test at the 21st mismatch of the two functions; mismatches of the sort keys
            // are not counted here.
            if (failures > 20) {
                return;
            }
        }
    }
}

TEST(Lstrcmp, StableSortGivesTheRecordedOrder) {
    std::ifstream in(test::dataFile("vectors/lstrcmpa-sorted.txt"), std::ios::binary);
    std::vector<std::string> expected;
    for (std::string line; std::getline(in, line);) {
        expected.push_back(test::unescapeVector(line));
    }
    // The probe's input order is the order of first appearance in the pair table.
    const auto rows = test::readTsv(test::dataFile("vectors/lstrcmpa.tsv"));
    std::vector<std::string> input;
    // The first column stays the same for 89 rows, so rows 0, 89, 178 and so on give each text
    // once.
    for (size_t i = 0; i < rows.size(); i += 89) {
        input.push_back(test::unescapeVector(rows[i][0]));
    }
    // The order made from keys, from the recorded input and from texts already in order
    // (where no key of all of them is made), with every text twice to see ties kept.
    std::vector<std::string> twice;
    for (const std::string& text : input) {
        twice.push_back(text);
        twice.push_back(text);
    }
    // The pass over twice sorts unordered texts with ties; the pass over expected must return them
    // as they came.
    for (const auto* texts : {&twice, &expected}) {
        const std::vector<size_t> order =
            LstrcmpOrder(texts->size(), [&](size_t i) -> std::string_view { return (*texts)[i]; });
        std::vector<std::string> ordered;
        for (size_t i = 0; i < order.size(); ++i) {
            ordered.push_back((*texts)[order[i]]);
            // Two equal neighbours must keep ascending indexes: the copies of the first text sit
            // at 0 and 1 and have to come out as 0, 1.
            if (i > 0 && ordered[i] == ordered[i - 1]) {
                EXPECT_LT(order[i - 1], order[i]) << "equal texts keep their order";
            }
        }
        std::vector<std::string> want;
        for (const std::string& text : expected) {
            // The wanted list doubles each text only for the pass whose input was doubled.
            want.insert(want.end(), texts == &twice ? 2 : 1, text);
        }
        EXPECT_EQ(ordered, want);
    }
    // The same order has to come from lstrcmpA used directly as a comparison, without keys.
    std::stable_sort(input.begin(), input.end(),
                     [](const std::string& x, const std::string& y) { return lstrcmpA(x, y) < 0; });
    EXPECT_EQ(input, expected);
}

} // namespace
} // namespace kvt
