// SHA-256 of bytes (FIPS 180-4), as lower-case hexadecimal: how the setup record tells a
// file's content. Our own rather than a crypto library's: loading one would cost every
// command tens of thousands of relocations at its start.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kvt {

class Sha256 {
  public:
    Sha256();
    void update(const char* data, size_t size);
    std::string hexDigest(); // 64 lower-case hex digits; ends the digest

  private:
    void block(const uint8_t* data);

    std::array<uint32_t, 8> FState;
    std::array<uint8_t, 64> FBuffer{};
    size_t FBuffered = 0;
    uint64_t FLength = 0; // bytes given
};

} // namespace kvt
