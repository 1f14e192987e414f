// Finding the next byte of a few kinds in text: registry files are read mostly by skipping
// runs of ordinary bytes to the next line break, quote or backslash, sixteen bytes at a time,
// then eight, and the last few one by one.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvt {

// The first byte at or after `pos` and before `end` that is one of `Set`, or above ASCII when
// `AboveAscii`; `end` when there is none.
template <bool AboveAscii, char... Set>
inline size_t findFirstOf(const char* bytes, size_t pos, size_t end) {
#if defined(__SSE2__)
    for (; pos + 16 <= end; pos += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + pos));
        __m128i hit = AboveAscii ? v : _mm_setzero_si128(); // the sign bit marks a byte above
        ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(Set)))), ...);
        if (const int mask = _mm_movemask_epi8(hit)) {
            return pos + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
        }
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes in a word: a byte equal to `c` leaves a zero in word ^ c, and the lowest
        // zero byte is marked exactly by the usual borrow test (a mark above it may be false).
        constexpr uint64_t kOnes = 0x0101010101010101ull;
        constexpr uint64_t kHighs = 0x8080808080808080ull;
        for (; pos + 8 <= end; pos += 8) {
            uint64_t word = 0;
            std::memcpy(&word, bytes + pos, sizeof word);
            uint64_t hit = AboveAscii ? word & kHighs : 0;
            ((hit |=
              [&] {
                  const uint64_t x = word ^ (kOnes * static_cast<unsigned char>(Set));
                  return (x - kOnes) & ~x & kHighs;
              }()),
             ...);
            if (hit) {
                return pos + static_cast<size_t>(std::countr_zero(hit) / 8);
            }
        }
    }
    for (; pos < end; ++pos) {
        const auto c = static_cast<unsigned char>(bytes[pos]);
        if ((AboveAscii && c >= 0x80) || ((c == static_cast<unsigned char>(Set)) || ...)) {
            return pos;
        }
    }
    return end;
}

} // namespace kvt
