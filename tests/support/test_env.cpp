/*
 * Gives tests a throwaway Wine prefix and the means to read and write files in it, and parses the
 * recorded vector files. TempPrefix changes state of the whole process, the current prefix and the
 * current folder, so two of them should be nested and never interleaved. Its destructor undoes
 * both before it deletes the files. For vectors, readTsv splits the rows and leaves escapes alone;
 * unescapeVector then decodes a single field.
 */
#include "tests/support/test_env.h"

#include "platform/prefix.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace kvt::test {

namespace fs = std::filesystem;

fs::path dataFile(const std::string& relative) {
    const fs::path file = fs::path(KVT_TEST_DATA_DIR) / relative;
    if (!fs::is_regular_file(file)) {
        throw std::runtime_error("test data missing: " + file.string());
    }
    return file;
}

TempPrefix::TempPrefix() {
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer, and pattern
    // holds the real folder afterwards.
    std::string pattern = (fs::temp_directory_path() / "kvt-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    FBase = pattern;
    FRoot = FBase / "prefix";
    setCurrentPrefix(WinePrefix::open(FRoot));
    // Saved before the change below, which needs drive_c to exist already: current_path throws on
    // a missing folder.
    FOldCwd = fs::current_path();
    fs::current_path(driveC());
}

TempPrefix::~TempPrefix() {
    std::error_code ec;
    // Errors go into ec from here on, because a destructor must not throw, and the old folder may
    // be gone.
    fs::current_path(FOldCwd, ec);
    setCurrentPrefix(nullptr);
    // Give back write permission first, so that read-only fixtures can be removed.
    for (auto it = fs::recursive_directory_iterator(FBase, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Changing permissions follows links, so a link that leads out of the prefix would alter a
        // folder of the host.
        if (!it->is_symlink()) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(FBase, ec);
}

fs::path TempPrefix::hostC(const std::string& relative) const {
    return driveC() / relative;
}

void TempPrefix::writeFile(const std::string& relativeToC, const std::string& content) const {
    const fs::path path = hostC(relativeToC);
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

void TempPrefix::makeDir(const std::string& relativeToC) const {
    fs::create_directories(hostC(relativeToC));
}

// A missing file reads as an empty string, not as an error.
std::string TempPrefix::readFile(const std::string& relativeToC) const {
    std::ifstream in(hostC(relativeToC), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Empty columns are kept: a, tab, tab, b gives three columns, and an empty line gives one empty
// column. Throws if the file cannot be opened.
std::vector<std::vector<std::string>> readTsv(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::vector<std::vector<std::string>> rows;
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (header) {
            header = false;
            continue;
        }
        std::vector<std::string> cols;
        size_t pos = 0;
        for (;;) {
            const size_t tab = line.find('\t', pos);
            cols.push_back(
                line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
            if (tab == std::string::npos) {
                break;
            }
            pos = tab + 1;
        }
        rows.push_back(std::move(cols));
    }
    return rows;
}

std::string unescapeVector(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 1 < field.size()) {
            if (field[i + 1] == '\\') {
                out += '\\';
                ++i;
                continue;
            }
            // For \x41b, the digits at 2 and 3 give the byte 0x41; i moves on by 3 here and by 1
            // in the loop, to the b. Digits that are not hex make stoi throw.
            if (field[i + 1] == 'x' && i + 3 < field.size()) {
                out += static_cast<char>(std::stoi(field.substr(i + 2, 2), nullptr, 16));
                i += 3;
                continue;
            }
        }
        // Other escapes and a lone backslash at the end are copied unchanged.
        out += field[i];
    }
    return out;
}

} // namespace kvt::test

namespace kvt::test {

std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The folder must exist already, unlike with TempPrefix::writeFile.
void spit(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace kvt::test
