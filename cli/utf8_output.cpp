/*
 * Gathers output in FPending until a line is complete, then hands the finished lines to the
 * target, converting them only if they hold a byte of 0x80 or more. A character written in two
 * pieces is thus whole again before its line is converted, unless a flush comes between them.
 */
#include "cli/utf8_output.h"

#include <algorithm>

namespace kvt::cli {

namespace {

bool ascii(const char* s, size_t n) {
    return std::all_of(s, s + n, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

// The base is built before FBuffer exists, so it starts with no buffer; rdbuf then attaches it and
// clears the error state that the null buffer set.
Utf8Output::Utf8Output(std::ostream& target) : std::ostream(nullptr), FBuffer(target) {
    rdbuf(&FBuffer);
}

Utf8Output::~Utf8Output() {
    FBuffer.writeLines(true);
}

void Utf8Output::Buffer::writeLines(bool all) {
    // With "ab\ncd" pending, rfind gives 2 and end is 3: "cd" stays for later.
    const size_t end = all ? FPending.size() : FPending.rfind('\n') + 1; // npos + 1 is 0
    if (end == 0) {
        return;
    }
    if (ascii(FPending.data(), end)) {
        FTarget.write(FPending.data(), static_cast<std::streamsize>(end));
    } else {
        FTarget << messageToUtf8(std::string_view(FPending).substr(0, end));
    }
    FPending.erase(0, end);
}

Utf8Output::Buffer::int_type Utf8Output::Buffer::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        FPending += traits_type::to_char_type(c);
        if (traits_type::to_char_type(c) == '\n') {
            writeLines(false);
        }
    }
    return traits_type::not_eof(c);
}

std::streamsize Utf8Output::Buffer::xsputn(const char* s, std::streamsize n) {
    const auto size = static_cast<size_t>(n);
    // Whole ASCII lines, as a listing writes them, go straight through.
    if (FPending.empty() && size > 0 && s[size - 1] == '\n' && ascii(s, size)) {
        // Nothing is pending here, so this text cannot overtake the start of its own line.
        FTarget.write(s, n);
        return n;
    }
    FPending.append(s, size);
    writeLines(false);
    return n;
}

int Utf8Output::Buffer::sync() {
    writeLines(true);
    FTarget.flush();
    return FTarget ? 0 : -1;
}

} // namespace kvt::cli
