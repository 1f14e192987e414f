#include "platform/file_bytes.h"

#include "platform/host_io.h"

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

FileBytes::FileBytes(FileBytes&& other) noexcept
    : FText(std::move(other.FText)), FMapped(other.FMapped), FMappedSize(other.FMappedSize) {
    other.FMapped = nullptr;
    other.FMappedSize = 0;
}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
    if (this != &other) {
        unmap();
        FText = std::move(other.FText);
        FMapped = other.FMapped;
        FMappedSize = other.FMappedSize;
        other.FMapped = nullptr;
        other.FMappedSize = 0;
    }
    return *this;
}

FileBytes::~FileBytes() {
    unmap();
}

void FileBytes::unmap() {
    if (FMapped) {
        ::munmap(const_cast<char*>(FMapped), FMappedSize);
        FMapped = nullptr;
        FMappedSize = 0;
    }
}

bool FileBytes::read(const std::filesystem::path& file, FileBytes& bytes) {
    bytes = std::string();
    struct stat link {};
    if (gMapAllowed && ::lstat(file.c_str(), &link) == 0 && S_ISREG(link.st_mode) &&
        link.st_nlink == 1 && link.st_size >= kMapFrom) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
            st.st_size >= kMapFrom) {
            // All pages at once: the reader goes through every one of them.
            void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ,
                             MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (p != MAP_FAILED) {
                ::close(fd);
                bytes.FMapped = static_cast<const char*>(p);
                bytes.FMappedSize = static_cast<size_t>(st.st_size);
                return true;
            }
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return hostio::readWholeFile(file, bytes.FText);
}

} // namespace kvt
