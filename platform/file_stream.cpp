#include "platform/file_stream.h"

#include "platform/errors.h"
#include "platform/host_io.h"
#include "platform/win_path.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvt {

TFileStream::TFileStream(const std::string& fileName, Mode mode) {
    const HostLocation loc = resolveWindowsPath(fileName);
    struct stat st {};
    const bool exists = loc.exists && ::stat(loc.path.c_str(), &st) == 0;
    if (mode == fmOpenRead) {
        if (exists && !S_ISDIR(st.st_mode)) {
            FHandle = ::open(loc.path.c_str(), O_RDONLY | O_CLOEXEC);
        }
        if (FHandle < 0) {
            throw EFOpenError(fileName);
        }
        return;
    }
    if (!loc.driveMapped || !loc.parentExists || loc.trailingSeparator ||
        (exists && (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)))) {
        throw EFCreateError(fileName);
    }
    FHandle = ::open(loc.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FHandle < 0) {
        throw EFCreateError(fileName);
    }
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) {
        ::close(FHandle);
    }
}

int64_t TFileStream::Size() const {
    struct stat st {};
    return ::fstat(FHandle, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

void TFileStream::Seek(int64_t position) {
    FPosition = position < 0 ? 0 : position;
}

size_t TFileStream::Read(void* buffer, size_t count) {
    size_t done = 0;
    auto* p = static_cast<char*>(buffer);
    while (done < count) {
        const ssize_t n = ::pread(FHandle, p + done, count - done, FPosition);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
        FPosition += n;
    }
    return done;
}

size_t TFileStream::Write(const void* buffer, size_t count) {
    if (::lseek(FHandle, FPosition, SEEK_SET) < 0 || !hostio::writeAll(FHandle, buffer, count)) {
        return 0;
    }
    FPosition += static_cast<int64_t>(count);
    return count;
}

void TFileStream::ReadBuffer(void* buffer, size_t count) {
    if (count != 0 && Read(buffer, count) != count) {
        throw EReadError();
    }
}

void TFileStream::WriteBuffer(const void* buffer, size_t count) {
    if (count != 0 && Write(buffer, count) != count) {
        throw EWriteError();
    }
}

} // namespace kvt

namespace kvt {

void WriteFileAtomically(const std::string& fileName, const void* data, size_t size) {
    const HostLocation loc = resolveWindowsPath(fileName);
    struct stat st {};
    const bool exists = loc.exists && ::stat(loc.path.c_str(), &st) == 0;
    if (!loc.driveMapped || !loc.parentExists || loc.trailingSeparator ||
        (exists && (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)))) {
        throw EFCreateError(fileName);
    }
    std::filesystem::path temp;
    const int fd = hostio::createTempBeside(loc.path, temp);
    if (fd < 0) {
        throw EFCreateError(fileName);
    }
    bool ok = hostio::writeAll(fd, data, size);
    if (ok && exists) {
        ::fchmod(fd, st.st_mode & 07777);
    }
    ok = ok && hostio::syncFile(fd);
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), loc.path.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw EWriteError();
    }
    hostio::syncFolder(loc.path.parent_path());
}

} // namespace kvt
