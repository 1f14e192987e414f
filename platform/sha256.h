// SHA-256 of bytes, as lower-case hexadecimal: how the setup record tells a file's content.
#pragma once

#include <cstddef>
#include <string>

struct evp_md_ctx_st;

namespace kvt {

class Sha256 {
  public:
    Sha256(); // raises std::runtime_error when the digest is not available
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const char* data, size_t size);
    std::string hexDigest(); // 64 lower-case hex digits; ends the digest

  private:
    evp_md_ctx_st* FContext;
};

} // namespace kvt
