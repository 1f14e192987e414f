// The record of the last setup run that changed anything, kept in the prefix so that the run
// can be undone exactly: each file it changed (its former bytes kept beside the record) and
// each registry value's former and new state.
//
// Layout: <prefix>/kvtconfig/last-setup/manifest.json and, for every file the run overwrote
// or removed, its former bytes as former/<n>. A run that changes nothing leaves the previous
// record alone; one that changes anything replaces it.
#pragma once

#include "platform/registry/registry.h"
#include "setup/setup_run.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kvt {

std::filesystem::path SetupRecordFolder(); // <prefix>/kvtconfig/last-setup

struct RecordedFile {
    bool Exists = false;
    std::string Sha256; // of the bytes, lower-case hex
    uint64_t Size = 0;
    unsigned Mode = 0; // permission bits
    std::string Saved; // the former bytes' copy, relative to the record's folder
    bool operator==(const RecordedFile& o) const {
        return Exists == o.Exists && (!Exists || (Sha256 == o.Sha256 && Mode == o.Mode));
    }
};

struct FileChange {
    std::string Path;           // Windows path, as the steps name it
    std::filesystem::path Host; // where it lies
    RecordedFile Before, After;
    std::string ContentFrom; // the file whose former bytes it holds now (moved or copied)
};

struct RecordedValue {
    bool Exists = false;
    uint32_t Type = 0;
    std::vector<uint8_t> Data;
    bool operator==(const RecordedValue& o) const {
        return Exists == o.Exists && (!Exists || (Type == o.Type && Data == o.Data));
    }
};

struct ValueChange {
    HKEY Root = HKEY_CURRENT_USER;
    std::string Key; // below the root, no leading '\'
    std::string Name;
    RecordedValue Before, After;
};

struct RecordedKey {
    HKEY Root = HKEY_CURRENT_USER;
    std::string Key;
};

struct SetupRecord {
    bool Undone = false;
    std::string Time; // of the run, UTC, ISO 8601
    std::string UndoneTime;
    std::string Environment; // "Delphi 3"; empty when none was chosen
    std::string Design;      // install, remove, skip
    std::string Tools;       // install, remove, skip
    std::optional<std::string> GenerateFolder;
    bool Finished = false; // the run got through all its steps
    std::vector<FileChange> Files;
    std::vector<std::filesystem::path> FoldersCreated; // deepest first
    std::vector<ValueChange> Values;
    std::vector<RecordedKey> KeysCreated; // deepest first
};

// The record in the prefix; nothing when there is none. Raises std::runtime_error naming the
// file when it cannot be read.
std::optional<SetupRecord> LoadSetupRecord();

// Notes, before a run, the state of every file and registry value the chosen steps may change,
// keeping a copy of each existing file's bytes; afterwards writes the record of what changed.
class SetupRecorder {
  public:
    SetupRecorder(const TEnvironmentProfile& profile, const SetupProposals& proposals,
                  const SetupChoices& choices);
    ~SetupRecorder(); // drops the copies when Finish was not reached
    SetupRecorder(const SetupRecorder&) = delete;
    SetupRecorder& operator=(const SetupRecorder&) = delete;

    // Records what changed, replacing the previous record; true when anything changed.
    bool Finish(bool finished);

  private:
    struct Impl;
    std::unique_ptr<Impl> F;
};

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

// Checks that every file and value still holds what the run left (or already its former
// state); unless there is a conflict or a dry run, puts back the former state of each - the
// registry in one operation per root, then the files - removes the keys and folders the run
// created when they are empty, and marks the record undone.
UndoResult UndoSetupRun(const SetupRecord& record, bool dryRun);

// The text of a REG_SZ or REG_EXPAND_SZ value, in UTF-8; nothing for other types.
std::optional<std::string> ValueText(const RecordedValue& value);
// "\"text\"", "REG_DWORD 0x00000001" and the like, for people.
std::string DescribeValue(const RecordedValue& value);
std::string RootName(HKEY root);

} // namespace kvt
