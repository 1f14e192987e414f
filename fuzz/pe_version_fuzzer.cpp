// Any bytes as a library file: the version reader answers or says there is no version, and
// never reads outside the image. The same image always gives the same answer.
#include "platform/pe_version.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string image(reinterpret_cast<const char*>(data), size);
    const auto first = kvt::VersionTextOfImage(image);
    const auto second = kvt::VersionTextOfImage(image);
    if (first != second) {
        std::fprintf(stderr, "pe_version_fuzzer: two answers for one image\n");
        std::abort();
    }
    return 0;
}
