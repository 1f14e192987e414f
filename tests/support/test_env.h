// Shared test helpers: temporary prefixes and the reference material in ../shared.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kvt {
class WinePrefix;
}

namespace kvt::test {

// ../shared beside the project (KVT_SHARED_DIR overrides it).
std::filesystem::path sharedDir();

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
