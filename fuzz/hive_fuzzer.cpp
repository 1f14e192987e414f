// Any bytes as a registry file: the parser either refuses them with HiveError or gives a tree
// that is written back unchanged, and whose full rewrite reads back to the same rewrite.
#include "platform/hive.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

[[noreturn]] void fail(const char* what, const std::string& first, const std::string& second) {
    std::fprintf(stderr, "hive_fuzzer: %s\n--- first (%zu bytes)\n%s\n--- second (%zu bytes)\n%s\n",
                 what, first.size(), first.c_str(), second.size(), second.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<kvt::Hive> hive;
    try {
        hive = kvt::Hive::parse(input, "fuzz.reg", "win64");
    } catch (const kvt::HiveError&) {
        return 0;
    }
    // Loading then saving without a change gives the same bytes.
    if (hive->serialize() != input) {
        fail("an untouched file is not written back byte for byte", input, hive->serialize());
    }
    hive->rewriteAll();
    const std::string first = hive->serialize();

    // What we write must load again, and mean the same: its rewrite is itself.
    std::unique_ptr<kvt::Hive> again;
    try {
        again = kvt::Hive::parse(first, "fuzz.reg", "win64");
    } catch (const kvt::HiveError& e) {
        fail(e.what(), input, first);
    }
    if (again->serialize() != first) {
        fail("a written file is not written back byte for byte", first, again->serialize());
    }
    again->rewriteAll();
    const std::string second = again->serialize();
    if (second != first) {
        fail("the second rewrite differs from the first", first, second);
    }
    return 0;
}
