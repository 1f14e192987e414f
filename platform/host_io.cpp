/*
 * Moves bytes between descriptors, replaces files by way of a temporary file, walks and removes
 * folders, and hands out large page-aligned buffers. A replacement runs from begin through
 * beginAt, which makes the temporary file with its owner and mode, to the caller's writes into the
 * descriptor, and then to commit, which syncs and renames; discard undoes whatever was not
 * committed. Folder work goes through open folder descriptors rather than repeated full paths, so
 * a step acts on the folder that was opened. Most failures are passed on as errno values, which is
 * why errno is often saved before a cleanup call.
 */
#include "platform/host_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <random>
#include <signal.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kvt::hostio {

namespace {
// Signed, so that a negative value can stand for no limit while 0 remains a real budget that
// refuses the next write.
std::atomic<int64_t> gWriteBudget{-1}; // -1: unlimited
} // namespace

void setWriteBudgetForTests(std::optional<uint64_t> bytes) {
    gWriteBudget = bytes ? static_cast<int64_t>(*bytes) : -1;
}

// The kernel may take fewer bytes than offered, so the loop goes on from where it stopped. A size
// of 0 succeeds without touching the descriptor or the budget.
bool writeAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        size_t chunk = size;
        if (int64_t budget = gWriteBudget.load(); budget >= 0) {
            if (budget == 0) {
                errno = ENOSPC;
                return false;
            }
            // Cutting the chunk lets the bytes up to the limit reach the file, as on a disk that
            // fills up. With a budget of 10 and 25 bytes to write, 10 are written, and the next
            // turn fails with 15 left.
            chunk = std::min<size_t>(chunk, static_cast<size_t>(budget));
        }
        const ssize_t n = ::write(fd, p, chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // Only what the kernel took is charged, not what was asked for.
        if (gWriteBudget.load() >= 0) {
            gWriteBudget -= n;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The held descriptor is closed first, so the new one must not be the same number.
void Fd::reset(int fd) {
    if (FFd >= 0) {
        ::close(FFd);
    }
    FFd = fd;
}

bool readPieces(int in, const std::function<bool(const char*, size_t)>& piece) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // The errno that the callback set is what the caller gets to see.
        if (!piece(buffer.data(), static_cast<size_t>(n))) {
            return false;
        }
    }
}

// As the callback runs before the write, it may have seen a piece that then failed to reach the
// output.
bool copyBytes(int in, int out, const std::function<void(const char*, size_t)>& seen) {
    return readPieces(in, [&](const char* data, size_t size) {
        if (seen) {
            seen(data, size);
        }
        return writeAll(out, data, size);
    });
}

bool runningAsRoot() {
    // The effective user counts, since that is the one the kernel gives to new files.
    static const bool root = ::geteuid() == 0;
    return root;
}

bool syncFile(int fd) {
    return ::fsync(fd) == 0;
}

