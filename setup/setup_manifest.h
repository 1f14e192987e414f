// The records of the last setup runs that changed anything, kept in the prefix so that each
// run can be undone exactly, newest first: each file it changed (its former bytes kept beside
// the record) and each registry value's former and new state.
//
// Layout: a record is a folder holding manifest.json and, for every file the run overwrote or
// removed, its former bytes as former/<n>. The newest is <prefix>/kvtconfig/last-setup; older
// ones are kept as kvtconfig/setup-history/<n>, a higher number for a newer run. A run that
// changes nothing leaves the records alone; one that changes anything moves last-setup into
// the history and puts its own record in its place. Every step is one rename, so a run
// stopped at any moment leaves the records as they were or as they are meant to be; of the
// history only the newest kSetupRecordsKept count, older ones are removed by the next run.
//
// The record is input like any other file: whoever can write the prefix can write it. It is
// read and checked whole before anything acts on it, and every path in it is relative to the
// prefix, lies in the prefix's drive_c and is reached without a symbolic link.
//
// This header holds the format: what a record says, and its reader, checker and writer. The
// recorder is in setup_manifest_recorder.h, the undo in setup_manifest_undo.h.
#pragma once

#include "platform/host_io.h"
#include "platform/registry/registry.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvt {

std::filesystem::path SetupRecordFolder(); // <prefix>/kvtconfig/last-setup

// How many runs are kept, the newest included.
constexpr size_t kSetupRecordsKept = 10;
// Folders in <prefix>/kvtconfig: the record being written, and one being removed. Either is
// left only by a run that was stopped; neither is a record.
constexpr const char* kSetupRecordStaging = "last-setup.new";
constexpr const char* kSetupRecordDropped = "last-setup.old";
constexpr const char* kSetupHistory = "setup-history"; // the older records

struct RecordedFile {
    bool Exists = false;
    std::string Sha256; // of the bytes, lower-case hex
    uint64_t Size = 0;
    unsigned Mode = 0; // permission bits only
    std::string Saved; // the former bytes' copy, "former/<n>" in the record's folder
    bool operator==(const RecordedFile& o) const {
        return Exists == o.Exists && (!Exists || (Sha256 == o.Sha256 && Mode == o.Mode));
    }
};

struct FileChange {
    std::string Path;           // Windows path, as the steps name it
    std::filesystem::path Host; // where it lies, relative to the prefix: "drive_c/..."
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
    // Where the record lies, relative to the prefix; not part of its text.
    std::filesystem::path Folder = "kvtconfig/last-setup";
    bool Undone = false;
    std::string Time; // of the run, UTC, ISO 8601
    std::string UndoneTime;
    std::string Environment; // "Delphi 3"; empty when none was chosen
    std::string Design;      // install, remove, skip
    std::string Tools;       // install, remove, skip
    std::optional<std::string> GenerateFolder;
    bool Finished = false; // the run got through all its steps
    std::vector<FileChange> Files;
    std::vector<std::filesystem::path> FoldersCreated; // relative to the prefix, deepest first
    std::vector<ValueChange> Values;
    std::vector<RecordedKey> KeysCreated; // deepest first
};

// A record that must not be acted on: it names the record file, the entry and why.
class SetupRecordError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The newest record in the prefix, read and checked whole (CheckSetupRecord); nothing when
// there is none. Raises SetupRecordError for a record that cannot be read or used.
std::optional<SetupRecord> LoadSetupRecord();

// One kept record: read and checked whole, or why it cannot be used.
struct KeptSetupRecord {
    std::filesystem::path Folder; // relative to the prefix
    std::optional<SetupRecord> Record;
    std::string Problem; // when there is no Record: the SetupRecordError's text
};

// The kept records, newest first, at most kSetupRecordsKept; a record that cannot be read or
// used is listed with why, never trusted.
std::vector<KeptSetupRecord> ReadSetupHistory();

// The prefix folder, opened once, from which every path of the record is reached one
// component at a time, never through a symbolic link: the one check of record paths.
class RecordedPaths {
  public:
    RecordedPaths(); // the current prefix; raises SetupRecordError when it cannot be opened
    int fd() const { return FPrefix.get(); }
    const std::filesystem::path& root() const { return FRoot; }

    // Why `relative` may not stand in a record, or nothing: it must lie in drive_c, name no
    // "." or "..", and be reached without a link; what it names must be missing or, for
    // `folder`, a folder, else a plain file.
    std::optional<std::string> problem(const std::filesystem::path& relative, bool folder) const;
    // A host path under the prefix as a record path; nothing when it lies elsewhere.
    std::optional<std::filesystem::path> relativeOf(const std::filesystem::path& host) const;
    // The open folder holding `relative`; `create` makes missing folders. -1 with errno set.
    int openParent(const std::filesystem::path& relative, bool create) const;
    // A record's folder (relative to the prefix) open; -1 with errno set.
    int openRecordFolder(const std::filesystem::path& folder) const;

  private:
    std::filesystem::path FRoot;
    hostio::Fd FPrefix;
};

// Checks everything that a record says before any of it is acted on: names, digests,
// permissions (no setuid, setgid or sticky bit), "former/<n>" copies, registry roots and keys,
// and each path (RecordedPaths::problem). Raises SetupRecordError naming the first fault.
void CheckSetupRecord(const SetupRecord& record, const RecordedPaths& paths);

// Writes manifest.json into the open record folder through the one replacement path.
void WriteSetupRecord(int folderFd, const SetupRecord& record);

// Makes the record written in kSetupRecordStaging (in the open folder kvtconfig) the newest,
// the one it replaces the newest of the history (the open folder kSetupHistory), and removes
// what the history keeps no more. Raises std::runtime_error when a rename fails: the records
// are then as they were.
void PlaceNewSetupRecord(const RecordedPaths& paths, int kvtconfigFd, int historyFd);

// Takes a record (its folder relative to the prefix) out of the records: renamed away in one
// step, then removed. Raises std::runtime_error when it cannot be renamed.
void DropSetupRecord(const RecordedPaths& paths, const std::filesystem::path& folder);

// The text of a REG_SZ or REG_EXPAND_SZ value, in UTF-8; nothing for other types.
std::optional<std::string> ValueText(const RecordedValue& value);
// "\"text\"", "REG_DWORD 0x00000001" and the like, for people.
std::string DescribeValue(const RecordedValue& value);
std::string RootName(HKEY root);

// Helpers that the recorder and the undo share.
std::string SetupRecordTimeNow(); // UTC, ISO 8601
bool IsTextType(uint32_t type);

} // namespace kvt
