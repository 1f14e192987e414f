// The bytes of a file as a registry file is kept while loaded: a copy in memory, or, in a
// process that allows it, the file mapped read-only. A mapping costs nothing per byte: no
// memory to fill, no copy, the pages are the system's cache of the file. But a mapped file
// that another program truncates in place makes its reader fail, and one it rewrites in place
// changes under the reader: only a process that lives for moments (a command) maps, and only
// files that everyone replaces rather than rewrites (Wine rewrites in place a file that is a
// symbolic link or has several names).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kvt {

class FileBytes {
  public:
    FileBytes() = default;
    FileBytes(std::string text) : FText(std::move(text)) {}
    FileBytes& operator=(std::string text);
    FileBytes(FileBytes&& other) noexcept;
    FileBytes& operator=(FileBytes&& other) noexcept;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes();

    // The whole file, mapped where allowed, else read; false when it cannot be read.
    static bool read(const std::filesystem::path& file, FileBytes& bytes);

    std::string_view view() const {
        return FMapped ? std::string_view(FMapped, FMappedSize) : std::string_view(FText);
    }
    operator std::string_view() const { return view(); }
    const char* data() const { return view().data(); }
    size_t size() const { return view().size(); }

  private:
    void unmap();

    std::string FText;
    const char* FMapped = nullptr;
    size_t FMappedSize = 0;
};

// Whether this process may map the files it reads (off unless turned on).
void AllowMappedFiles(bool allow);

} // namespace kvt
