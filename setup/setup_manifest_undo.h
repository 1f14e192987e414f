// Undoes a recorded setup run (setup_manifest.h): checks, then puts back.
#pragma once

#include "setup/setup_manifest.h"

#include <string>
#include <vector>

namespace kvt {

enum class UndoKind { File, Value, Key, Folder };

// One thing the undo puts back.
struct UndoStep {
    UndoKind Kind = UndoKind::File;
    std::string Name;         // Windows path; HKEY_CURRENT_USER\key\value; key; host folder
    std::string Action;       // file: restore, remove; value: set, delete; key, folder: remove
    bool AlreadyDone = false; // it holds its former state already
    const FileChange* FileEntry = nullptr;
    const ValueChange* ValueEntry = nullptr;
};

struct UndoResult {
    std::vector<UndoStep> Steps;
    // Each file or value that someone changed since the run, with what was found: the undo is
    // refused and nothing changes.
    std::vector<std::string> Conflicts;
    // What could not be put back, once the undo had begun.
    std::vector<std::string> Failures;
    bool Applied = false;
};

// Checks the record whole (CheckSetupRecord: a record that fails raises SetupRecordError and
// nothing changes), then that every file and value still holds what the run left (or already
// its former state); unless there is a conflict or a dry run, puts back the former state of
// each - the registry in one operation per root, then the files - removes the keys and
// folders the run created when they are empty, and takes the record out of the records, so
// that the one before it is the newest. Every file is reached from the prefix folder without
// following a link.
UndoResult UndoSetupRun(const SetupRecord& record, bool dryRun);

} // namespace kvt
