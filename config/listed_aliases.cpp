#include "config/listed_aliases.h"

#include "config/alias_rules.h"
#include "platform/host_io.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kvt {

namespace {

// What most aliases take: a short name and a path.
constexpr size_t kTypicalText = 32;
constexpr size_t kSmallestBlock = 4096;
constexpr size_t kLargestBlock = 1u << 20;

void putSize(char*& at, size_t size) {
    const auto n = static_cast<uint32_t>(size);
    std::memcpy(at, &n, sizeof n);
    at += sizeof n;
}

std::string_view takeText(const char*& at) {
    uint32_t n = 0;
    std::memcpy(&n, at, sizeof n);
    at += sizeof n;
    const std::string_view text(at, n);
    at += n;
    return text;
}

} // namespace

ListedAliases::ListedAliases() = default;
ListedAliases::~ListedAliases() = default;
ListedAliases::ListedAliases(ListedAliases&&) noexcept = default;
ListedAliases& ListedAliases::operator=(ListedAliases&&) noexcept = default;

ListedAliases::Entry ListedAliases::operator[](size_t i) const {
    const Item& item = FItems[i];
    const size_t nameSize = item.nameSize & kSizeMask;
    Entry entry{{item.text, nameSize}, {item.text + nameSize, item.pathSize}, {}, {}};
    const char* rare = item.text + nameSize + item.pathSize;
    if (item.nameSize & kHasError) {
        entry.Error = takeText(rare);
    }
    if (item.nameSize & kHasProblem) {
        entry.NameProblem = takeText(rare);
    }
    return entry;
}

void ListedAliases::SortByName() {
    const std::vector<size_t> order =
        AliasListOrder(*this, [](const Entry& e) -> std::string_view { return e.Name; });
    std::vector<Item> sorted;
    sorted.reserve(FItems.size());
    for (const size_t i : order) {
        sorted.push_back(FItems[i]);
    }
    FItems = std::move(sorted);
}

void ListedAliases::Expect(size_t count) {
    FItems.reserve(count);
    hostio::prefaultPages(FItems.data(), count * sizeof(Item));
    FExpected = count;
}

char* ListedAliases::room(size_t size) {
    if (size > FLeft) {
        // The first block holds what the expected aliases usually take; later ones grow with
        // the list.
        size_t block =
            FBlocks.empty() ? FExpected * kTypicalText : FItems.size() * kTypicalText / 2;
        block = std::max(std::clamp(block, kSmallestBlock, kLargestBlock), size);
        FBlocks.emplace_back(new char[block]);
        hostio::prefaultPages(FBlocks.back().get(), block);
        FNext = FBlocks.back().get();
        FLeft = block;
    }
    char* at = FNext;
    FNext += size;
    FLeft -= size;
    return at;
}

void ListedAliases::Add(const AliasEntry& entry) {
    if (entry.Name.size() > kSizeMask || entry.Path.size() > UINT32_MAX) {
        throw std::length_error("An alias's name or path is too long to list.");
    }
    size_t size = entry.Name.size() + entry.Path.size();
    for (const RareText* rare : {&entry.Error, &entry.NameProblem}) {
        if (*rare) {
            size += sizeof(uint32_t) + (*rare)->size();
        }
    }
    char* at = room(size);
    Item item{at, static_cast<uint32_t>(entry.Name.size()),
              static_cast<uint32_t>(entry.Path.size())};
    std::memcpy(at, entry.Name.data(), entry.Name.size());
    at += entry.Name.size();
    std::memcpy(at, entry.Path.data(), entry.Path.size());
    at += entry.Path.size();
    if (entry.Error) {
        item.nameSize |= kHasError;
        putSize(at, entry.Error->size());
        std::memcpy(at, entry.Error->data(), entry.Error->size());
        at += entry.Error->size();
    }
    if (entry.NameProblem) {
        item.nameSize |= kHasProblem;
        putSize(at, entry.NameProblem->size());
        std::memcpy(at, entry.NameProblem->data(), entry.NameProblem->size());
    }
    FItems.push_back(item);
}

} // namespace kvt
