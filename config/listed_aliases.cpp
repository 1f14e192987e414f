/*
 * Packs the aliases into one byte buffer, FText, and keeps the offset of each record in FStarts.
 * Add measures a record, grows the buffer once and writes the fields in the order in which
 * operator[] reads them back, so the two must change together. Sorting and indexing work on the
 * offsets alone, and the entries returned are views into the buffer, not copies.
 */
#include "config/listed_aliases.h"

#include "config/alias_rules.h"
#include "platform/host_io.h"
#include "platform/short_numbers.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kvt {

namespace {

// What most aliases take: a short name, a path and their sizes.
constexpr size_t kTypicalRecord = 34;
// These flags fill the two low bits of the first number, below the name's size: a name of 5 bytes
// with an error gives 5 * 4 + 1 = 21.
constexpr uint64_t kHasError = 1;
constexpr uint64_t kHasProblem = 2;

std::string_view takeText(const char*& at, uint64_t size) {
    const std::string_view text(at, static_cast<size_t>(size));
    at += size;
    return text;
}

char* putText(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

} // namespace

ListedAliases::ListedAliases() = default;
ListedAliases::~ListedAliases() = default;
ListedAliases::ListedAliases(ListedAliases&&) noexcept = default;
ListedAliases& ListedAliases::operator=(ListedAliases&&) noexcept = default;

ListedAliases::Entry ListedAliases::operator[](size_t i) const {
    const char* at = FText.data() + FStarts[i];
    const uint64_t head = takeShortNumber(at);
    const uint64_t pathSize = takeShortNumber(at);
    Entry entry;
    entry.Name = takeText(at, head >> 2);
    entry.Path = takeText(at, pathSize);
    if (head & kHasError) {
        // The inner call moves `at` past the size before takeText reads the text, since takeText
        // holds `at` by reference.
        entry.Error = takeText(at, takeShortNumber(at));
    }
    if (head & kHasProblem) {
        entry.NameProblem = takeText(at, takeShortNumber(at));
    }
    return entry;
}

void ListedAliases::SortByName() {
    const std::vector<size_t> order =
        AliasListOrder(*this, [](const Entry& e) -> std::string_view { return e.Name; });
    // Only the offsets are put in the new order; the records themselves stay where they are.
    std::vector<uint32_t> sorted;
    sorted.reserve(FStarts.size());
    for (const size_t i : order) {
        sorted.push_back(FStarts[i]);
    }
    FStarts = std::move(sorted);
}

void ListedAliases::Expect(size_t count) {
    FStarts.reserve(count);
    hostio::prefaultPages(FStarts.data(), count * sizeof(uint32_t));
    FText.reserve(FText.size() + count * kTypicalRecord);
}

void ListedAliases::Add(const AliasEntry& entry) {
    const uint64_t head = (uint64_t{entry.Name.size()} << 2) | (entry.Error ? kHasError : 0) |
                          (entry.NameProblem ? kHasProblem : 0);
    size_t size = shortNumberBytes(head) + shortNumberBytes(entry.Path.size()) + entry.Name.size() +
                  entry.Path.size();
    for (const RareText* rare : {&entry.Error, &entry.NameProblem}) {
        if (*rare) {
            size += shortNumberBytes((*rare)->size()) + (*rare)->size();
        }
    }
    const size_t start = FText.size();
    // Offsets are stored in 32 bits. The check precedes any change, so a refused entry leaves the
    // list as it was.
    if (start + size > UINT32_MAX) {
        throw std::length_error("The aliases are too many or too long to list at once.");
    }
    // Records are found by where they start: a larger buffer keeps them all where they were.
    FText.resize(start + size);
    char* at = FText.data() + start;
    at = putShortNumber(at, head);
    at = putShortNumber(at, entry.Path.size());
    at = putText(at, entry.Name);
    at = putText(at, entry.Path);
    for (const RareText* rare : {&entry.Error, &entry.NameProblem}) {
        if (*rare) {
            at = putText(putShortNumber(at, (*rare)->size()), **rare);
        }
    }
    FStarts.push_back(static_cast<uint32_t>(start));
}

} // namespace kvt
