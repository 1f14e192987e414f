/*
 * Reads the version text of PE files, first through Windows paths in a temporary prefix and then
 * straight from image bytes in memory. A file that is missing, is no PE image or has no version
 * text gives an empty result and not an error.
 */
#include "platform/pe_version.h"

#include "tests/support/test_env.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace kvt {
namespace {

namespace fs = std::filesystem;

TEST(PeVersion, TextOfTheRecordedLibraries) {
    test::TempPrefix prefix;
    fs::create_directories(prefix.hostC("probe_ver"));
    for (const char* f : {"tinyver.dll", "nover.dll"}) {
        fs::copy_file(test::dataFile(std::string("vectors/pe/") + f),
                      prefix.hostC(std::string("probe_ver/") + f));
    }
    std::ofstream(prefix.hostC("probe_ver/notpe.dll")) << "just text, no PE image";
    struct Case {
        const char* file;
        std::optional<std::string> text;
    } cases[] = {
        {"C:\\probe_ver\\tinyver.dll", "3.5.0.17 beta"},
        {"c:\\PROBE_VER\\TINYVER.DLL", "3.5.0.17 beta"},
        {"C:\\probe_ver\\nover.dll", std::nullopt},
        {"C:\\probe_ver\\notpe.dll", std::nullopt},
        {"C:\\probe_ver\\missing.dll", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileVersionText(c.file), c.text) << c.file;
    }
}

TEST(PeVersion, TruncatedImagesGiveNothing) {
    std::ifstream in(test::dataFile("vectors/pe/tinyver.dll"), std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t cut : {size_t(0), size_t(64), size_t(300), image.size() / 2, image.size() - 100}) {
        const auto text = VersionTextOfImage(image.substr(0, cut));
        // A cut may fall behind the version data, so the full text is accepted as well as none.
        // What must not come back is a shortened or garbled text.
        EXPECT_TRUE(!text || *text == "3.5.0.17 beta") << cut;
    }
}

} // namespace
} // namespace kvt
