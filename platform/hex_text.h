// Bytes as hexadecimal text and back, as the setup record keeps registry data and digests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvt {

// Lower-case, two digits a byte.
std::string ToHex(const unsigned char* bytes, size_t size);

// Two digits a byte, either case; nothing when the text is anything else.
std::optional<std::vector<uint8_t>> FromHex(std::string_view text);

} // namespace kvt
