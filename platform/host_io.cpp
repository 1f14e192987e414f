#include "platform/host_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <string_view>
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

int createTempBeside(const std::filesystem::path& target, std::filesystem::path& tempPath,
                     mode_t mode) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const std::filesystem::path folder = target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, ".kvt-%ld-%016llx.tmp", static_cast<long>(::getpid()),
                      static_cast<unsigned long long>(rng()));
        tempPath = folder / name;
        const int fd = ::open(tempPath.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

namespace {

// The writer's process number in ".kvt-<pid>-<random>.tmp"; none for the older
// ".kvt-<random>.tmp" names. False when the name is not one of ours.
bool parseTemporaryName(const std::string& name, std::optional<pid_t>& pid) {
    constexpr std::string_view prefix = ".kvt-", suffix = ".tmp";
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    const std::string middle =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    auto isHex = [](const std::string& s) {
        return s.size() == 16 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    const size_t dash = middle.find('-');
    if (dash == std::string::npos) {
        pid.reset();
        return isHex(middle);
    }
    const std::string number = middle.substr(0, dash);
    if (number.empty() || number.size() > 10 ||
        number.find_first_not_of("0123456789") != std::string::npos ||
        !isHex(middle.substr(dash + 1))) {
        return false;
    }
    pid = static_cast<pid_t>(std::stoll(number));
    return true;
}

} // namespace

void removeStaleTemporaryFiles(const std::filesystem::path& folder, std::chrono::seconds maxAge) {
    std::error_code ec;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::optional<pid_t> pid;
        if (!parseTemporaryName(it->path().filename().string(), pid)) {
            continue;
        }
        std::error_code statError;
        if (!it->is_regular_file(statError)) {
            continue;
        }
        const bool gone = pid && *pid > 0 && ::kill(*pid, 0) != 0 && errno == ESRCH;
        const auto written = it->last_write_time(statError);
        const bool old = !statError && now - written > maxAge;
        if (gone || old) {
            std::filesystem::remove(it->path(), statError);
        }
    }
}

namespace {

std::string fileKind(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a named pipe (FIFO)";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a plain file";
}

} // namespace

std::optional<std::string> readInputFile(const std::filesystem::path& file, std::string& bytes,
                                         uint64_t maxBytes) {
    bytes.clear();
    // Non-blocking, so that opening a FIFO without a writer returns at once; its kind is then
    // refused. Reads of a regular file never block anyway.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::string(std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return std::string(std::strerror(err));
    }
    const auto tooLarge = [&] {
        return "it is larger than " + std::to_string(maxBytes >> 20) +
               " MB, far more than any "
               "file this program reads";
    };
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return "it is " + fileKind(st.st_mode) + ", not a regular file";
    }
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return tooLarge();
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    int err = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            err = errno;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    // A file that grew meanwhile: read the rest too, up to the limit.
    char buf[65536];
    for (ssize_t n; err == 0 && (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno != EINTR) {
                err = errno;
            }
            continue;
        }
        if (bytes.size() + static_cast<size_t>(n) > maxBytes) {
            ::close(fd);
            bytes.clear();
            return tooLarge();
        }
        bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (err != 0) {
        bytes.clear();
        return std::string(std::strerror(err));
    }
    return std::nullopt;
}

bool readWholeFile(const std::filesystem::path& file, std::string& bytes) {
    return !readInputFile(file, bytes);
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
