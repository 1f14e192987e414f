/*
 * Holds a file's bytes either as a string or as a private read-only mapping, and walks them in
 * pieces that end at line breaks. FileBytes::read picks the form: a large plain file is mapped if
 * the process-wide switch is on, and whatever cannot be mapped is read into the string. FilePieces
 * then branches on the open descriptor: without one it hands out the rest of the string at once,
 * with one it reads the file through its own buffer. AllowMappedFiles affects later reads only,
 * and a FilePieces must not outlive the FileBytes it refers to.
 */
#include "platform/file_bytes.h"

#include "platform/host_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvt {

namespace {

bool gMapAllowed = false;

// Below this, a copy costs less than a mapping.
constexpr off_t kMapFrom = 256 * 1024;

} // namespace

void AllowMappedFiles(bool allow) {
    gMapAllowed = allow;
}

FileBytes& FileBytes::operator=(std::string text) {
    unmap();
    FText = std::move(text);
    return *this;
}

// The source gives up its mapping and descriptor, or both destructors would unmap and close the
// same ones.
FileBytes::FileBytes(FileBytes&& other) noexcept
    : FText(std::move(other.FText)), FMapped(other.FMapped), FMappedSize(other.FMappedSize),
      FFd(other.FFd) {
    other.FMapped = nullptr;
    other.FMappedSize = 0;
    other.FFd = -1;
}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
    if (this != &other) {
        unmap();
        FText = std::move(other.FText);
        FMapped = other.FMapped;
        FMappedSize = other.FMappedSize;
        FFd = other.FFd;
        other.FMapped = nullptr;
        other.FMappedSize = 0;
        other.FFd = -1;
    }
    return *this;
}

FileBytes::~FileBytes() {
    unmap();
}

// Can be called repeatedly: each resource is reset once released. FText is left alone, so view()
// falls back to it.
void FileBytes::unmap() {
    if (FMapped) {
        ::munmap(const_cast<char*>(FMapped), FMappedSize);
        FMapped = nullptr;
        FMappedSize = 0;
    }
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
}

bool FileBytes::read(const std::filesystem::path& file, FileBytes& bytes) {
    bytes = std::string();
    struct stat link {};
    // The file must be regular, have one name and hold at least 262144 bytes. Checking before the
    // open keeps a pipe or device from being opened here.
    if (gMapAllowed && ::lstat(file.c_str(), &link) == 0 && S_ISREG(link.st_mode) &&
        link.st_nlink == 1 && link.st_size >= kMapFrom) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat st {};
        // Checked again on the descriptor, since the name may have come to mean another file after
        // lstat. The size to map is taken from here too.
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
            st.st_size >= kMapFrom) {
            // All pages at once: the reader goes through every one of them.
            void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ,
                             MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (p != MAP_FAILED) {
                bytes.FMapped = static_cast<const char*>(p);
                bytes.FMappedSize = static_cast<size_t>(st.st_size);
                bytes.FFd = fd; // read through by FilePieces
                return true;
            }
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // A failed open, check or mapping is no error by itself; it ends here as well.
    return hostio::readWholeFile(file, bytes.FText);
}

namespace {
constexpr size_t kPieceBytes = 64 * 1024;
} // namespace

bool FilePieces::next(std::string_view& piece, size_t& offset) {
    const size_t size = FBytes.size();
    if (FFailed || FNext >= size) {
        return false;
    }
    if (FBytes.FFd < 0) {
        piece = FBytes.view().substr(FNext);
        offset = FNext;
        FNext = size;
        return true;
    }
    if (FBuffer.empty()) {
        FBuffer.resize(kPieceBytes);
    }
    // What followed the last piece begins this one.
    std::memmove(FBuffer.data(), FBuffer.data() + FCarried, FCarriedCount);
    size_t held = FCarriedCount;
    while (true) {
        // FNext + held is the file offset of the next byte wanted, so carried bytes are not read
        // twice.
        while (held < FBuffer.size() && FNext + held < size) {
            const ssize_t got = ::pread(FBytes.FFd, FBuffer.data() + held,
                                        std::min(FBuffer.size() - held, size - FNext - held),
                                        static_cast<off_t>(FNext + held));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                FFailed = true; // cut short or unreadable since it was mapped
                return false;
            }
            held += static_cast<size_t>(got);
        }
        size_t end = held;
        // Bytes remain beyond the buffer, so the piece is cut after its last line break. With
        // 65536 held and that break at index 65000, the piece is 65001 bytes and 535 are carried
        // to the next call.
        if (FNext + held < size) {
            const void* lineBreak = ::memrchr(FBuffer.data(), '\n', held);
            if (!lineBreak) {
                FBuffer.resize(FBuffer.size() * 2); // a line longer than the buffer
                continue;
            }
            end = static_cast<size_t>(static_cast<const char*>(lineBreak) - FBuffer.data()) + 1;
        }
        piece = std::string_view(FBuffer.data(), end);
        offset = FNext;
        FNext += end;
        FCarried = end;
        FCarriedCount = held - end;
        return true;
    }
}

} // namespace kvt
