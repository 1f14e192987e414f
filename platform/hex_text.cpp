/*
 * Turns bytes into lower-case hexadecimal text and such text back into bytes, giving nothing at
 * all rather than a partial result when a character is no digit.
 */
#include "platform/hex_text.h"

#include "platform/registry/reg_text.h"

namespace kvt {

std::string ToHex(const unsigned char* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::optional<std::vector<uint8_t>> FromHex(std::string_view text) {
    // Empty text passes and gives an empty vector, which is not the same as nullopt.
    if (text.size() % 2) {
        return std::nullopt;
    }
    std::vector<uint8_t> out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = regtext::hexDigitValue(static_cast<unsigned char>(text[i]));
        const int low = regtext::hexDigitValue(static_cast<unsigned char>(text[i + 1]));
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // "1f" gives 1 * 16 + 15 = 31.
        out.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return out;
}

} // namespace kvt
