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

// Puts `items` in lstrcmpA order of their names, keeping the order of equal names, with each
// name's key made once.
template <typename T, typename NameOf> void SortByLstrcmp(std::vector<T>& items, NameOf nameOf) {
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        keys.emplace_back(LstrcmpSortKey(nameOf(items[i])), i); // the index breaks ties
    }
    std::sort(keys.begin(), keys.end());
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const auto& key : keys) {
        sorted.push_back(std::move(items[key.second]));
    }
    items = std::move(sorted);
}

} // namespace kvt
