// What is read back after a batch of live changes: the highest touched keys, many siblings
// through their parent, and the trees read found again by the keys' places in the file.
#include "platform/registry/read_back.h"

#include <gtest/gtest.h>

namespace kvt {
namespace {

Hive::Path under(const Hive::Path& parent, std::u16string name) {
    Hive::Path path = parent;
    path.push_back(std::move(name));
    return path;
}

RegistryChange created(Hive::Path path) {
    return {RegistryChange::CreateKey, std::move(path), {}, true, {}};
}

TEST(ReadBackRoots, TheHighestTouchedKeysAndManySiblingsThroughTheirParent) {
    // Five names deep against three for the other parent: the same 16 siblings are read through
    // this one but singly below the shallow one.
    const Hive::Path aliases = {u"Software", u"Vorn", u"Links", u"Configuration", u"Aliases"};
    const Hive::Path shallow = {u"Software", u"Vorn", u"Links"};
    // `n` aliases below `parent`, each created and given a value, as an import does.
    const auto imported = [](const Hive::Path& parent, int n) {
        std::vector<RegistryChange> changes;
        for (int i = 0; i < n; ++i) {
            // Names run from "Alias A" upwards, so 16 siblings end at "Alias P" and are already in
            // sorted order.
            const Hive::Path key = under(parent, u"Alias " + std::u16string(1, u'A' + i));
            changes.push_back(created(key));
            // The second change to the same key must not count as another sibling: 15 keys give 30
            // changes and still stay below the limit of 16.
            changes.push_back({RegistryChange::SetValue, key, {}, true, {u"Path", 1, {}}});
        }
        return changes;
    };
    struct Case {
        const char* name;
        std::vector<RegistryChange> changes;
        std::vector<Hive::Path> roots;
    } cases[] = {
        {"one key", {created(under(aliases, u"One"))}, {under(aliases, u"One")}},
        {"a key and one below it, in either order, any case (spelt as first met)",
         {created(under(under(aliases, u"One"), u"Sub")), created(under(aliases, u"ONE"))},
         {under(aliases, u"One")}},
        {"keys apart, sorted by their lowered names",
         {created(under(aliases, u"b")), created(under(aliases, u"A")),
          created(under(aliases, u"a b"))},
         {under(aliases, u"A"), under(aliases, u"a b"), under(aliases, u"b")}},
        {"15 siblings each", imported(aliases, 15), {}},
        {"16 siblings through their parent", imported(aliases, 16), {aliases}},
        {"16 siblings near the root each", imported(shallow, 16), {}},
        {"a move: its source and its target",
         {{RegistryChange::MoveTree, under(aliases, u"Old"), under(aliases, u"New"), true, {}}},
         {under(aliases, u"New"), under(aliases, u"Old")}},
    };
    // Not const, because a case with empty roots has them filled in here.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.roots.empty()) { // each key of the changes, once
            for (const auto& change : c.changes) {
                // Looking at the last root is enough to drop repeats, since both changes of a key
                // stand next to each other. The order also fits the sorted result, as the names
                // ascend.
                if (c.roots.empty() || c.roots.back() != change.path) {
                    c.roots.push_back(change.path);
                }
            }
        }
        EXPECT_EQ(readBackRoots(c.changes), c.roots);
    }
}

TEST(ReadBack, FindsAKeyInTheTreeReadAtItsPlace) {
    const Hive::Path aliases = {u"Software", u"Links", u"Aliases"};
    std::shared_ptr<Hive> tree = Hive::empty("", "");
    // Paths inside the tree are relative to the key it was read from: "Bulk 1" here is
    // Software\Links\Aliases\Bulk 1 in the file.
    tree->setValue(tree->create({u"Bulk 1"}), {u"Path", 1, {'x', 0}});
    ReadBack read;
    read.add(aliases, tree);

    // Spelt in another case than both the added place and the key in the tree, so both parts of
    // the lookup have to ignore case.
    const ReadBack::Found found = read.find({u"SOFTWARE", u"links", u"Aliases", u"bulk 1"});
    ASSERT_NE(found.key, nullptr);
    EXPECT_EQ(found.tree, tree.get());
    EXPECT_NE(found.tree->value(found.key, u"Path"), nullptr);
    // The place itself is the tree's root, with nothing left of the path to look up.
    EXPECT_EQ(read.find(aliases).key, tree->root());
    EXPECT_EQ(read.find(under(aliases, u"Bulk 2")).key, nullptr);         // not in the tree
    EXPECT_EQ(read.find({u"Software", u"Links", u"Other"}).key, nullptr); // not read back
    EXPECT_EQ(read.find({u"Software", u"Links"}).key, nullptr);           // above it
}

} // namespace
} // namespace kvt
