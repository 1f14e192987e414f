#include "platform/text_compare.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace kvt {

int CompareText(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        int ca = static_cast<unsigned char>(a[i]);
        int cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'a' && ca <= 'z') {
            ca -= 32;
        }
        if (cb >= 'a' && cb <= 'z') {
            cb -= 32;
        }
        if (ca != cb) {
            return ca - cb;
        }
    }
    return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

namespace {

// How one byte takes part in word sort. A byte may expand into two sort elements
// (ß = ss, æ = ae); `special` bytes have no letter weight and only count last.
struct SortElement {
    uint16_t primary = 0;  // 0: none
    uint8_t diacritic = 0; // 0: no accent
    uint8_t upper = 0;     // 1: upper case
    uint16_t primary2 = 0; // second element of an expansion
    uint8_t special = 0;   // >0: skipped at the letter levels, weighs last
};

enum Accent : uint8_t {
    kNone = 0,
    kAcute,
    kGrave,
    kCircumflex,
    kTilde,
    kDiaeresis,
    kRing,
    kCedilla,
    kCaron,
    kStroke,
    kOrdinal,
    kSuperscript,
    kHook,
};

constexpr uint16_t kSymbolBase = 100;
constexpr uint16_t kDigitBase = 400;
constexpr uint16_t kLetterBase = 500;

uint16_t letter(char lower) {
    return static_cast<uint16_t>(kLetterBase + (lower - 'a') * 2);
}

std::array<SortElement, 256> buildTable() {
    std::array<SortElement, 256> t{};
    // Symbols, in the order Windows sorts them; they all come before digits and letters.
    static constexpr unsigned char kSymbols[] = {
        0x09, 0x0A, 0x0B, 0x0C, 0x0D, ' ',  0xA0, '!',  '"',  '#',  '$',  '%',  '&',  '(',
        ')',  '*',  ',',  '.',  '/',  ':',  ';',  '?',  '@',  '[',  '\\', ']',  '^',  '_',
        '`',  '{',  '|',  '}',  '~',  0xA1, 0xA6, 0xA8, 0xAF, 0xB4, 0xB8, 0xBF, 0x88, 0x98,
        0x91, 0x92, 0x82, 0x93, 0x94, 0x84, 0x8B, 0x9B, 0x95, 0x85, 0x86, 0x87, 0x89, '+',
        0xB1, '<',  '=',  '>',  0xAB, 0xBB, 0xD7, 0xF7, 0xA2, 0xA3, 0xA4, 0xA5, 0x80, 0xA7,
        0xA9, 0xAC, 0xAE, 0xB0, 0xB5, 0xB6, 0xB7, 0x99, 0xBC, 0xBD, 0xBE};
    uint16_t rank = kSymbolBase;
    for (unsigned char c : kSymbols) {
        t[c].primary = rank++;
    }
    // Word sort skips these at first and weighs them after case.
    t['\''].special = 1;
    t['-'].special = 2;
    t[0x96].special = 3; // en dash
    t[0x97].special = 4; // em dash
    t[0xAD].special = 5; // soft hyphen

    for (int d = 0; d < 10; ++d) {
        t['0' + d].primary = static_cast<uint16_t>(kDigitBase + d);
    }
    t[0xB9] = {static_cast<uint16_t>(kDigitBase + 1), kSuperscript, 0, 0, 0};
    t[0xB2] = {static_cast<uint16_t>(kDigitBase + 2), kSuperscript, 0, 0, 0};
    t[0xB3] = {static_cast<uint16_t>(kDigitBase + 3), kSuperscript, 0, 0, 0};

    for (char c = 'a'; c <= 'z'; ++c) {
        t[static_cast<unsigned char>(c)].primary = letter(c);
        t[static_cast<unsigned char>(c - 32)] = {letter(c), kNone, 1, 0, 0};
    }
    // Accented letters sort with their base letter. Each entry: byte, base, accent, upper.
    struct Accented {
        unsigned char byte;
        char base;
        Accent accent;
        uint8_t upper;
    };
    static constexpr Accented kAccented[] = {
        {0xC0, 'a', kGrave, 1},      {0xC1, 'a', kAcute, 1},      {0xC2, 'a', kCircumflex, 1},
        {0xC3, 'a', kTilde, 1},      {0xC4, 'a', kDiaeresis, 1},  {0xC5, 'a', kRing, 1},
        {0xC7, 'c', kCedilla, 1},    {0xC8, 'e', kGrave, 1},      {0xC9, 'e', kAcute, 1},
        {0xCA, 'e', kCircumflex, 1}, {0xCB, 'e', kDiaeresis, 1},  {0xCC, 'i', kGrave, 1},
        {0xCD, 'i', kAcute, 1},      {0xCE, 'i', kCircumflex, 1}, {0xCF, 'i', kDiaeresis, 1},
        {0xD0, 'd', kStroke, 1},     {0xD1, 'n', kTilde, 1},      {0xD2, 'o', kGrave, 1},
        {0xD3, 'o', kAcute, 1},      {0xD4, 'o', kCircumflex, 1}, {0xD5, 'o', kTilde, 1},
        {0xD6, 'o', kDiaeresis, 1},  {0xD8, 'o', kStroke, 1},     {0xD9, 'u', kGrave, 1},
        {0xDA, 'u', kAcute, 1},      {0xDB, 'u', kCircumflex, 1}, {0xDC, 'u', kDiaeresis, 1},
        {0xDD, 'y', kAcute, 1},      {0x8A, 's', kCaron, 1},      {0x8E, 'z', kCaron, 1},
        {0x9F, 'y', kDiaeresis, 1},  {0x83, 'f', kHook, 0},       {0xAA, 'a', kOrdinal, 0},
        {0xBA, 'o', kOrdinal, 0},
    };
    for (const auto& a : kAccented) {
        t[a.byte] = {letter(a.base), a.accent, a.upper, 0, 0};
        if (a.upper && a.byte >= 0xC0) {
            t[a.byte + 32] = {letter(a.base), a.accent, 0, 0, 0};
        }
    }
    t[0x9A] = {letter('s'), kCaron, 0, 0, 0};
    t[0x9E] = {letter('z'), kCaron, 0, 0, 0};
    t[0xFF] = {letter('y'), kDiaeresis, 0, 0, 0};
    // Ligatures expand to two letters; thorn sorts after z.
    t[0xDF] = {letter('s'), kNone, 0, letter('s'), 0};
    t[0xE6] = {letter('a'), kNone, 0, letter('e'), 0};
    t[0xC6] = {letter('a'), kNone, 1, letter('e'), 0};
    t[0x9C] = {letter('o'), kNone, 0, letter('e'), 0};
    t[0x8C] = {letter('o'), kNone, 1, letter('e'), 0};
    t[0xFE] = {static_cast<uint16_t>(letter('z') + 1), kNone, 0, 0, 0};
    t[0xDE] = {static_cast<uint16_t>(letter('z') + 1), kNone, 1, 0, 0};
    return t;
}

const std::array<SortElement, 256>& table() {
    static const std::array<SortElement, 256> t = buildTable();
    return t;
}

struct SortKey {
    std::vector<uint16_t> primary;
    std::vector<uint8_t> diacritic;
    std::vector<uint8_t> upper;
    std::vector<uint32_t> special; // position << 8 | weight
};

SortKey makeKey(std::string_view s) {
    SortKey k;
    k.primary.reserve(s.size() + 4);
    k.diacritic.reserve(s.size() + 4);
    k.upper.reserve(s.size() + 4);
    const auto& t = table();
    for (size_t i = 0; i < s.size(); ++i) {
        const SortElement& e = t[static_cast<unsigned char>(s[i])];
        if (e.special) {
            k.special.push_back(static_cast<uint32_t>(i) << 8 | e.special);
            continue;
        }
        if (!e.primary) {
            continue; // control characters take no part
        }
        k.primary.push_back(e.primary);
        k.diacritic.push_back(e.diacritic);
        k.upper.push_back(e.upper);
        if (e.primary2) {
            k.primary.push_back(e.primary2);
            k.diacritic.push_back(e.diacritic);
            k.upper.push_back(e.upper);
        }
    }
    return k;
}

template <typename V> int compareLevel(const V& a, const V& b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return 0;
}

int compareWords(std::string_view a, std::string_view b, bool withCase) {
    const SortKey ka = makeKey(a);
    const SortKey kb = makeKey(b);
    if (int r = compareLevel(ka.primary, kb.primary)) {
        return r;
    }
    if (int r = compareLevel(ka.diacritic, kb.diacritic)) {
        return r;
    }
    if (withCase) {
        if (int r = compareLevel(ka.upper, kb.upper)) {
            return r;
        }
    }
    return compareLevel(ka.special, kb.special);
}

} // namespace

