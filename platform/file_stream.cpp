/*
 * Opens, reads and writes host files named by Windows paths, turning failures into exceptions that
 * carry a readable reason. Both writers resolve the path and put it through createRefusal before
 * touching the host. TFileStream then works on the target itself and keeps its own position, while
 * AtomicFileWriter sends the bytes to FFile and needs Commit to finish. Once discarded or
 * committed, an AtomicFileWriter accepts no more calls to Write or Commit.
 */
#include "platform/file_stream.h"

#include "platform/errors.h"
#include "platform/file_api.h"
#include "platform/host_io.h"
#include "platform/win_path.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kvt {

namespace {

// Why a file cannot be created at `loc` as Windows would refuse it, before the host is asked.
std::optional<std::string> createRefusal(const HostLocation& loc, bool exists,
                                         const struct stat& st) {
    // The location is judged first, so a bad path is reported as such whatever `exists` says. `st`
    // is looked at only when `exists` is true, as it is otherwise not filled in.
    if (!loc.driveMapped || !loc.parentExists || loc.trailingSeparator) {
        return SysErrorMessage(ERROR_PATH_NOT_FOUND);
    }
    if (exists && S_ISDIR(st.st_mode)) {
        return "A folder has this name";
    }
    // Refused also when running as root, as Windows does.
    if (exists && !(st.st_mode & S_IWUSR)) {
        return "The file is read-only";
    }
    return std::nullopt;
}

} // namespace

TFileStream::TFileStream(const std::string& fileName, Mode mode) : FFileName(fileName) {
    const HostLocation loc = resolveWindowsPath(fileName);
    struct stat st {};
    // stat follows symbolic links, so a link whose target is gone counts as not existing.
    const bool exists = loc.exists && ::stat(loc.path.c_str(), &st) == 0;
    if (mode == fmOpenRead) {
        // A folder is kept from open, which would succeed on it with O_RDONLY and fail only at the
        // first read.
        if (exists && !S_ISDIR(st.st_mode)) {
            FHandle = ::open(loc.path.c_str(), O_RDONLY | O_CLOEXEC);
        }
        if (FHandle < 0) {
            throw EFOpenError(fileName);
        }
        return;
    }
    if (const auto refusal = createRefusal(loc, exists, st)) {
        throw EFCreateError(fileName, *refusal);
    }
    // O_TRUNC empties an existing file at once, before anything is written. The handle is
    // write-only, so Read on such a stream fails.
    FHandle = ::open(loc.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FHandle < 0) {
        throw EFCreateError(fileName, std::strerror(errno));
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

// Loops until `count` bytes are in, the end is reached or an error occurs, and returns what it
// got. A short result with FError 0 means the end: asked for 10 with 6 left, it reads 6, then 0,
// and returns 6.
size_t TFileStream::Read(void* buffer, size_t count) {
    size_t done = 0;
    auto* p = static_cast<char*>(buffer);
    FError = 0;
    while (done < count) {
        const ssize_t n = ::pread(FHandle, p + done, count - done, FPosition);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            FError = errno;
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
    FError = 0;
    // Read uses pread, which leaves the descriptor's own offset where it was, so it has to be set
    // to FPosition before writing.
    if (::lseek(FHandle, FPosition, SEEK_SET) < 0 || !hostio::writeAll(FHandle, buffer, count)) {
        FError = errno;
        // All or nothing for the caller: FPosition moves only after a full write.
        return 0;
    }
    FPosition += static_cast<int64_t>(count);
    return count;
}

void TFileStream::ReadBuffer(void* buffer, size_t count) {
    // A count of zero succeeds without touching the file or the buffer.
    if (count != 0 && Read(buffer, count) != count) {
        throw EReadError("Cannot read the file " + FFileName + ": " +
                         (FError ? std::strerror(FError) : "It ends before the bytes asked for") +
                         ".");
    }
}

void TFileStream::WriteBuffer(const void* buffer, size_t count) {
    if (count != 0 && Write(buffer, count) != count) {
        throw EWriteError("Cannot write the file " + FFileName + ": " + std::strerror(FError) +
                          ".");
    }
}

AtomicFileWriter::AtomicFileWriter(const std::string& fileName) : FFileName(fileName) {
    const HostLocation loc = resolveWindowsPath(fileName);
    struct stat st {};
    FExisted = loc.exists && ::stat(loc.path.c_str(), &st) == 0;
    if (const auto refusal = createRefusal(loc, FExisted, st)) {
        throw EFCreateError(fileName, *refusal);
    }
    // begin returns zero or an errno value, which gives the reason in the message.
    if (const int err = FFile.begin(loc.path)) {
        throw EFCreateError(fileName, std::strerror(err));
    }
    FOpen = true;
}

AtomicFileWriter::~AtomicFileWriter() = default;

void AtomicFileWriter::discard() {
    FFile.discard();
    FOpen = false;
}

// Always throws, so callers need no return after it. Discarding first clears FOpen, and a later
// Write or Commit then ends in EBADF.
void AtomicFileWriter::fail(int err) {
    discard();
    throw EWriteError("Cannot write the file " + FFileName + ": " + std::strerror(err) + ". " +
                      (FExisted ? "The file was left as it was." : "No file was made."));
}

void AtomicFileWriter::Write(const void* data, size_t size) {
    if (!FOpen) {
        fail(EBADF);
    }
    if (!hostio::writeAll(FFile.fd(), data, size)) {
        // errno is copied into the parameter before discard runs, whose own system calls could
        // change it.
        fail(errno);
    }
}

void AtomicFileWriter::Commit() {
    if (!FOpen) {
        fail(EBADF);
    }
    if (const int err = FFile.commit()) {
        fail(err);
    }
    FOpen = false;
}

void WriteFileAtomically(const std::string& fileName, const void* data, size_t size) {
    AtomicFileWriter writer(fileName);
    // If this throws, Commit is not reached and the writer has already been discarded.
    writer.Write(data, size);
    writer.Commit();
}

} // namespace kvt
