/*
 * Reads the present state of files and current-user registry values in the form that setup records
 * compare with ==. A record path goes from ReadRecordedFile, which opens its folder, through
 * ReadFileStateAt, which opens the name, to ReadOpenFileState, which hashes the bytes and can copy
 * them in the same pass. On the registry side, reads go through RecordedRegistry::find, while
 * apply hands a change straight to the same hive file; committing it is left to the caller's
 * operation.
 */
#include "setup/setup_manifest_state.h"

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/host_io.h"
#include "platform/registry/registry.h"
#include "platform/sha256.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>

namespace kvt {

namespace fs = std::filesystem;

namespace {

std::runtime_error fileError(const std::string& what, const std::string& shown, int err) {
    return std::runtime_error("Cannot " + what + " " + shown + ": " + std::strerror(err));
}

} // namespace

RecordedFile ReadFileStateAt(int folderFd, const std::string& name, const std::string& shown,
                             int copyFolder, const std::string& copyName) {
    // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps the open from waiting for a
    // writer when the name is a FIFO.
    hostio::Fd in(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in) {
        // Other errors must raise: a file recorded as absent because it was unreadable would later
        // be removed by the undo.
        if (errno != ENOENT && errno != ELOOP) {
            throw fileError("read", shown, errno);
        }
        return {};
    }
    return ReadOpenFileState(in.get(), shown, copyFolder, copyName);
}

RecordedFile ReadOpenFileState(int fd, const std::string& shown, int copyFolder,
                               const std::string& copyName) {
    RecordedFile state;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return state;
    }
    // The duplicate leaves the caller's descriptor open, but shares its offset, so reading here
    // moves the caller's position too.
    hostio::Fd in(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    Sha256 hash;
    // Size counts the bytes hashed, not st_size, so both describe the same bytes even if the file
    // grows meanwhile.
    auto seen = [&](const char* data, size_t size) {
        hash.update(data, size);
        state.Size += size;
    };
    if (copyFolder >= 0) {
        hostio::FileReplacement copy;
        int err = copy.beginAt(copyFolder, copyName, {0600});
        if (!err && !hostio::copyBytes(in.get(), copy.fd(), seen)) {
            err = errno;
        }
        // The copy takes its name only after every byte was written; the first error skips the
        // later steps and is the one reported.
        if (!err) {
            err = copy.commit();
        }
        if (err) {
            throw fileError("keep a copy of", shown, err);
        }
    } else {
        if (!hostio::readPieces(in.get(), [&](const char* data, size_t size) {
                seen(data, size);
                return true;
            })) {
            throw fileError("read", shown, errno);
        }
    }
    state.Exists = true;
    state.Sha256 = hash.hexDigest();
    // Only the permission bits are kept: 0100644 becomes 0644, and setuid, setgid and sticky bits
    // are dropped.
    state.Mode = st.st_mode & 0777;
    return state;
}

RecordedFile ReadRecordedFile(const RecordedPaths& paths, const fs::path& relative) {
    const std::string shown = (paths.root() / relative).string();
    hostio::Fd folder(paths.openParent(relative, false));
    if (!folder) {
        if (errno == ENOENT) {
            return {};
        }
        if (errno == ELOOP) {
            throw std::runtime_error(shown + " is reached through a symbolic link, which the "
                                             "setup record does not follow");
        }
        throw fileError("read", shown, errno);
    }
    return ReadFileStateAt(folder.get(), relative.filename().string(), shown);
}

Hive::Path RecordedKeyPath(const std::string& key) {
    Hive::Path path;
    for (const std::string& part : SplitKeyPath(key)) {
        path.push_back(cp1252ToUtf16(part));
    }
    return path;
}

RecordedRegistry::RecordedRegistry(HKEY root) : FRoot(root) {
    // file() takes the current-user hive whatever the root, so another root would read and change
    // the wrong keys.
    if (root != HKEY_CURRENT_USER) {
        throw std::runtime_error("The setup record keeps values of HKEY_CURRENT_USER only");
    }
}

HiveFile& RecordedRegistry::file() const {
    return RegistryFiles::current().file(RegistryRoot::CurrentUser);
}

Hive::Key* RecordedRegistry::find(const std::string& key) {
    const Hive::Path path = RecordedKeyPath(key);
    HiveFile& f = file();
    if (f.access() == RegistryAccess::Live) {
        f.prepare(path);
    }
    const auto hive = f.hive();
    Hive::Key* at = hive->root();
    for (const auto& part : path) {
        at = hive->child(at, part);
        if (!at) {
            return nullptr;
        }
        // Each key on the path is tested, the last one included.
        if (hive->isLink(at)) {
            throw std::runtime_error(RootName(FRoot) + "\\" + key +
                                     " is reached through a link key, which the setup "
                                     "record does not follow");
        }
    }
    return at;
}

RecordedValue RecordedRegistry::value(const std::string& key, const std::string& name) {
    RecordedValue state;
    if (Hive::Key* k = find(key)) {
        if (const regtext::Value* v = file().hive()->value(k, cp1252ToUtf16(name))) {
            state.Exists = true;
            state.Type = v->type;
            state.Data = v->data;
        }
    }
    return state;
}

bool RecordedRegistry::keyIsEmpty(const std::string& key) {
    Hive::Key* k = find(key);
    const auto hive = file().hive();
    // A missing key is not an empty one: the answer is false, so the undo deletes nothing for it.
    return k && hive->subkeyCount(k) == 0 && hive->values(k).empty();
}

void RecordedRegistry::apply(const RegistryChange& change) {
    HiveFile& f = file();
    if (auto reason = f.unwritableReason()) {
        throw ERegistryException(*reason);
    }
    f.apply(change);
}

} // namespace kvt