size_t LstrcmpSortKeySize(std::string_view text) {
    const auto& t = table();
    size_t size = 4; // the ends of the three levels of letters
    for (const char c : text) {
        const SortElement& e = t[static_cast<unsigned char>(c)];
        if (e.special) {
            size += 4;
        } else if (e.primary) {
            size += e.primary2 ? 8 : 4; // two bytes of weight, a diacritic and a case each
        }
    }
    return size;
}

void AppendLstrcmpSortKey(std::string& key, std::string_view text) {
    // The levels of makeKey's key, each written in a pass of its own over the text, so that
    // no weights are kept between them. Each level's weights are shifted up by one, so that
    // the zero ending a level sorts a text that ends there before any longer one, as the
    // level-by-level comparison does. The key is written through a pointer into room made
    // once, of its exact size.
    const auto& t = table();
    const size_t start = key.size();
    key.resize(start + LstrcmpSortKeySize(text));
    char* out = key.data() + start;
    auto eachLetter = [&](auto&& put) {
        for (const char c : text) {
            const SortElement& e = t[static_cast<unsigned char>(c)];
            if (!e.special && e.primary) { // control characters take no part
                put(e, e.primary);
                if (e.primary2) {
                    put(e, e.primary2);
                }
            }
        }
    };
    eachLetter([&](const SortElement&, uint16_t w) {
        *out++ = static_cast<char>((w + 1) >> 8);
        *out++ = static_cast<char>((w + 1) & 0xFF);
    });
    *out++ = '\0';
    *out++ = '\0';
    eachLetter(
        [&](const SortElement& e, uint16_t) { *out++ = static_cast<char>(e.diacritic + 1); });
    *out++ = '\0';
    eachLetter([&](const SortElement& e, uint16_t) { *out++ = static_cast<char>(e.upper + 1); });
    *out++ = '\0';
    for (size_t i = 0; i < text.size(); ++i) {
        if (const uint8_t special = t[static_cast<unsigned char>(text[i])].special) {
            const uint32_t w = static_cast<uint32_t>(i) << 8 | special;
            for (int shift = 24; shift >= 0; shift -= 8) {
                *out++ = static_cast<char>(((w + 1) >> shift) & 0xFF);
            }
        }
    }
}

