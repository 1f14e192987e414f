// String comparison as the program's platform performs it.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvt {

// The class library's CompareText: bytes compared after folding the ASCII letters a..z to
// A..Z only; a shorter text that is a prefix of the other sorts first. The result is
// negative, zero or positive.
int CompareText(std::string_view a, std::string_view b);

// lstrcmpA / lstrcmpiA of the en-US locale on code page 1252 texts ("word sort"): letters
// first without case and accents, then accents left to right, then case left to right
// (lower before upper), and last the hyphens and apostrophes that word sort skips before.
// The result is -1, 0 or 1.
int lstrcmpA(std::string_view a, std::string_view b);
int lstrcmpiA(std::string_view a, std::string_view b);

// A byte string whose plain byte order is lstrcmpA's order: for sorting many texts, each
// key is made once instead of once per comparison.
std::string LstrcmpSortKey(std::string_view text);
// The same key appended to `key`, so that the keys of many texts can share one buffer.
void AppendLstrcmpSortKey(std::string& key, std::string_view text);
// The size of that key: for making room for many keys at once.
size_t LstrcmpSortKeySize(std::string_view text);
// Whether `a` sorts before `b` or equal to it by lstrcmpA, as their keys compare: most
// pairs without making either key.
bool LstrcmpSortsNotAfter(std::string_view a, std::string_view b);

// The order in which `count` texts sort by lstrcmpA (`textOf(i)` gives text i): their
// indexes, equal texts in their first order. Each text's key is made once, all in one buffer.
template <typename TextOf> std::vector<size_t> LstrcmpOrder(size_t count, TextOf textOf) {
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i) {
        order[i] = i;
    }
    // A registry's keys mostly come in this order already: seen a pair at a time.
    bool inOrder = true;
    for (size_t i = 1; i < count && inOrder; ++i) {
        inOrder = LstrcmpSortsNotAfter(textOf(i - 1), textOf(i));
    }
    if (inOrder) {
        return order;
    }
    std::string keys;
    size_t size = 0;
    for (size_t i = 0; i < count; ++i) {
        size += LstrcmpSortKeySize(textOf(i));
    }
    keys.reserve(size);
    std::vector<size_t> ends(count);
    for (size_t i = 0; i < count; ++i) {
        AppendLstrcmpSortKey(keys, textOf(i));
        ends[i] = keys.size();
    }
    const auto keyOf = [&](size_t i) {
        const size_t begin = i ? ends[i - 1] : 0;
        return std::string_view(keys).substr(begin, ends[i] - begin);
    };
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int c = keyOf(a).compare(keyOf(b));
        return c < 0 || (c == 0 && a < b); // the index breaks ties
    });
    return order;
}

// Puts `items` in lstrcmpA order of their names, keeping the order of equal names, with each
// name's key made once.
template <typename T, typename NameOf> void SortByLstrcmp(std::vector<T>& items, NameOf nameOf) {
    const std::vector<size_t> order =
        LstrcmpOrder(items.size(), [&](size_t i) -> std::string_view { return nameOf(items[i]); });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const size_t i : order) {
        sorted.push_back(std::move(items[i]));
    }
    items = std::move(sorted);
}

} // namespace kvt
