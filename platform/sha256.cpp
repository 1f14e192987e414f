/*
 * Computes SHA-256 over data given in pieces of any size. update() gathers the bytes into 64-byte
 * blocks and block() folds each into the eight state words. hexDigest() sends the padding through
 * update() as well, which alters the state and the count, so an object yields one digest and takes
 * no more data afterwards.
 */
#include "platform/sha256.h"

#include "platform/hex_text.h"

#include <algorithm>
#include <cstring>

namespace kvt {

namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// `n` must lie between 1 and 31; 0 would shift by 32, which is undefined. rotr(1, 1) is
// 0x80000000.
constexpr uint32_t rotr(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

} // namespace

Sha256::Sha256()
    : FState{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::block(const uint8_t* data) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        // Words are big-endian: bytes 61 62 63 80 become 0x61626380. The casts keep a byte of 0x80
        // or more from being shifted into the sign bit of an int.
        w[i] = static_cast<uint32_t>(data[4 * i]) << 24 |
               static_cast<uint32_t>(data[4 * i + 1]) << 16 |
               static_cast<uint32_t>(data[4 * i + 2]) << 8 | data[4 * i + 3];
    }
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
    uint32_t e = FState[4], f = FState[5], g = FState[6], h = FState[7];
    for (int i = 0; i < 64; ++i) {
        // The `e` term picks the bit of `f` where `e` has a one and that of `g` where it has a
        // zero; in `t2` below, each bit is the majority of `a`, `b` and `c`.
        const uint32_t t1 =
            h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const uint32_t t2 =
            (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // Moved from `h` upwards, so that each value is copied before it is overwritten.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    FState[0] += a;
    FState[1] += b;
    FState[2] += c;
    FState[3] += d;
    FState[4] += e;
    FState[5] += f;
    FState[6] += g;
    FState[7] += h;
}

void Sha256::update(const char* data, size_t size) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    FLength += size;
    // FBuffered stays below 64 between calls. With 60 bytes waiting and 10 arriving, 4 complete
    // the block and 6 remain for the buffer.
    if (FBuffered) {
        const size_t take = std::min(size, FBuffer.size() - FBuffered);
        std::memcpy(FBuffer.data() + FBuffered, bytes, take);
        FBuffered += take;
        bytes += take;
        size -= take;
        if (FBuffered < FBuffer.size()) {
            return;
        }
        block(FBuffer.data());
        FBuffered = 0;
    }
    for (; size >= 64; bytes += 64, size -= 64) {
        block(bytes);
    }
    std::memcpy(FBuffer.data(), bytes, size);
    FBuffered = size;
}

std::string Sha256::hexDigest() {
    // Taken before padding, because update() counts the padding bytes too.
    const uint64_t bits = FLength * 8;
    // A one bit, zeros up to 56 bytes into a block, then the length in bits.
    static constexpr char kPad[64] = {'\x80'};
    // With 3 bytes buffered, 53 of padding reach 56 and the length fills the block. With 60, there
    // is no room left, so 60 of padding run to byte 56 of the next block. The most needed is 64,
    // the size of kPad.
    update(kPad, FBuffered < 56 ? 56 - FBuffered : 120 - FBuffered);
    char length[8];
    for (int i = 0; i < 8; ++i) {
        length[i] = static_cast<char>(bits >> (56 - 8 * i));
    }
    update(length, 8);
    unsigned char digest[32];
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 4; ++j) {
            digest[4 * i + j] = static_cast<uint8_t>(FState[i] >> (24 - 8 * j));
        }
    }
    return ToHex(digest, sizeof digest);
}

} // namespace kvt
