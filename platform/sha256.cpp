#include "platform/sha256.h"

#include "platform/hex_text.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace kvt {

Sha256::Sha256() : FContext(EVP_MD_CTX_new()) {
    if (!FContext || !EVP_DigestInit_ex(FContext, EVP_sha256(), nullptr)) {
        EVP_MD_CTX_free(FContext);
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(FContext);
}

void Sha256::update(const char* data, size_t size) {
    EVP_DigestUpdate(FContext, data, size);
}

std::string Sha256::hexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_DigestFinal_ex(FContext, digest, &size);
    return ToHex(digest, size);
}

} // namespace kvt
