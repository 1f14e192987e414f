// Low-level host file helpers shared by the file functions, the file stream, the registry
// files and the setup record. Every file the program replaces is written through
// FileReplacement: one temporary-file naming, one owner and mode rule, one sync discipline.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace kvt::hostio {

// A descriptor that is closed when it goes.
class Fd {
  public:
    explicit Fd(int fd = -1) : FFd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : FFd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return FFd; }
    explicit operator bool() const { return FFd >= 0; }
    int release() { return std::exchange(FFd, -1); }
    void reset(int fd = -1);

  private:
    int FFd;
};

// Writes all bytes or fails with errno set. Honours the write budget below.
bool writeAll(int fd, const void* data, size_t size);

// Every byte of `in`, piece by piece, to `piece`, which returns false (errno set) to stop.
// False with errno set.
bool readPieces(int in, const std::function<bool(const char*, size_t)>& piece);

// Every byte from `in` to `out` (through writeAll, so the write budget applies); `seen`, when
// given, sees each piece first. False with errno set.
bool copyBytes(int in, int out, const std::function<void(const char*, size_t)>& seen = {});

// fsync of a file and of the folder that holds it.
bool syncFile(int fd);
bool syncFolder(const std::filesystem::path& folder);

// Whether the process runs as root: asked once, as the program never changes its user (a
// save would otherwise ask several times).
bool runningAsRoot();

// A temporary file beside `target` (same folder, so that rename is atomic), created with
// O_EXCL and with `mode` from the start, so that no other user can open it while it is
// written. Its name, ".kvt-<pid>-<random>.tmp", tells which process wrote it.
// Returns the descriptor, or -1 with errno set.
int createTempBeside(const std::filesystem::path& target, std::filesystem::path& tempPath,
                     mode_t mode = 0666);

// What running as root in another user's folder must not leave behind: something only root
// can change. A file or folder just made in `folderFd` gets that folder's owner and group;
// nothing happens for other users (whose files are theirs already). False with errno set.
bool adoptFolderOwner(int fd, int folderFd);

// A folder `name` in `folderFd`, owned as adoptFolderOwner says. 0, or errno (EEXIST too).
int makeFolderAt(int folderFd, const std::string& name, mode_t mode = 0777);
// Every missing folder of `folder`, each owned as adoptFolderOwner says. 0, or errno.
int makeFolders(const std::filesystem::path& folder);

// Opens the folder `relative` (no root, no "." or "..") below the open folder `base` one
// component at a time and never through a symbolic link: a link on the way gives ELOOP, a
// file ENOTDIR, a missing folder ENOENT unless `create` makes it (owned as above). Returns
// the descriptor, or -1 with errno set; `failedAt` then names the component, when given.
int openFolderBeneath(int base, const std::filesystem::path& relative, bool create = false,
                      std::filesystem::path* failedAt = nullptr);

// The names in the open folder `folderFd`, without "." and "..". 0, or errno.
int folderNamesAt(int folderFd, std::vector<std::string>& names);

// Removes `name` in `folderFd` and, for a folder, everything in it; never follows a link.
// 0 (also when nothing was there), or errno.
int removeTreeAt(int folderFd, const std::string& name);

// The file a link at `file` leads to, followed as far as it goes (`file` when it is none).
std::filesystem::path followLinks(const std::filesystem::path& file);

struct ReplaceOptions {
    // The new file's permission bits. Without them a replaced file keeps its own and a new
    // file gets 0666 less the umask. Only permission bits are ever set: never setuid,
    // setgid or sticky.
    std::optional<mode_t> mode;
    // A symbolic link at the target: the file it leads to is replaced and the link stays.
    // Otherwise the link itself is replaced by the file.
    bool followLink = false;
};

// The one way a file is replaced: written into a temporary file beside the target, which has
// its final mode (a private file never has a readable copy) and owner (a replaced file keeps
// its owner; a new one gets the folder's, as adoptFolderOwner says) before any byte, then
// synced and renamed over the target, and the folder synced. Until commit, and after any
// failure, the target is as it was. Each step returns 0 or the errno of what failed.
class FileReplacement {
  public:
    FileReplacement() = default;
    ~FileReplacement(); // discards a file not committed
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    int begin(const std::filesystem::path& target, const ReplaceOptions& options = {});
    // `name` in the open folder `folderFd` (kept open by a duplicate of its descriptor).
    int beginAt(int folderFd, const std::string& name, const ReplaceOptions& options = {});
    int fd() const { return FFile.get(); }
    bool replacesFile() const { return FReplaces; } // a file was there
    int commit();
    void discard();

  private:
    Fd FFolder;
    Fd FFile;
    std::string FName, FTemp;
    bool FReplaces = false;
};

// FileReplacement in one call: `write` writes the bytes into the descriptor, returning false
// with errno set when it cannot (or it throws; the target stays as it was either way).
int replaceFile(const std::filesystem::path& target, const std::function<bool(int fd)>& write,
                const ReplaceOptions& options = {});

// How long a temporary file of ours may stay before it counts as left behind even when a
// process of its number still runs (the number may have been used again).
constexpr std::chrono::minutes kStaleTemporaryAge{15};

// Removes temporary files of ours in `folder` that no running save can still need: their
// process is gone, or they are older than `maxAge` (names without a process, or a process
// number used again). Meant to run under the lock that serialises saves.
void removeStaleTemporaryFiles(const std::filesystem::path& folder, std::chrono::seconds maxAge);
// The same files, only found.
std::vector<std::filesystem::path> findStaleTemporaryFiles(const std::filesystem::path& folder,
                                                           std::chrono::seconds maxAge);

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

// Maps the pages of memory about to be filled (a reserved array, say) in one call: on some
// hosts a fault per fresh page costs more than filling the page. Only a hint: nothing
// happens where the system cannot do it, and the contents stay as they are. At most the first
// 16 MB: room reserved for what an odd file might need is not made resident beyond that.
void prefaultPages(void* data, size_t size);

// Memory for a buffer filled soon after it is made, such as a list of thousands of aliases;
// its pages are mapped in one go. From 256 KB on, they are huge pages where the system offers
// them: on some hosts a fault per fresh 4 KB page costs more than filling the page, and a huge
// page of 2 MB is one fault. It then takes up to 2 MB more than asked for, while it lives.
// Raises std::bad_alloc when there is no memory; released with the size it was asked with.
void* allocateLarge(size_t size);
void releaseLarge(void* data, size_t size) noexcept;

// Such memory for a standard container that grows to a large size at once (after a
// reserve), such as a string of thousands of names.
template <class T> struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <class U> LargeAllocator(const LargeAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(allocateLarge(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { releaseLarge(p, n * sizeof(T)); }
    friend bool operator==(const LargeAllocator&, const LargeAllocator&) { return true; }
};

// Text in such memory: thousands of names and paths, found by where they start.
using LargeText = std::basic_string<char, std::char_traits<char>, LargeAllocator<char>>;

} // namespace kvt::hostio
