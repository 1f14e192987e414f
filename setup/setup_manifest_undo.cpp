#include "setup/setup_manifest_undo.h"

#include "platform/codepage.h"
#include "platform/host_io.h"
#include "setup/setup_manifest_state.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace kvt {

namespace fs = std::filesystem;

namespace {

std::runtime_error fileError(const std::string& what, const fs::path& path, int err) {
    return std::runtime_error(
        "Cannot " + what + " " + path.string() + ": " +
        (err == ELOOP ? "a symbolic link is on the way" : std::strerror(err)));
}

// The kept copy of a file's former bytes, opened in the record's folder without a link: the
// recorder made it, as the only name of its file.
hostio::Fd openSaved(int recordFolder, const std::string& saved) {
    hostio::Fd former(hostio::openFolderBeneath(recordFolder, "former"));
    if (!former) {
        return former;
    }
    hostio::Fd in(::openat(former.get(), fs::path(saved).filename().c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (in && (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)) {
        in.reset();
        errno = EINVAL;
    }
    return in;
}

// Puts the kept bytes back at `relative` with `mode`, written beside it and renamed into
// place; folders missing on the way are made again.
void putFileBack(const RecordedPaths& paths, const fs::path& relative, int recordFolder,
                 const fs::path& recordPath, const RecordedFile& before) {
    const fs::path shown = paths.root() / relative;
    hostio::Fd folder(paths.openParent(relative, true));
    if (!folder) {
        throw fileError("write into the folder of", shown, errno);
    }
    hostio::Fd in = openSaved(recordFolder, before.Saved);
    if (!in) {
        throw fileError("read", recordPath / before.Saved, errno);
    }
    hostio::FileReplacement out;
    int err = out.beginAt(folder.get(), relative.filename().string(), {before.Mode & 0777});
    if (!err && !hostio::copyBytes(in.get(), out.fd())) {
        err = errno;
    }
    if (!err) {
        err = out.commit();
    }
    if (err) {
        throw fileError("replace", shown, err);
    }
}

void removeFile(const RecordedPaths& paths, const fs::path& relative) {
    const fs::path shown = paths.root() / relative;
    hostio::Fd folder(paths.openParent(relative, false));
    if (!folder) {
        if (errno == ENOENT) {
            return;
        }
        throw fileError("remove", shown, errno);
    }
    if (::unlinkat(folder.get(), relative.filename().c_str(), 0) != 0 && errno != ENOENT) {
        throw fileError("remove", shown, errno);
    }
}

// A folder the run made, when it is empty.
void removeEmptyFolder(const RecordedPaths& paths, const fs::path& relative) {
    hostio::Fd folder(paths.openParent(relative, false));
    if (folder) {
        ::unlinkat(folder.get(), relative.filename().c_str(), AT_REMOVEDIR);
    }
}

} // namespace

UndoResult UndoSetupRun(const SetupRecord& record, bool dryRun) {
    UndoResult result;
    const RecordedPaths paths;
    CheckSetupRecord(record, paths);
    const fs::path recordPath = paths.root() / record.Folder;
    hostio::Fd recordFolder(paths.openRecordFolder(record.Folder));
    if (!recordFolder) {
        throw fileError("open the setup record's folder", recordPath, errno);
    }

    // Files: what each holds now against what the run left and what was there before.
    for (const FileChange& f : record.Files) {
        UndoStep step{UndoKind::File, f.Path, f.Before.Exists ? "restore" : "remove"};
        step.FileEntry = &f;
        RecordedFile now;
        try {
            now = ReadRecordedFile(paths, f.Host);
        } catch (const std::exception& e) {
            result.Conflicts.push_back(f.Path + ": " + e.what());
            result.Steps.push_back(step);
            continue;
        }
        if (now == f.Before) {
            step.AlreadyDone = true;
        } else if (!(now == f.After)) {
            result.Conflicts.push_back(
                f.Path + ": " +
                (now.Exists ? f.After.Exists ? "changed since the setup run"
                                             : "made again since the setup run removed it"
                            : "removed since the setup run"));
        } else if (f.Before.Exists) {
            // The kept bytes must be the former ones, or the undo would put back other bytes.
            const std::string shown = (recordPath / f.Before.Saved).string();
            const hostio::Fd in = openSaved(recordFolder.get(), f.Before.Saved);
            if (!in || ReadOpenFileState(in.get(), shown).Sha256 != f.Before.Sha256) {
                result.Conflicts.push_back(f.Path + ": its former bytes, kept as " + shown +
                                           ", are missing or damaged");
            }
        }
        result.Steps.push_back(step);
    }

    // The registry: checked and changed in one operation, saved once per root. The check of
    // the record let only the root the setup writes through.
    RegistryOperation operation;
    std::vector<const ValueChange*> toSet;
    for (const ValueChange& v : record.Values) {
        RecordedRegistry reg(v.Root);
        const std::string name = RootName(v.Root) + "\\" + v.Key + "\\" + v.Name;
        const RecordedValue now = reg.value(v.Key, v.Name);
        UndoStep step{UndoKind::Value, name, v.Before.Exists ? "set" : "delete"};
        step.ValueEntry = &v;
        if (now == v.Before) {
            step.AlreadyDone = true;
        } else if (!(now == v.After)) {
            result.Conflicts.push_back(name + ": now " + DescribeValue(now) +
                                       ", but the setup run left " + DescribeValue(v.After));
        } else {
            toSet.push_back(&v);
        }
        result.Steps.push_back(step);
    }
    if (!result.Conflicts.empty()) {
        return result; // the operation ends unsaved
    }
    for (const ValueChange* v : toSet) {
        RecordedRegistry reg(v->Root);
        const Hive::Path path = RecordedKeyPath(v->Key);
        if (v->Before.Exists) {
            reg.apply({RegistryChange::SetValue,
                       path,
                       {},
                       true,
                       {cp1252ToUtf16(v->Name), v->Before.Type, v->Before.Data}});
        } else {
            reg.apply(
                {RegistryChange::DeleteValue, path, {}, true, {cp1252ToUtf16(v->Name), 0, {}}});
        }
    }
    // Keys the run created go when nothing is left in them (deepest first, so that a parent
    // emptied by its child's removal goes too).
    for (const RecordedKey& k : record.KeysCreated) {
        RecordedRegistry reg(k.Root);
        if (reg.keyIsEmpty(k.Key)) {
            reg.apply({RegistryChange::DeleteTree, RecordedKeyPath(k.Key), {}, true, {}});
            result.Steps.push_back({UndoKind::Key, RootName(k.Root) + "\\" + k.Key, "remove"});
        }
    }
    for (const fs::path& f : record.FoldersCreated) {
        result.Steps.push_back({UndoKind::Folder, (paths.root() / f).string(), "remove"});
    }
    if (dryRun) {
        return result; // the operation ends unsaved
    }
    operation.commit();

    // Files, each written beside and renamed into place; one that fails does not stop the rest.
    for (const UndoStep& step : result.Steps) {
        if (step.Kind != UndoKind::File || step.AlreadyDone) {
            continue;
        }
        const FileChange& f = *step.FileEntry;
        try {
            if (f.Before.Exists) {
                putFileBack(paths, f.Host, recordFolder.get(), recordPath, f.Before);
            } else {
                removeFile(paths, f.Host);
            }
        } catch (const std::exception& e) {
            result.Failures.push_back(f.Path + ": " + e.what());
        }
    }
    if (!result.Failures.empty()) {
        return result; // the record stays: a second undo finishes the work
    }
    for (const fs::path& f : record.FoldersCreated) {
        removeEmptyFolder(paths, f);
    }
    // Undone, the run leaves the records: the next undo takes the one before it.
    recordFolder.reset();
    DropSetupRecord(paths, record.Folder);
    result.Applied = true;
    return result;
}

} // namespace kvt
