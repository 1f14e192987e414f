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

// The indices of `items` (anything with size() and operator[]) in lstrcmpA order of their
// names, equal names in their given order. Each name's key is made once, into one buffer for
// all of them.
template <typename Items, typename NameOf>
std::vector<size_t> LstrcmpOrder(const Items& items, NameOf nameOf) {
    const size_t count = static_cast<size_t>(items.size());
    std::string keys;
    std::vector<size_t> ends; // where each item's key ends in `keys`
    ends.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        keys += LstrcmpSortKey(nameOf(items[static_cast<decltype(items.size())>(i)]));
        ends.push_back(keys.size());
    }
    const auto key = [&](size_t i) {
        const size_t begin = i == 0 ? 0 : ends[i - 1];
        return std::string_view(keys).substr(begin, ends[i] - begin);
    };
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int byKey = key(a).compare(key(b));
        return byKey != 0 ? byKey < 0 : a < b;
    });
    return order;
}

// Puts `items` in lstrcmpA order of their names, keeping the order of equal names.
template <typename T, typename NameOf> void SortByLstrcmp(std::vector<T>& items, NameOf nameOf) {
    const std::vector<size_t> order = LstrcmpOrder(items, nameOf);
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const size_t i : order) {
        sorted.push_back(std::move(items[i]));
    }
    items = std::move(sorted);
}

} // namespace kvt
