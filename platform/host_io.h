// Low-level host file helpers shared by the file functions and the file stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace kvt::hostio {

// Writes all bytes or fails with errno set. Honours the write budget below.
bool writeAll(int fd, const void* data, size_t size);

// fsync of a file and of the folder that holds it.
bool syncFile(int fd);
bool syncFolder(const std::filesystem::path& folder);

// A temporary file beside `target` (same folder, so that rename is atomic), created with
// O_EXCL and with `mode` from the start, so that no other user can open it while it is
// written. Its name, ".kvt-<pid>-<random>.tmp", tells which process wrote it.
// Returns the descriptor, or -1 with errno set.
int createTempBeside(const std::filesystem::path& target, std::filesystem::path& tempPath,
                     mode_t mode = 0666);

// Removes temporary files of ours in `folder` that no running save can still need: their
// process is gone, or they are older than `maxAge` (names without a process, or a process
// number used again). Meant to run under the lock that serialises saves.
void removeStaleTemporaryFiles(const std::filesystem::path& folder, std::chrono::seconds maxAge);

// Test seam: after this many more bytes, every write fails as on a full disk (ENOSPC).
// std::nullopt switches it off.
void setWriteBudgetForTests(std::optional<uint64_t> bytes);

// Every file the program reads is input: only a regular file is read (a FIFO would block, a
// device such as /dev/zero never ends), and at most this many bytes, far above any registry
// or .reg file.
inline constexpr uint64_t kMaxInputFileBytes = uint64_t{256} << 20;

// The whole file in one read, or why it cannot be read ("it is a folder, not a regular file",
// "it is larger than 256 MB", the system's reason); nothing on success.
std::optional<std::string> readInputFile(const std::filesystem::path& file, std::string& bytes,
                                         uint64_t maxBytes = kMaxInputFileBytes);
// The same; false when it cannot be read.
bool readWholeFile(const std::filesystem::path& file, std::string& bytes);

// A large uninitialised byte buffer whose pages are mapped in one go: touching fresh pages one
// at a time is what costs most when a whole file of tens of megabytes is read into memory.
class LargeBuffer {
  public:
    explicit LargeBuffer(size_t size);
    ~LargeBuffer();
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
    char* data() { return FData; }
    size_t size() const { return FSize; }

  private:
    char* FData = nullptr;
    size_t FSize = 0;
    bool FMapped = false;
};

} // namespace kvt::hostio
