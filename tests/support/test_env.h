// Shared test helpers: temporary prefixes and the recorded reference files in tests/data.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kvt {
class WinePrefix;
}

namespace kvt::test {

// A recorded reference file, given relative to tests/data with '/'. Throws, naming the file,
// when it is missing, so that a test without its data fails instead of reading nothing.
std::filesystem::path dataFile(const std::string& relative);

// A fresh prefix in a temporary folder, made current for the Win32 stand-ins, with the
// host's current folder at its C:\ (as the recorded vectors had it). Removed afterwards.
class TempPrefix {
  public:
    TempPrefix();
    ~TempPrefix();
    TempPrefix(const TempPrefix&) = delete;
    TempPrefix& operator=(const TempPrefix&) = delete;

    const std::filesystem::path& root() const { return FRoot; }
    std::filesystem::path driveC() const { return FRoot / "drive_c"; }
    // Host path of a file below drive C, given with '/'.
    std::filesystem::path hostC(const std::string& relative) const;

    // Helpers for building fixtures on the host side.
    void writeFile(const std::string& relativeToC, const std::string& content) const;
    void makeDir(const std::string& relativeToC) const;
    std::string readFile(const std::string& relativeToC) const;

  private:
    std::filesystem::path FBase;
    std::filesystem::path FRoot;
    std::filesystem::path FOldCwd;
};

// Reads a tab-separated vector file: rows of columns, header dropped.
std::vector<std::vector<std::string>> readTsv(const std::filesystem::path& file);

// Decodes the vectors' escaping: "\\" is a backslash, "\xNN" a byte.
std::string unescapeVector(const std::string& field);

} // namespace kvt::test

namespace kvt::test {
// A host file's bytes, and writing them.
std::string slurp(const std::filesystem::path& file);
void spit(const std::filesystem::path& file, const std::string& bytes);
} // namespace kvt::test
