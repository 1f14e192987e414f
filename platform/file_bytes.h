// The bytes of a file as a registry file is kept while loaded: a copy in memory, or, in a
// process that allows it, the file mapped read-only. A mapping costs nothing per byte: no
// memory to fill, no copy, the pages are the system's cache of the file. But a mapped file
// that another program truncates in place makes its reader fail, and one it rewrites in place
// changes under the reader: only a process that lives for moments (a command) maps, and only
// files that everyone replaces rather than rewrites (Wine rewrites in place a file that is a
// symbolic link or has several names). A mapped file stays open while mapped, to be read
// through by FilePieces.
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
    friend class FilePieces;
    void unmap();

    std::string FText;
    const char* FMapped = nullptr;
    size_t FMappedSize = 0;
    int FFd = -1; // the mapped file, open while mapped
};

// A pass over the bytes from an offset to the end, a piece at a time, each piece ending after
// a line break or at the end. A mapped file's pieces are read into one small buffer rather
// than taken from the mapping: on some hosts the first touch of each mapped page costs more
// than reading it, so a pass that touched every page would cost more than reading the file,
// and a command touches afterwards only the pages it needs. A copy in memory is one piece.
class FilePieces {
  public:
    FilePieces(const FileBytes& bytes, size_t from) : FBytes(bytes), FNext(from) {}

    // The next piece and the offset of its first byte; false at the end, or when the file no
    // longer holds what was mapped (failed()). A piece stays valid until the next call.
    bool next(std::string_view& piece, size_t& offset);
    bool failed() const { return FFailed; }

  private:
    const FileBytes& FBytes;
    size_t FNext;        // the offset of the first byte not handed out
    std::string FBuffer; // what was read; from FCarried on, bytes after the last piece
    size_t FCarried = 0;
    size_t FCarriedCount = 0;
    bool FFailed = false;
};

// Whether this process may map the files it reads (off unless turned on).
void AllowMappedFiles(bool allow);

} // namespace kvt
