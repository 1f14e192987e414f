// Sizes written in as few bytes as they need: seven bits a byte, low bits first, the top bit
// set on every byte but the last. A size below 128 takes one byte. For the records of
// listings kept in memory by this process, never for files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvt {

inline size_t shortNumberBytes(uint64_t n) {
    size_t bytes = 1;
    while (n >= 0x80) {
        n >>= 7;
        ++bytes;
    }
    return bytes;
}

// Writes `n` at `at`, which has room for shortNumberBytes(n); returns the byte after it.
inline char* putShortNumber(char* at, uint64_t n) {
    while (n >= 0x80) {
        *at++ = static_cast<char>((n & 0x7F) | 0x80);
        n >>= 7;
    }
    *at++ = static_cast<char>(n);
    return at;
}

template <class String> // a std::basic_string of char, whatever its allocator
void appendShortNumber(String& out, uint64_t n) {
    char bytes[10];
    out.append(bytes, static_cast<size_t>(putShortNumber(bytes, n) - bytes));
}

// Reads a number written by putShortNumber at `at`, and moves past it.
inline uint64_t takeShortNumber(const char*& at) {
    uint64_t n = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*at++);
        n |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) {
            return n;
        }
    }
}

} // namespace kvt
