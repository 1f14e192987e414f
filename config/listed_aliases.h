// The aliases of a root as listed: one at a time (AliasEntry), or all of them at once
// (ListedAliases: thousands of names and paths kept in one buffer, with no allocation per
// alias, for work that needs them all: sorting them, comparing them with a document, checking
// each).
#pragma once

#include "platform/host_io.h"
#include "platform/rare_text.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvt {

// One alias as listed, handed over one at a time.
struct AliasEntry {
    std::string Name;
    std::string Path;
    // Why the alias cannot be read (a value of the wrong type); the listing goes on with the
    // next alias.
    RareText Error;
    // Why the name breaks the name rule, when another tool stored it: the alias is listed,
    // read, renamed and deleted, but nothing is written into it.
    RareText NameProblem;
};

class ListedAliases {
  public:
    // One alias as listed. Its texts are the list's: they last as long as the list does.
    struct Entry {
        std::string_view Name;
        std::string_view Path;
        // Why the alias cannot be read (a value of the wrong type).
        std::optional<std::string_view> Error;
        // Why the name breaks the name rule, when another tool stored it.
        std::optional<std::string_view> NameProblem;
    };

    class Iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Entry;

        Iterator() = default;
        Entry operator*() const { return (*FList)[FIndex]; }
        Iterator& operator++() {
            ++FIndex;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++FIndex;
            return before;
        }
        bool operator==(const Iterator& other) const { return FIndex == other.FIndex; }

      private:
        friend class ListedAliases;
        Iterator(const ListedAliases* list, size_t index) : FList(list), FIndex(index) {}
        const ListedAliases* FList = nullptr;
        size_t FIndex = 0;
    };

    ListedAliases();
    ~ListedAliases();
    ListedAliases(ListedAliases&&) noexcept;
    ListedAliases& operator=(ListedAliases&&) noexcept;

    size_t size() const { return FStarts.size(); }
    bool empty() const { return FStarts.empty(); }
    Entry operator[](size_t i) const;
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, FStarts.size()}; }

    // Puts the aliases in the order they are shown everywhere (lstrcmpA of their names).
    void SortByName();

    // Room for `count` aliases, made ready in one call.
    void Expect(size_t count);
    // Keeps a copy of the entry's texts.
    void Add(const AliasEntry& entry);

  private:
    // Each alias is a record in one buffer: the sizes of its name (with whether an error and
    // a name problem follow) and of its path, as short numbers, then the name, the path, and
    // the error and the problem, each after its size. Records are found by where they start,
    // which a growing buffer keeps.
    hostio::LargeText FText;
    std::vector<uint32_t> FStarts;
};

} // namespace kvt