bool syncFolder(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path, which open would refuse; "." names the same
    // folder.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

namespace {

// A temporary file of ours in `folderFd`; see createTempBeside.
int createTempAt(int folderFd, std::string& name, mode_t mode) {
    // One generator per thread, so threads need no lock to draw names.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char text[64];
        // The padding to 16 lowercase hex digits is what parseTemporaryName insists on; a change
        // here must be made there too, or leftover files are no longer recognised.
        std::snprintf(text, sizeof text, ".kvt-%ld-%016llx.tmp", static_cast<long>(::getpid()),
                      static_cast<unsigned long long>(rng()));
        name = text;
        const int fd = ::openat(folderFd, text,
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
        // Only a name already taken is worth another draw. On any failure `name` still holds the
        // last name tried, although no file of ours has it.
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

int openFolder(const std::filesystem::path& folder) {
    return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

int createTempBeside(const std::filesystem::path& target, std::filesystem::path& tempPath,
                     mode_t mode) {
    Fd folder(openFolder(target.parent_path()));
    if (!folder) {
        return -1;
    }
    std::string name;
    const int fd = createTempAt(folder.get(), name, mode);
    tempPath = target.parent_path() / name;
    return fd;
}

bool adoptFolderOwner(int fd, int folderFd) {
    if (!runningAsRoot()) {
        return true;
    }
    struct stat folder {
    }, made{};
    if (::fstat(folderFd, &folder) != 0 || ::fstat(fd, &made) != 0) {
        return false;
    }
    // Checking first spares a needless change, which some file systems refuse even when the owner
    // would stay the same.
    if (made.st_uid == folder.st_uid && made.st_gid == folder.st_gid) {
        return true;
    }
    return ::fchown(fd, folder.st_uid, folder.st_gid) == 0;
}

int makeFolderAt(int folderFd, const std::string& name, mode_t mode) {
    // A folder that already exists ends here with EEXIST, so its owner is never touched.
    if (::mkdirat(folderFd, name.c_str(), mode) != 0) {
        return errno;
    }
    Fd made(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made || !adoptFolderOwner(made.get(), folderFd)) {
        // Saved before the removal below, which may overwrite errno.
        const int err = errno;
        ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR);
        return err;
    }
    return 0;
}

// Works upwards first: for "a/b/c" with only "a" present, the call for "a/b" finds "a" and makes
// "b", and then "c" is made in it.
int makeFolders(const std::filesystem::path& folder) {
    std::error_code ec;
    if (folder.empty() || std::filesystem::is_directory(folder, ec)) {
        return 0;
    }
    const std::filesystem::path parent = folder.parent_path();
    // The root is its own parent, so this comparison ends the recursion.
    if (parent != folder) {
        if (const int err = makeFolders(parent)) {
            return err;
        }
    }
    Fd above(openFolder(parent));
    if (!above) {
        return errno;
    }
    const int err = makeFolderAt(above.get(), folder.filename().string());
    // Another process may have made the folder since the check above, which is as good as making
    // it here.
    return err == EEXIST ? 0 : err;
}

int openFolderBeneath(int base, const std::filesystem::path& relative, bool create,
                      std::filesystem::path* failedAt) {
    // A duplicate, because the walk closes each folder it leaves while `base` stays the caller's.
    // An empty `relative` therefore returns a new descriptor of `base` itself.
    Fd at(::fcntl(base, F_DUPFD_CLOEXEC, 0));
    std::filesystem::path walked;
    for (const auto& part : relative) {
        const std::string name = part.string();
        walked /= part;
        if (failedAt) {
            *failedAt = walked;
        }
        // An absolute path yields "/" as its first component and a trailing slash yields an empty
        // last one, so both are refused here.
        if (name.empty() || name == "." || name == ".." || name == "/") {
            errno = EINVAL;
            return -1;
        }
        if (!at) {
            return -1;
        }
        int next =
            ::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            const int err = makeFolderAt(at.get(), name);
            // If someone else made it in between, the second open decides, and it still refuses a
            // link.
            if (err && err != EEXIST) {
                errno = err;
                return -1;
            }
            next =
                ::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            // O_NOFOLLOW with O_DIRECTORY reports a link as "not a folder" on some systems.
            struct stat st {};
            if (errno == ENOTDIR &&
                ::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode)) {
                errno = ELOOP;
            }
            return -1;
        }
        // The parent is closed only once its child is open, so a deep path never holds more than
        // two descriptors here.
        at.reset(next);
    }
    return at.release();
}

// Names are appended: what the vector held before stays in it.
int folderNamesAt(int folderFd, std::vector<std::string>& names) {
    // A descriptor of its own: the directory stream takes it, and its position with it.
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    // readdir returns null both at the end and on failure; only errno tells them apart, so it must
    // be 0 beforehand.
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string entry = e->d_name;
        if (entry != "." && entry != "..") {
            names.push_back(entry);
        }
    }
    const int err = errno;
    ::closedir(dir);
    return err;
}

int removeTreeAt(int folderFd, const std::string& name) {
    // Trying unlink first handles files and links without looking at their kind, and a link is
    // removed rather than what it points to.
    if (::unlinkat(folderFd, name.c_str(), 0) == 0 || errno == ENOENT) {
        return 0;
    }
    // Linux answers EISDIR for a folder and POSIX names EPERM, so either one means it may be a
    // folder.
    if (errno != EISDIR && errno != EPERM) {
        return errno;
    }
    Fd folder(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        return errno;
    }
    std::vector<std::string> entries;
    // All names are read before anything is removed, so that removals cannot disturb the listing.
    int err = folderNamesAt(folder.get(), entries);
    for (const std::string& entry : entries) {
        // The first error is kept, but the remaining entries are still removed.
        if (const int e = removeTreeAt(folder.get(), entry); e && !err) {
            err = e;
        }
    }
    folder.reset();
    // After an error the folder still has something in it; trying to remove it would only replace
    // the real cause with "not empty".
    if (!err && ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0) {
        err = errno;
    }
    return err;
}

std::filesystem::path followLinks(const std::filesystem::path& file) {
    std::filesystem::path at = file;
    // The limit ends a circle of links, in which case a link is returned. A link to a missing file
    // gives that missing path, so a replacement creates the file there.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec))) {
            return at;
        }
        std::filesystem::path next = std::filesystem::read_symlink(at, ec);
        if (ec) {
            return at;
        }
        // A relative target counts from the link's own folder: "/a/link" pointing to "../c"
        // becomes "/a/../c".
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return at;
}

