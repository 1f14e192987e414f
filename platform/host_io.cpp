#include "platform/host_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvt::hostio {

namespace {
std::atomic<int64_t> gWriteBudget{-1}; // -1: unlimited
} // namespace

void setWriteBudgetForTests(std::optional<uint64_t> bytes) {
    gWriteBudget = bytes ? static_cast<int64_t>(*bytes) : -1;
}

bool writeAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        size_t chunk = size;
        if (int64_t budget = gWriteBudget.load(); budget >= 0) {
            if (budget == 0) {
                errno = ENOSPC;
                return false;
            }
            chunk = std::min<size_t>(chunk, static_cast<size_t>(budget));
        }
        const ssize_t n = ::write(fd, p, chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (gWriteBudget.load() >= 0) {
            gWriteBudget -= n;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool syncFile(int fd) {
    return ::fsync(fd) == 0;
}

bool syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

int createTempBeside(const std::filesystem::path& target, std::filesystem::path& tempPath) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const std::filesystem::path folder = target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, ".kvt-%016llx.tmp",
                      static_cast<unsigned long long>(rng()));
        tempPath = folder / name;
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

bool readWholeFile(const std::filesystem::path& file, std::string& bytes) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    bytes.clear();
    if (ok) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        bytes.resize(done);
        // A file that grew meanwhile: read the rest too.
        char buf[65536];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
            bytes.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return ok;
}

LargeBuffer::LargeBuffer(size_t size) : FSize(size) {
    if (size >= (1u << 20)) {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (p != MAP_FAILED) {
            FData = static_cast<char*>(p);
            FMapped = true;
            return;
        }
    }
    FData = new char[size ? size : 1];
}

LargeBuffer::~LargeBuffer() {
    if (FMapped) {
        ::munmap(FData, FSize);
    } else {
        delete[] FData;
    }
}

} // namespace kvt::hostio
