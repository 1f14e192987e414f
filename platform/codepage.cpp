/*
 * Converts text between code page 1252, UTF-8 and UTF-16 one character at a time. The decoders
 * nextUtf8 and nextUtf16 advance a position held by the caller and give U+FFFD for malformed
 * input; the code point then goes to appendUtf8, or through unicodeToCp1252 to a byte or -1. As
 * 1252 has no byte for U+FFFD, malformed input and foreign characters take the same path, and the
 * caller turns it into '?', false or a listed misfit. Upper-casing works on the 1252 bytes
 * directly.
 */
#include "platform/codepage.h"

#include <algorithm>
#include <array>

namespace kvt {

namespace {

// 0x80..0x9F of code page 1252; the rest of the code page equals Latin-1.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Decodes one UTF-8 sequence at pos; returns U+FFFD for anything malformed.
char32_t nextUtf8(std::string_view text, size_t& pos) {
    // Needs pos < text.size(). This byte is consumed whatever it is, so loops over the text end
    // even on malformed input.
    const auto lead = static_cast<unsigned char>(text[pos++]);
    if (lead < 0x80) {
        return lead;
    }
    int extra = 0;
    char32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        return 0xFFFD;
    }
    for (int i = 0; i < extra; ++i) {
        // The byte that breaks the sequence is not consumed and is decoded afresh as the next
        // lead: E2 41 gives U+FFFD, then 'A'.
        if (pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
            return 0xFFFD;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(text[pos++]) & 0x3F);
    }
    // The smallest code point allowed for each number of extra bytes. It refuses overlong forms:
    // C0 80 would decode to 0, which is below 0x80.
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0xFFFD;
    }
    return cp;
}

// Decodes one character at i (a surrogate pair is one); a lone surrogate is U+FFFD.
char32_t nextUtf16(std::u16string_view text, size_t& i) {
    char32_t c = text[i++];
    // A high surrogate pairs only with a low one right after it: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = U+1F600.
    if (c >= 0xD800 && c < 0xDC00 && i < text.size() && text[i] >= 0xDC00 && text[i] < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
        c = 0xFFFD;
    }
    return c;
}

} // namespace

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        appendUtf8(out, nextUtf16(text, i));
    }
    return out;
}

void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        // The 20 bits left are split into two tens: U+1F600 becomes 0xF600, then D83D and DE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
        out += static_cast<char16_t>(cp);
    }
}

// The size of the code point alone picks the length, so surrogates must be filtered out before, as
// the decoders do. U+20AC takes three bytes, E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

char16_t cp1252ToUnicode(unsigned char byte) {
    if (byte >= 0x80 && byte < 0xA0) {
        return kHighControls[byte - 0x80];
    }
    return byte;
}

int unicodeToCp1252(char32_t codePoint) {
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) {
        return static_cast<int>(codePoint);
    }
    // The table holds the undefined bytes under their own numbers, so U+0081 gives 0x81, while
    // U+0080 is not in it and gives -1.
    for (size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == codePoint) {
            return static_cast<int>(0x80 + i);
        }
    }
    return -1;
}

std::u16string cp1252ToUtf16(std::string_view text) {
    std::u16string out;
    // Exact, since every 1252 byte is a single UTF-16 unit.
    out.reserve(text.size());
    for (char c : text) {
        out += cp1252ToUnicode(static_cast<unsigned char>(c));
    }
    return out;
}

std::string utf16ToCp1252(std::u16string_view text) {
    // At most one byte per unit: written in place, then cut to what was written.
    std::string out(text.size(), '\0');
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp < 0x80) {
            out[n++] = static_cast<char>(cp);
            continue;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            ++i; // a pair is one character, and none of them is in 1252
            out[n++] = '?';
            continue;
        }
        // A lone surrogate also ends up here; it has no 1252 byte and becomes '?'.
        const int byte = unicodeToCp1252(cp);
        out[n++] = byte < 0 ? '?' : static_cast<char>(byte);
    }
    out.resize(n);
    return out;
}

std::string messageToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        size_t next = pos;
        const std::string_view replacement = "\xEF\xBF\xBD"; // U+FFFD, valid as it stands
        // U+FFFD is both the decoder's sign of failure and a character a text may really hold, so
        // the bytes are compared to tell the two apart.
        if (nextUtf8(text, next) != 0xFFFD || text.substr(pos, next - pos) == replacement) {
            out.append(text.substr(pos, next - pos));
            pos = next;
        } else {
            // Only one byte is taken as 1252, and decoding resumes right after it however far the
            // decoder got. E9 before 'a' becomes C3 A9, and the 'a' stays.
            appendUtf8(out, cp1252ToUnicode(static_cast<unsigned char>(text[pos])));
            ++pos;
        }
    }
    return out;
}

std::string cp1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        appendUtf8(out, cp1252ToUnicode(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string utf8ToCp1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const int byte = unicodeToCp1252(nextUtf8(text, pos));
        // A broken sequence gives one '?' for all the bytes the decoder consumed: E2 82 at the end
        // of the text is a single '?'.
        out += byte < 0 ? '?' : static_cast<char>(byte);
    }
    return out;
}

bool utf8FitsCp1252(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        if (unicodeToCp1252(nextUtf8(text, pos)) < 0) {
            return false;
        }
    }
    return true;
}

namespace {

void addMisfit(std::vector<char32_t>& misfits, char32_t cp) {
    if (unicodeToCp1252(cp) < 0 && std::find(misfits.begin(), misfits.end(), cp) == misfits.end()) {
        misfits.push_back(cp);
    }
}

} // namespace

std::vector<char32_t> utf8Cp1252Misfits(std::string_view text) {
    std::vector<char32_t> misfits;
    for (size_t pos = 0; pos < text.size();) {
        addMisfit(misfits, nextUtf8(text, pos));
    }
    return misfits;
}

std::vector<char32_t> utf16Cp1252Misfits(std::u16string_view text) {
    std::vector<char32_t> misfits;
    for (size_t i = 0; i < text.size();) {
        addMisfit(misfits, nextUtf16(text, i));
    }
    return misfits;
}

unsigned char cp1252ToUpper(unsigned char byte) {
    if (byte >= 'a' && byte <= 'z') {
        return byte - 32;
    }
    // These four do not lie 32 above their capitals, which sit in 0x80..0x9F, so they must be
    // answered before the general rule below.
    switch (byte) {
    case 0x9A: // š
        return 0x8A;
    case 0x9C: // œ
        return 0x8C;
    case 0x9E: // ž
        return 0x8E;
    case 0xFF: // ÿ
        return 0x9F;
    default:
        break;
    }
    // The accented letters E0..FE have their capitals 32 lower. F7 is the division sign, and 32
    // below it stands the multiplication sign, not a capital.
    if (byte >= 0xE0 && byte != 0xF7) {
        return byte - 32;
    }
    return byte;
}

std::string cp1252ToUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(cp1252ToUpper(static_cast<unsigned char>(c)));
    }
    return out;
}

bool cp1252EqualsNoCase(std::string_view a, std::string_view b) {
    // Upper-casing maps one byte to one byte, so texts of different length can never be equal.
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (cp1252ToUpper(static_cast<unsigned char>(a[i])) !=
            cp1252ToUpper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace kvt