FileReplacement::~FileReplacement() {
    discard();
}

void FileReplacement::discard() {
    // A name in FTemp means that there is a file to remove, so a second call does nothing.
    if (!FTemp.empty()) {
        FFile.reset();
        ::unlinkat(FFolder.get(), FTemp.c_str(), 0);
        FTemp.clear();
    }
}

int FileReplacement::begin(const std::filesystem::path& target, const ReplaceOptions& options) {
    const std::filesystem::path file = options.followLink ? followLinks(target) : target;
    Fd folder(openFolder(file.parent_path()));
    if (!folder) {
        return errno;
    }
    // The folder descriptor closes on return; beginAt keeps a duplicate for commit.
    return beginAt(folder.get(), file.filename().string(), options);
}

int FileReplacement::beginAt(int folderFd, const std::string& name, const ReplaceOptions& options) {
    discard();
    FFolder.reset(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    if (!FFolder) {
        return errno;
    }
    FName = name;
    struct stat old {};
    // The entry itself is examined, not what a link leads to. A link is therefore no regular file
    // here, and the new file gets the owner and mode of a fresh one.
    const bool present = ::fstatat(folderFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (present && S_ISDIR(old.st_mode)) {
        return EISDIR;
    }
    FReplaces = present && S_ISREG(old.st_mode);
    // An explicit mode wins, then that of the replaced file: 0100640 is cut to 0640 below. With
    // neither, the file is created with 0666, which a umask of 022 makes 0644, and no fchmod
    // follows.
    std::optional<mode_t> mode = options.mode;
    if (!mode && FReplaces) {
        mode = old.st_mode;
    }
    if (mode) {
        *mode &= 0777;
    }
    FFile.reset(createTempAt(FFolder.get(), FTemp, mode.value_or(0666)));
    if (!FFile) {
        // The name left by a failed attempt may belong to another process's file, so discard must
        // not see it.
        FTemp.clear();
        return errno;
    }
    // Owner first (root writing a user's prefix), then the exact mode, before any byte.
    bool ok = true;
    if (FReplaces && runningAsRoot()) {
        struct stat made {};
        ok = ::fstat(FFile.get(), &made) == 0 &&
             ((made.st_uid == old.st_uid && made.st_gid == old.st_gid) ||
              ::fchown(FFile.get(), old.st_uid, old.st_gid) == 0);
    } else if (!FReplaces) {
        ok = adoptFolderOwner(FFile.get(), FFolder.get());
    }
    if (ok && mode) {
        // The umask has already cut the mode at creation: 0664 became 0644 under 022, and this
        // restores it.
        ok = ::fchmod(FFile.get(), *mode) == 0;
    }
    if (!ok) {
        const int err = errno;
        discard();
        return err;
    }
    return 0;
}

int FileReplacement::commit() {
    if (!FFile) {
        // Reached when begin failed or was never called, or after an earlier commit.
        return EBADF;
    }
    int err = 0;
    // The contents must be on disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (!syncFile(FFile.get())) {
        err = errno;
    }
    // Released first so that Fd does not close the number again. The result matters because some
    // file systems report a failed write only on close.
    if (::close(FFile.release()) != 0 && !err) {
        err = errno;
    }
    // Both names are in the same open folder, so the rename is atomic and still works if the
    // folder itself was moved meanwhile.
    if (!err && ::renameat(FFolder.get(), FTemp.c_str(), FFolder.get(), FName.c_str()) != 0) {
        err = errno;
    }
    if (err) {
        discard();
        return err;
    }
    // The temporary name no longer exists, so the destructor must have nothing to remove.
    FTemp.clear();
    ::fsync(FFolder.get());
    return 0;
}

int replaceFile(const std::filesystem::path& target, const std::function<bool(int fd)>& write,
                const ReplaceOptions& options) {
    FileReplacement file;
    if (const int err = file.begin(target, options)) {
        return err;
    }
    if (!write(file.fd())) {
        // A callback that fails without setting errno must not be reported as 0, which means
        // success. The temporary file goes with `file`.
        return errno ? errno : EIO;
    }
    return file.commit();
}

namespace {

// The writer's process number in ".kvt-<pid>-<random>.tmp"; none for the older
// ".kvt-<random>.tmp" names. False when the name is not one of ours.
bool parseTemporaryName(const std::string& name, std::optional<pid_t>& pid) {
    constexpr std::string_view prefix = ".kvt-", suffix = ".tmp";
    // The length must exceed prefix and suffix together, so ".kvt-.tmp" is refused and `middle` is
    // never empty.
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    const std::string middle =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    auto isHex = [](const std::string& s) {
        return s.size() == 16 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    // From ".kvt-4711-00000000000000ff.tmp" the middle is "4711-00000000000000ff": 4711 is the
    // process, the rest the random part.
    const size_t dash = middle.find('-');
    if (dash == std::string::npos) {
        pid.reset();
        return isHex(middle);
    }
    const std::string number = middle.substr(0, dash);
    // Ten digits hold the largest 32-bit process number and stay well within the range of stoll,
    // which therefore cannot throw.
    if (number.empty() || number.size() > 10 ||
        number.find_first_not_of("0123456789") != std::string::npos ||
        !isHex(middle.substr(dash + 1))) {
        return false;
    }
    pid = static_cast<pid_t>(std::stoll(number));
    return true;
}

} // namespace

std::vector<std::filesystem::path> findStaleTemporaryFiles(const std::filesystem::path& folder,
                                                           std::chrono::seconds maxAge) {
    std::vector<std::filesystem::path> stale;
    std::error_code ec;
    const auto now = std::filesystem::file_time_type::clock::now();
    // A folder that cannot be opened gives an empty result rather than an exception.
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
        // Signal 0 only asks whether the process exists. EPERM would mean that it runs under
        // another user, so ESRCH alone counts as gone; 0 and negative numbers would address
        // process groups.
        const bool gone = pid && *pid > 0 && ::kill(*pid, 0) != 0 && errno == ESRCH;
        const auto written = it->last_write_time(statError);
        // A file whose time cannot be read does not count as old.
        const bool old = !statError && now - written > maxAge;
        if (gone || old) {
            stale.push_back(it->path());
        }
    }
    return stale;
}

void removeStaleTemporaryFiles(const std::filesystem::path& folder, std::chrono::seconds maxAge) {
    for (const auto& file : findStaleTemporaryFiles(folder, maxAge)) {
        std::error_code ec;
        // Errors are ignored: the file may already have been removed, and one that stays is found
        // again next time.
        std::filesystem::remove(file, ec);
    }
}

namespace {

// The wording completes the sentence "it is ..., not a regular file" in readInputFile.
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
    // Each failure below leaves `bytes` empty, so a caller never gets part of a file.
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
    // Checked before the resize, so that an oversized file costs no memory.
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return tooLarge();
    }
    // The reported size is only a first guess: files under /proc report 0, and their contents then
    // come from the second loop.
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
    // Cuts the zero bytes left over when the file shrank while it was read.
    bytes.resize(done);
    // A file that grew meanwhile: read the rest too, up to the limit.
    char buf[65536];
    // At least one more read is needed to see the end of the file. After an error, `continue`
    // returns to the condition, where a set `err` stops the loop and an interrupted read is tried
    // again.
    for (ssize_t n; err == 0 && (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno != EINTR) {
                err = errno;
            }
            continue;
        }
        // Tested before appending, so `bytes` never exceeds the limit, while a file of exactly
        // `maxBytes` is accepted.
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

void prefaultPages(void* data, size_t size) {
#ifdef MADV_POPULATE_WRITE
    size = std::min<size_t>(size, 16u << 20);
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Rounding the start up and the end down keeps to whole pages inside the buffer. With
    // 4096-byte pages, data at 0x1010 and size 0x3000, the range is 0x2000 to 0x4000, two pages.
    const auto begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
    // A small buffer may contain no whole page, and then nothing is done.
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
#else
    (void)data;
    (void)size;
#endif
}

namespace {

// Must be a power of two, as the rounding masks depend on it.
constexpr size_t kHugePage = size_t{2} << 20;
// allocateLarge and releaseLarge both choose between heap and mapping by this limit and the size
// alone, so a release must pass the very size requested.
constexpr size_t kMappedFrom = size_t{256} << 10;

// `size` bytes aligned on a huge page (so that one can back them), or nullptr.
char* mapAligned(size_t size) {
    // Mapped with room to trim: the kernel aligns a mapping on pages, not on huge pages.
    const size_t span = size + kHugePage;
    void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<uintptr_t>(p);
    // If the mapping starts 1 MB past a 2 MB boundary, the aligned start is 1 MB further on. That
    // first 1 MB is unmapped, and so is the last 1 MB, which leaves exactly `size` bytes.
    const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) {
        ::munmap(p, aligned - start);
    }
    const uintptr_t end = start + span;
    if (end > aligned + size) {
        ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    }
    return reinterpret_cast<char*>(aligned);
}

} // namespace

void* allocateLarge(size_t size) {
    if (size < kMappedFrom) {
        // A request for 0 bytes still gets a pointer of its own.
        void* p = ::operator new(size ? size : 1);
        prefaultPages(p, size);
        return p;
    }
    // 300 KB becomes 2 MB, and one byte over 2 MB becomes 4 MB. releaseLarge repeats this
    // rounding, and the two must agree, or it would unmap too little or too much.
    const size_t mapped = (size + kHugePage - 1) & ~(kHugePage - 1);
    char* p = mapAligned(mapped);
    if (!p) {
        throw std::bad_alloc();
    }
#ifdef MADV_HUGEPAGE
    ::madvise(p, mapped, MADV_HUGEPAGE);
#endif
    // Only what was asked for: where no huge page is given, the rest stays unmapped.
    prefaultPages(p, size);
    return p;
}

void releaseLarge(void* data, size_t size) noexcept {
    if (!data) {
        return;
    }
    if (size < kMappedFrom) {
        ::operator delete(data);
    } else {
        ::munmap(data, (size + kHugePage - 1) & ~(kHugePage - 1));
    }
}

} // namespace kvt::hostio
