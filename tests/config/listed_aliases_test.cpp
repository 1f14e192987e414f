/*
 * Round-trips alias entries through ListedAliases and checks that texts, absent optional parts and
 * order survive. The first test builds one set of source entries, adds it to a fresh list for each
 * size hint, moves the list and compares it entry by entry with the source. The second sorts four
 * entries and checks by index that each kept its own fields.
 */
#include "config/listed_aliases.h"

#include <gtest/gtest.h>

namespace kvt {
namespace {

AliasEntry entryOf(std::string name, std::string path, std::optional<std::string> error = {},
                   std::optional<std::string> problem = {}) {
    AliasEntry e;
    e.Name = std::move(name);
    e.Path = std::move(path);
    e.Error = std::move(error);
    e.NameProblem = std::move(problem);
    return e;
}

// Presence is compared before value, so an empty text and an absent one count as different. The
// guards are needed because a failed EXPECT does not stop the function.
void expectSame(const ListedAliases::Entry& listed, const AliasEntry& added) {
    EXPECT_EQ(listed.Name, added.Name);
    EXPECT_EQ(listed.Path, added.Path) << added.Name;
    EXPECT_EQ(listed.Error.has_value(), added.Error.has_value()) << added.Name;
    if (listed.Error && added.Error) {
        EXPECT_EQ(*listed.Error, *added.Error);
    }
    EXPECT_EQ(listed.NameProblem.has_value(), added.NameProblem.has_value()) << added.Name;
    if (listed.NameProblem && added.NameProblem) {
        EXPECT_EQ(*listed.NameProblem, *added.NameProblem);
    }
}

// Texts of every size (sizes that take one byte to note and more), with and without their rare
// parts, as the list's buffer grows, whether or not it was told how many to expect, and after
// the list was moved.
TEST(ListedAliases, KeepsEveryTextAsAddedAsItGrows) {
    std::vector<AliasEntry> added;
    for (int i = 0; i < 3000; ++i) {
        const std::string n = std::to_string(i);
        std::optional<std::string> error;
        std::optional<std::string> problem;
        if (i % 7 == 0) {
            error = "Invalid data type for 'Path' " + n;
        }
        if (i % 11 == 0) {
            // Gives a present but empty problem at 0, 22, 44 and a filled one at 11, 33; entry 77
            // carries both an error and a problem.
            problem = i % 22 == 0 ? std::string() : "holds a control character " + n;
        }
        added.push_back(entryOf("Alias " + n, std::string(static_cast<size_t>(i % 300), 'p') + n,
                                error, problem));
    }
    added.push_back(entryOf("", ""));
    added.push_back(entryOf(std::string(300, 'n'), std::string(3u << 20, '\x80'))); // 3 MB
    added.push_back(entryOf("after the large one", "C:\\x", std::string("e"), std::string("p")));

    // With 3003 entries, 0 skips Expect, 10 is far too low and the last is exact.
    for (const size_t expected : {size_t{0}, size_t{10}, added.size()}) {
        ListedAliases list;
        if (expected) {
            list.Expect(expected);
        }
        for (const AliasEntry& e : added) {
            list.Add(e);
        }
        const ListedAliases moved = std::move(list);
        // ASSERT, since the loop below indexes added without a bounds check of its own.
        ASSERT_EQ(moved.size(), added.size());
        size_t i = 0;
        for (const ListedAliases::Entry& listed : moved) {
            expectSame(listed, added[i++]);
        }
    }
}

TEST(ListedAliases, SortsByNameAsTheListsShowThemKeepingEachAliasWhole) {
    ListedAliases list;
    list.Add(entryOf("beta", "C:\\b", std::string("unreadable")));
    list.Add(entryOf("Alpha", "C:\\a"));
    list.Add(entryOf("co-op", "C:\\c", {}, std::string("odd name")));
    list.Add(entryOf("coop", "C:\\d"));
    list.SortByName();
    std::vector<std::string> names;
    for (const auto& e : list) {
        names.emplace_back(e.Name);
    }
    // lstrcmp's word sort: a hyphen weighs less than letters.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "coop", "co-op"}));
    EXPECT_EQ(list[1].Path, "C:\\b");
    EXPECT_EQ(list[1].Error, std::optional<std::string_view>("unreadable"));
    EXPECT_EQ(list[3].NameProblem, std::optional<std::string_view>("odd name"));
    // The entries that had no optional parts must not pick up a neighbour's after the sort.
    EXPECT_FALSE(list[0].Error || list[0].NameProblem || list[2].Error || list[2].NameProblem);
}

} // namespace
} // namespace kvt