bool LstrcmpSortsNotAfter(std::string_view a, std::string_view b) {
    // The first level alone decides for most pairs: the letters' weights, compared as the
    // key's first level compares them, without making either key.
    const auto& t = table();
    // Bytes both begin with weigh the same in both: the weights from where they differ decide.
    const size_t same = static_cast<size_t>(
        std::mismatch(a.begin(),
                      a.begin() + static_cast<std::ptrdiff_t>(std::min(a.size(), b.size())),
                      b.begin())
            .first -
        a.begin());
    size_t i = same;
    size_t j = same;
    uint16_t pendingA = 0; // the second weight of an expansion, still to come
    uint16_t pendingB = 0;
    auto next = [&](std::string_view text, size_t& at, uint16_t& pending) -> uint16_t {
        if (pending) {
            return std::exchange(pending, 0);
        }
        while (at < text.size()) {
            const SortElement& e = t[static_cast<unsigned char>(text[at++])];
            if (!e.special && e.primary) {
                pending = e.primary2;
                return e.primary;
            }
        }
        return 0; // the end of the level
    };
    while (true) {
        const uint16_t wa = next(a, i, pendingA);
        const uint16_t wb = next(b, j, pendingB);
        if (wa != wb) {
            return wa < wb;
        }
        if (wa == 0) {
            break;
        }
    }
    thread_local std::string keyA;
    thread_local std::string keyB;
    keyA.clear();
    keyB.clear();
    AppendLstrcmpSortKey(keyA, a);
    AppendLstrcmpSortKey(keyB, b);
    return keyA <= keyB;
}

std::string LstrcmpSortKey(std::string_view text) {
    std::string key;
    key.reserve(text.size() * 4 + 8);
    AppendLstrcmpSortKey(key, text);
    return key;
}

int lstrcmpA(std::string_view a, std::string_view b) {
    return compareWords(a, b, true);
}

int lstrcmpiA(std::string_view a, std::string_view b) {
    return compareWords(a, b, false);
}

} // namespace kvt
