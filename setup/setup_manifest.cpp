/*
 * Turns the record of a setup run into JSON and back, checks it against the prefix, and keeps the
 * newest record beside numbered older ones. Reading runs from readManifest through recordFrom,
 * which tests shape and types, to check, which tests what the values may name, partly by asking
 * the disk. Inside, a problem travels as a RecordFault; it leaves as a SetupRecordError that
 * carries the manifest's path. Writing goes into a folder the caller has opened, and
 * PlaceNewSetupRecord later renames the staging folder, so the staged record must be complete by
 * then.
 */
#include "setup/setup_manifest.h"

#include "platform/codepage.h"
#include "platform/hex_text.h"
#include "platform/prefix.h"
#include "platform/registry/reg_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace kvt {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Compared literally when a record is read, so changing it makes the records already on disk
// unreadable.
constexpr const char* kFormat = "kvtconfig-setup-manifest";
// 1 kept absolute host paths; 2 keeps them relative to the prefix.
constexpr int kVersion = 2;
constexpr const char* kManifest = "manifest.json";
// Far above any real record (a few hundred entries), so that a planted file cannot exhaust
// memory.
constexpr off_t kMaxManifestSize = 64 << 20;

// What is wrong, and where in the record.
struct RecordFault {
    // An empty `where` means the fault concerns the whole record; faultText then leaves the
    // position out.
    std::string where, why;
};

// Being noreturn lets rootFrom and hostFrom end in a call to it without a return value.
[[noreturn]] void refuse(const std::string& where, const std::string& why) {
    throw RecordFault{where, why};
}

// Words for the "expected, not ..." messages. The last branch needs no test, because a parsed
// document holds no other kind than an object there.
const char* typeName(const json& j) {
    return j.is_null()      ? "null"
           : j.is_boolean() ? "true or false"
           : j.is_number()  ? "a number"
           : j.is_string()  ? "a text"
           : j.is_array()   ? "a list"
                            : "an object";
}

// A field of the record with the name that messages give it ("files[2].before.mode").
class Field {
  public:
    // Keeps a reference to the JSON value and a copy of the name, so a Field must not outlive the
    // parsed document.
    Field(const json& j, std::string where) : FJson(j), FWhere(std::move(where)) {}
    const std::string& where() const { return FWhere; }
    bool isNull() const { return FJson.is_null(); }
    // Also false when the value is no object, so it can be asked before the type is known.
    bool has(const char* name) const { return FJson.is_object() && FJson.contains(name); }
    // Extends the name on the way down: "files[2].before" and "mode" give "files[2].before.mode",
    // while at the top, where the name is empty, it is just "mode". The object test must come
    // first, so that a wrong type is not reported as a missing field.
    Field at(const char* name) const {
        const std::string where = FWhere.empty() ? name : FWhere + "." + name;
        if (!FJson.is_object()) {
            refuse(FWhere, "an object is expected, not " + std::string(typeName(FJson)));
        }
        if (!FJson.contains(name)) {
            refuse(where, "is missing");
        }
        return Field(FJson.at(name), where);
    }
    // The reference points into the document, not into this Field, so it stays valid after a
    // temporary Field is gone.
    const std::string& string() const {
        expect(FJson.is_string(), "a text");
        return FJson.get_ref<const std::string&>();
    }
    std::string text() const { return utf8ToCp1252(string()); } // the program's code page
    bool boolean() const {
        expect(FJson.is_boolean(), "true or false");
        return FJson.get<bool>();
    }
    // Accepts integers from 0 up to and including max. -1 and 1.0 are refused as no whole number,
    // the latter because the parser stores it as floating point. The sign is tested before the
    // conversion to unsigned, which would otherwise turn -1 into a huge value.
    uint64_t number(uint64_t max) const {
        expect(FJson.is_number_unsigned() ||
                   (FJson.is_number_integer() && FJson.get<int64_t>() >= 0),
               "a whole number");
        const uint64_t n = FJson.get<uint64_t>();
        if (n > max) {
            refuse(FWhere, std::to_string(n) + " is out of range");
        }
        return n;
    }
    std::vector<Field> items() const {
        // Names each element by its index, such as "files[0]"; an empty list gives an empty
        // vector.
        expect(FJson.is_array(), "a list");
        std::vector<Field> out;
        for (size_t i = 0; i < FJson.size(); ++i) {
            out.emplace_back(FJson[i], FWhere + "[" + std::to_string(i) + "]");
        }
        return out;
    }
    // The same value under another name, used by recordFrom to put a file's Windows path into
    // later messages.
    Field renamed(std::string where) const { return Field(FJson, std::move(where)); }

  private:
    void expect(bool ok, const char* what) const {
        if (!ok) {
            refuse(FWhere, std::string(what) + " is expected, not " + typeName(FJson));
        }
    }
    // A reference, not a copy: making Fields for nested values costs no copy of the JSON below
    // them.
    const json& FJson;
    std::string FWhere;
};

// Permission bits as people read them: decimal 420 becomes "0644". An unsigned of 32 bits has at
// most 11 octal digits, so 16 characters are enough.
std::string octal(unsigned mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

// The program's texts are code page 1252; the record is UTF-8.
json text(const std::string& cp1252) {
    return cp1252ToUtf8(cp1252);
}

// A file that did not exist is written as null, which fileFrom turns back into Exists == false.
// "saved" appears only when there is a copy of the bytes.
json fileJson(const RecordedFile& f) {
    if (!f.Exists) {
        return nullptr;
    }
    json j = {{"sha256", f.Sha256}, {"size", f.Size}, {"mode", octal(f.Mode)}};
    if (!f.Saved.empty()) {
        j["saved"] = f.Saved;
    }
    return j;
}

// The inverse of fileJson. It tests form only; whether the hash, the mode and the saved name are
// acceptable is decided by checkFileState.
RecordedFile fileFrom(const Field& j) {
    RecordedFile f;
    if (j.isNull()) {
        return f;
    }
    f.Exists = true;
    f.Sha256 = j.at("sha256").string();
    f.Size = j.at("size").number(UINT64_MAX);
    const Field mode = j.at("mode");
    const std::string& digits = mode.string();
    // At most six octal digits keep stoul from overflowing: the largest, 777777, is 262143. Values
    // above 0777 still pass here and are refused by checkFileState.
    if (digits.empty() || digits.size() > 6 ||
        digits.find_first_not_of("01234567") != digits.npos) {
        refuse(mode.where(), "\"" + digits + "\" is no octal permission mode");
    }
    f.Mode = static_cast<unsigned>(std::stoul(digits, nullptr, 8));
    if (j.has("saved")) {
        f.Saved = j.at("saved").string();
    }
    return f;
}

// Cuts the text at the first NUL, since registry strings normally carry their terminator in the
// data: the units 'A', 'B', NUL give "AB". Anything behind that NUL is visible only in the
// hexadecimal data.
std::string textOf(const RecordedValue& v) {
    std::u16string units = regtext::dataUnits(v.Data);
    if (const size_t nul = units.find(u'\0'); nul != std::u16string::npos) {
        units.resize(nul);
    }
    return utf16ToCp1252(units);
}

// "type" and "data" hold the exact value. "text" is there for a human reader: valueFrom ignores
// it, so neither the cut at NUL nor the code page conversion can change what is restored.
json valueJson(const RecordedValue& v) {
    if (!v.Exists) {
        return nullptr;
    }
    json j = {{"type", v.Type}, {"data", ToHex(v.Data.data(), v.Data.size())}};
    if (IsTextType(v.Type)) {
        j["text"] = cp1252ToUtf8(textOf(v));
    }
    return j;
}

// Rebuilds the value from type and bytes alone; null means that the value did not exist.
RecordedValue valueFrom(const Field& j) {
    RecordedValue v;
    if (j.isNull()) {
        return v;
    }
    v.Exists = true;
    v.Type = static_cast<uint32_t>(j.at("type").number(UINT32_MAX));
    const Field data = j.at("data");
    auto bytes = FromHex(data.string());
    if (!bytes) {
        refuse(data.where(), "is no hexadecimal data");
    }
    v.Data = std::move(*bytes);
    return v;
}

// The counterpart of recordFrom: a key that is renamed or dropped here must change there too,
// because reading refuses a record that lacks a required field.
json recordJson(const SetupRecord& r) {
    json j;
    j["format"] = kFormat;
    j["version"] = kVersion;
    j["state"] = r.Undone ? "undone" : "done";
    j["time"] = r.Time;
    if (r.Undone) {
        j["undone_time"] = r.UndoneTime;
    }
    // An empty environment is stored as null, and recordFrom reads null back as the empty string.
    j["environment"] = r.Environment.empty() ? json() : text(r.Environment);
    j["design"] = r.Design;
    j["tools"] = r.Tools;
    // Null means that no folder was given, which stays distinct from a folder with an empty name.
    j["generate"] = r.GenerateFolder ? text(*r.GenerateFolder) : json();
    j["finished"] = r.Finished;
    // Set to an array before the loop, so that a run without changes writes [] and not nothing;
    // items() accepts an empty list but no null. The three lists below do the same.
    j["files"] = json::array();
    for (const FileChange& f : r.Files) {
        json e = {{"path", text(f.Path)},
                  {"host", f.Host.generic_string()},
                  {"before", fileJson(f.Before)},
                  {"after", fileJson(f.After)}};
        // Optional in the record: recordFrom takes a missing "content_from" as empty.
        if (!f.ContentFrom.empty()) {
            e["content_from"] = text(f.ContentFrom);
        }
        j["files"].push_back(std::move(e));
    }
    j["folders_created"] = json::array();
    for (const fs::path& folder : r.FoldersCreated) {
        j["folders_created"].push_back(folder.generic_string());
    }
    j["registry"] = json::array();
    for (const ValueChange& v : r.Values) {
        j["registry"].push_back({{"root", RootName(v.Root)},
                                 {"key", text(v.Key)},
                                 {"value", text(v.Name)},
                                 {"before", valueJson(v.Before)},
                                 {"after", valueJson(v.After)}});
    }
    j["keys_created"] = json::array();
    for (const RecordedKey& k : r.KeysCreated) {
        j["keys_created"].push_back({{"root", RootName(k.Root)}, {"key", text(k.Key)}});
    }
    return j;
}

// HKEY_LOCAL_MACHINE is read as itself, so that the check refuses it by name.
HKEY rootFrom(const Field& j) {
    const std::string& name = j.string();
    if (name == "HKEY_CURRENT_USER") {
        return HKEY_CURRENT_USER;
    }
    if (name == "HKEY_LOCAL_MACHINE") {
        return HKEY_LOCAL_MACHINE;
    }
    refuse(j.where(), "\"" + name + "\" is no registry root of the setup record");
}

// A host path of the record: relative to the prefix; version 1 wrote absolute paths, which
// are taken when they lie under the prefix (where it was when the run was recorded, or where
// it is now: a moved prefix is the same prefix).
fs::path hostFrom(const Field& j, int version, const RecordedPaths& paths) {
    const fs::path host(j.string());
    // Relative paths are taken as they stand in either version. An absolute path in a version 2
    // record also passes here, and is then refused by syntaxProblem when check runs.
    if (version >= 2 || !host.is_absolute()) {
        return host;
    }
    if (auto relative = paths.relativeOf(host)) {
        return *relative;
    }
    refuse(j.where(), "\"" + host.string() + "\" lies outside the prefix");
}

// Built at the first call and shared by the design and tools fields, which take the same three
// words.
const std::set<std::string>& stepNames() {
    static const std::set<std::string> names{"install", "remove", "skip"};
    return names;
}

// The message spells out the three step names, so a different set of allowed words would need a
// different message.
std::string oneOf(const Field& j, const std::set<std::string>& allowed) {
    const std::string& value = j.string();
    if (!allowed.count(value)) {
        refuse(j.where(), "\"" + value + "\" is none of install, remove, skip");
    }
    return value;
}

// Builds the record from the document without judging paths or keys; that is left to check. Folder
// is not set here, because the JSON does not contain it.
SetupRecord recordFrom(const json& document, const RecordedPaths& paths) {
    const Field j(document, "");
    // Tested by hand and not through Field, so that any foreign JSON, be it a list, a number or an
    // object of another program, gets the same plain answer. The order matters: "format" may be
    // read only once it is known to exist.
    if (!document.is_object() || !j.has("format") || !document.at("format").is_string() ||
        document.at("format").get<std::string>() != kFormat) {
        refuse("format", "it is no setup record of kvtconfig");
    }
    // The limit of INT32_MAX makes the cast exact. The version is judged before the other fields,
    // so a record of a later version is refused for its version and not for a field it may lack.
    const int version = static_cast<int>(j.at("version").number(INT32_MAX));
    if (version < 1 || version > kVersion) {
        refuse("version", "version " + std::to_string(version) +
                              " is not one this version of kvtconfig reads");
    }
    SetupRecord r;
    const Field state = j.at("state");
    if (state.string() != "done" && state.string() != "undone") {
        refuse(state.where(), "\"" + state.string() + "\" is neither done nor undone");
    }
    r.Undone = state.string() == "undone";
    r.Time = j.at("time").string();
    if (r.Undone) {
        r.UndoneTime = j.at("undone_time").string();
    }
    r.Environment = j.at("environment").isNull() ? "" : j.at("environment").text();
    r.Design = oneOf(j.at("design"), stepNames());
    r.Tools = oneOf(j.at("tools"), stepNames());
    if (!j.at("generate").isNull()) {
        r.GenerateFolder = j.at("generate").text();
    }
    r.Finished = j.at("finished").boolean();
    for (const Field& entry : j.at("files").items()) {
        FileChange f;
        f.Path = entry.at("path").text();
        // The path has to be read under the plain name first. From here on messages say, for
        // example, "files[2] (C:\a.txt).before.mode".
        const Field e = entry.renamed(entry.where() + " (" + cp1252ToUtf8(f.Path) + ")");
        f.Host = hostFrom(e.at("host"), version, paths);
        f.Before = fileFrom(e.at("before"));
        f.After = fileFrom(e.at("after"));
        f.ContentFrom = e.has("content_from") ? e.at("content_from").text() : "";
        r.Files.push_back(std::move(f));
    }
    for (const Field& e : j.at("folders_created").items()) {
        r.FoldersCreated.push_back(hostFrom(e, version, paths));
    }
    for (const Field& e : j.at("registry").items()) {
        ValueChange v;
        v.Root = rootFrom(e.at("root"));
        v.Key = e.at("key").text();
        v.Name = e.at("value").text();
        v.Before = valueFrom(e.at("before"));
        v.After = valueFrom(e.at("after"));
        r.Values.push_back(std::move(v));
    }
    for (const Field& e : j.at("keys_created").items()) {
        r.KeysCreated.push_back({rootFrom(e.at("root")), e.at("key").text()});
    }
    return r;
}

// The entry's name in messages: its index, and its Windows path for a file.
std::string fileEntry(size_t i, const FileChange& f) {
    return "files[" + std::to_string(i) + "] (" + cp1252ToUtf8(f.Path) + ")";
}

// `former` asks for a saved copy of the bytes as well. A file that did not exist has nothing to
// check.
void checkFileState(const std::string& where, const RecordedFile& f, bool former) {
    if (!f.Exists) {
        return;
    }
    // Exactly 64 lower-case digits, the 32 bytes of a SHA-256; upper-case digits are refused.
    if (f.Sha256.size() != 64 || f.Sha256.find_first_not_of("0123456789abcdef") != f.Sha256.npos) {
        refuse(where + ".sha256", "\"" + f.Sha256 + "\" is no SHA-256 in hexadecimal");
    }
    // Masks out the nine permission bits and refuses any rest: 04755 leaves 04000, while 0755
    // leaves 0.
    if (f.Mode & ~0777u) {
        refuse(where + ".mode", octal(f.Mode) +
                                    " holds more than permission bits (setuid, setgid or "
                                    "sticky), which the setup never records");
    }
    if (!former) {
        return;
    }
    // Only copies the recorder made: "former/<n>", a number without leading zeros.
    const std::string& s = f.Saved;
    // "former/" has seven characters, so "former/12" leaves "12". An absent name, another folder,
    // "former/0" and "former/../x" all fail the test below, which keeps the name inside the
    // record's folder.
    const std::string number = s.rfind("former/", 0) == 0 ? s.substr(7) : "";
    if (number.empty() || number.size() > 9 || number[0] == '0' ||
        number.find_first_not_of("0123456789") != number.npos) {
        refuse(where + ".saved", s.empty() ? "is missing: the former bytes are needed to put "
                                             "the file back"
                                           : "\"" + s +
                                                 "\" is not a copy in the record's folder "
                                                 "(former/<n>)");
    }
}

void checkKey(const std::string& where, HKEY root, const std::string& key) {
    if (root != HKEY_CURRENT_USER) {
        refuse(where + ".root", RootName(root) +
                                    ": the setup changes values of HKEY_CURRENT_USER only, "
                                    "and its undo touches no other root");
    }
    // Tests the spelling only: "Software\X" passes, while an empty key, a backslash at either end
    // or a doubled one is refused. Whether the key exists is not asked.
    if (key.empty() || key.front() == '\\' || key.back() == '\\' ||
        key.find("\\\\") != std::string::npos) {
        refuse(where + ".key", "\"" + cp1252ToUtf8(key) + "\" is no key path");
    }
}

// Turns the answer of RecordedPaths into a fault that names the entry; `folder` says which kind of
// object the path must be if it exists.
void checkPath(const std::string& where, const fs::path& relative, bool folder,
               const RecordedPaths& paths) {
    if (auto problem = paths.problem(relative, folder)) {
        refuse(where, "\"" + relative.generic_string() + "\" " + *problem);
    }
}

// Stops at the first fault, so a record is accepted whole or not at all.
void check(const SetupRecord& r, const RecordedPaths& paths) {
    std::set<fs::path> hosts;
    for (size_t i = 0; i < r.Files.size(); ++i) {
        const FileChange& f = r.Files[i];
        const std::string where = fileEntry(i, f);
        checkPath(where + ".host", f.Host, false, paths);
        // Each file may have one entry, so that there is a single former state to go back to. The
        // comparison is by path text, and case counts.
        if (!hosts.insert(f.Host.lexically_normal()).second) {
            refuse(where + ".host", "names a file that another entry names too");
        }
        // The copy of the former bytes is demanded only while the run can still be undone; a
        // record marked undone is accepted without it. The state after the run never needs one.
        checkFileState(where + ".before", f.Before, !r.Undone);
        checkFileState(where + ".after", f.After, false);
    }
    for (size_t i = 0; i < r.FoldersCreated.size(); ++i) {
        checkPath("folders_created[" + std::to_string(i) + "]", r.FoldersCreated[i], true, paths);
    }
    for (size_t i = 0; i < r.Values.size(); ++i) {
        checkKey("registry[" + std::to_string(i) + "]", r.Values[i].Root, r.Values[i].Key);
    }
    for (size_t i = 0; i < r.KeysCreated.size(); ++i) {
        checkKey("keys_created[" + std::to_string(i) + "]", r.KeysCreated[i].Root,
                 r.KeysCreated[i].Key);
    }
}

// Gives, for example, "The setup record <path> cannot be used: version: is missing."
std::string faultText(const fs::path& file, const RecordFault& fault) {
    return "The setup record " + file.string() +
           " cannot be used: " + (fault.where.empty() ? "" : fault.where + ": ") + fault.why + ".";
}

std::string faultText(const fs::path& file, const std::string& why) {
    return faultText(file, RecordFault{"", why});
}

// The manifest's bytes, read through the record's folder without following a link; nothing
// when the folder or the manifest is missing.
std::optional<std::string> readManifest(const RecordedPaths& paths, const fs::path& folder) {
    // Used for messages only. The file itself is reached through descriptors, starting from the
    // opened prefix.
    const fs::path file = paths.root() / folder / kManifest;
    hostio::Fd records(paths.openRecordFolder(folder));
    if (!records) {
        // A missing folder is the normal case before the first run and is no error; any other
        // failure is raised, so that an unreadable record is not taken for an absent one.
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw SetupRecordError(faultText(
            file, std::string("its folder cannot be opened (") +
                      (errno == ELOOP ? "a symbolic link is on the way" : std::strerror(errno)) +
                      ")"));
    }
    // O_NOFOLLOW covers just the last name, which is why the folder was opened separately above.
    // If the manifest is a link, the open fails with ELOOP.
    hostio::Fd in(::openat(records.get(), kManifest, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw SetupRecordError(
            faultText(file, errno == ELOOP ? "it is a symbolic link" : std::strerror(errno)));
    }
    struct stat st {};
    // Asks the opened descriptor and not the path, so the file tested is the file read. A folder
    // can be opened for reading too, and is turned away here.
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw SetupRecordError(faultText(file, "it is not a plain file"));
    }
    if (st.st_size > kMaxManifestSize) {
        throw SetupRecordError(faultText(file, "it is larger than any setup record"));
    }
    std::string bytes;
    char buffer[65536];
    // Reads until 0 marks the end. A read may return fewer bytes than asked for, and one
    // interrupted by a signal is simply repeated.
    for (ssize_t n; (n = ::read(in.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw SetupRecordError(faultText(file, std::strerror(errno)));
        }
        bytes.append(buffer, static_cast<size_t>(n));
        // Checked again while reading, because the file can grow after fstat. A file of exactly
        // the limit, 67108864 bytes, is still accepted.
        if (static_cast<off_t>(bytes.size()) > kMaxManifestSize) {
            throw SetupRecordError(faultText(file, "it is larger than any setup record"));
        }
    }
    return bytes;
}

// The record in `folder` (relative to the prefix), read and checked whole; nothing when there
// is none. Raises SetupRecordError.
std::optional<SetupRecord> loadRecordAt(const RecordedPaths& paths, const fs::path& folder) {
    const fs::path file = paths.root() / folder / kManifest;
    const auto bytes = readManifest(paths, folder);
    if (!bytes) {
        return std::nullopt;
    }
    try {
        const json document = json::parse(*bytes);
        SetupRecord record = recordFrom(document, paths);
        // Taken from where the record was found, not from the file, so it stays right after the
        // record has been moved into the history.
        record.Folder = folder;
        check(record, paths);
        return record;
    } catch (const RecordFault& fault) {
        // RecordFault is local to this file, so it is translated before it can reach a caller.
        throw SetupRecordError(faultText(file, fault));
    } catch (const json::exception& e) {
        throw SetupRecordError(faultText(file, std::string("it is no JSON: ") + e.what()));
    }
}

// Relative to the prefix. Its last part, "last-setup", is also used alone with a descriptor of the
// kvtconfig folder.
const fs::path kNewest = fs::path("kvtconfig") / "last-setup";

// The number of a kept older record's folder: digits without a leading zero. Any other name
// is no record.
std::optional<unsigned> historyNumber(const std::string& name) {
    // Nine digits at most keep the number within unsigned and stoul from throwing. Refusing "0"
    // and "007" makes the mapping exact: std::to_string of the number gives the folder's name
    // back.
    if (name.empty() || name.size() > 9 || name[0] == '0' ||
        name.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return static_cast<unsigned>(std::stoul(name));
}

// The numbers of the older records in the open history folder, the newest first.
std::vector<unsigned> historyNumbers(int historyFd) {
    std::vector<std::string> names;
    hostio::folderNamesAt(historyFd, names);
    std::vector<unsigned> numbers;
    for (const std::string& name : names) {
        if (const auto n = historyNumber(name)) {
            numbers.push_back(*n);
        }
    }
    // Sorting through reverse iterators gives descending order by number: 3, 12, 7 become 12, 7,
    // 3. PlaceNewSetupRecord relies on the first being the highest.
    std::sort(numbers.rbegin(), numbers.rend());
    return numbers;
}

// The folders of the older records, the newest first. Raises SetupRecordError when the
// history's folder cannot be read.
std::vector<fs::path> olderRecordFolders(const RecordedPaths& paths) {
    // A missing history folder means that there are no older records; any other failure to open it
    // is raised.
    const fs::path history = fs::path("kvtconfig") / kSetupHistory;
    hostio::Fd fd(hostio::openFolderBeneath(paths.fd(), history));
    if (!fd) {
        if (errno == ENOENT) {
            return {};
        }
        throw SetupRecordError(
            "The setup records in " + (paths.root() / history).string() + " cannot be read: " +
            (errno == ELOOP ? "a symbolic link is on the way" : std::strerror(errno)) + ".");
    }
    std::vector<fs::path> folders;
    for (unsigned n : historyNumbers(fd.get())) {
        folders.push_back(history / std::to_string(n));
    }
    return folders;
}

// Renames `name` in `parentFd` to kSetupRecordDropped in kvtconfig, then removes it: a record
// is whole until it is gone. 0, or the errno of the rename.
int dropAt(int kvtconfigFd, int parentFd, const std::string& name) {
    // Clears what an interrupted removal may have left, since a folder cannot be renamed onto one
    // that is not empty.
    hostio::removeTreeAt(kvtconfigFd, kSetupRecordDropped);
    if (::renameat(parentFd, name.c_str(), kvtconfigFd, kSetupRecordDropped) != 0) {
        return errno;
    }
    ::fsync(parentFd);
    // The record is already gone under its own name, so leftovers here do not count as a failure;
    // the next call clears them.
    hostio::removeTreeAt(kvtconfigFd, kSetupRecordDropped);
    return 0;
}

} // namespace

// Decides where text is shown beside the raw data. Other types, lists of strings included, are not
// treated as text.
bool IsTextType(uint32_t type) {
    return type == regtext::REG_SZ || type == regtext::REG_EXPAND_SZ;
}

// UTC in a fixed width, so that the times of two records compare correctly as plain text, whatever
// the local time zone.
std::string SetupRecordTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Tells apart just the two roots that rootFrom can return, and expects one of them.
std::string RootName(HKEY root) {
    return root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// Nothing for a value that is absent or not text; an existing empty text gives an empty string, so
// the two cases stay distinct. The result is UTF-8.
std::optional<std::string> ValueText(const RecordedValue& v) {
    if (!v.Exists || !IsTextType(v.Type)) {
        return std::nullopt;
    }
    return cp1252ToUtf8(textOf(v));
}

// For display, not for reading back: REG_SZ is shown in bare quotes, REG_EXPAND_SZ with its type
// in front, and what has no better form as a type number and hexadecimal bytes.
std::string DescribeValue(const RecordedValue& v) {
    if (!v.Exists) {
        return "(none)";
    }
    if (IsTextType(v.Type)) {
        return std::string(v.Type == regtext::REG_SZ ? "" : "REG_EXPAND_SZ ") + "\"" +
               cp1252ToUtf8(textOf(v)) + "\"";
    }
    // A REG_DWORD whose data is not four bytes long falls through to the hexadecimal form.
    if (v.Type == regtext::REG_DWORD && v.Data.size() == 4) {
        // The lowest byte comes first: 10 27 00 00 in hexadecimal gives 0x00002710. The last byte
        // is widened before the shift, because shifting it by 24 as a signed int could reach the
        // sign bit.
        const uint32_t n = v.Data[0] | (v.Data[1] << 8) | (v.Data[2] << 16) |
                           (static_cast<uint32_t>(v.Data[3]) << 24);
        char text[32];
        std::snprintf(text, sizeof text, "REG_DWORD 0x%08x", n);
        return text;
    }
    return "type " + std::to_string(v.Type) + " hex:" + ToHex(v.Data.data(), v.Data.size());
}

// The full path of the folder that kNewest names relative to the prefix; a change to one must be
// made to the other.
fs::path SetupRecordFolder() {
    return currentPrefix().root() / "kvtconfig" / "last-setup";
}

// Opens the prefix once and keeps it. Later lookups start from this descriptor, so they stay in
// the same folder even if its path is renamed meanwhile.
RecordedPaths::RecordedPaths() : FRoot(currentPrefix().root()) {
    FPrefix.reset(::open(FRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!FPrefix) {
        throw SetupRecordError("The prefix " + FRoot.string() +
                               " cannot be opened: " + std::strerror(errno));
    }
}

// Works on the path's text; the given path itself need not exist.
std::optional<fs::path> RecordedPaths::relativeOf(const fs::path& host) const {
    std::error_code ec;
    // Tries the root as configured and then with its links resolved: if /home/u/p is a link to
    // /data/p, the path /data/p/drive_c/x matches on the second try. When canonical fails it
    // returns an empty path, which is skipped.
    for (const fs::path& base : {FRoot, fs::canonical(FRoot, ec)}) {
        if (base.empty()) {
            continue;
        }
        const fs::path relative = host.lexically_relative(base);
        // A path outside begins with "..": /home/u/q seen from /home/u/p is "../q". The prefix
        // itself gives "." and is refused as well.
        if (!relative.empty() && *relative.begin() != ".." && relative != ".") {
            return relative;
        }
    }
    return std::nullopt;
}

namespace {

// Where a record path may point at all, before the disk is asked.
std::optional<std::string> syntaxProblem(const fs::path& relative) {
    if (relative.is_absolute() || relative.has_root_name()) {
        return "is no path relative to the prefix";
    }
    std::vector<std::string> parts;
    for (const auto& part : relative) {
        parts.push_back(part.string());
    }
    for (const std::string& part : parts) {
        // The empty part comes from a trailing slash, as in "drive_c/x/".
        if (part.empty() || part == "." || part == "..") {
            return "may name no \".\" or \"..\": it must lie in the prefix";
        }
    }
    // At least two parts are needed, so "drive_c/a" passes and "drive_c" itself does not.
    if (parts.size() < 2 || parts.front() != "drive_c") {
        return "does not lie in the prefix's drive_c";
    }
    return std::nullopt;
}

} // namespace

// Returns the reason a path is refused, worded to follow the quoted path in a message, or nothing
// when it may be used. A path that does not exist yet is acceptable.
std::optional<std::string> RecordedPaths::problem(const fs::path& relative, bool folder) const {
    if (auto problem = syntaxProblem(relative)) {
        return problem;
    }
    // Receives the place where the walk stopped, so that the message can name the link or file in
    // the way and not just the whole path.
    fs::path failedAt;
    hostio::Fd parent(
        hostio::openFolderBeneath(FPrefix.get(), relative.parent_path(), false, &failedAt));
    if (!parent) {
        switch (errno) {
        case ENOENT:
            return std::nullopt; // made again by the undo where it is needed
        case ELOOP:
            return "is reached through the symbolic link " + (FRoot / failedAt).string() +
                   ", which the setup record does not follow";
        case ENOTDIR:
            return "is reached through " + (FRoot / failedAt).string() + ", which is no folder";
        default:
            return "cannot be reached: " + std::string(std::strerror(errno));
        }
    }
    struct stat st {};
    // The last part is examined without following it, relative to the parent just opened, so the
    // walk is not repeated by name.
    if (::fstatat(parent.get(), relative.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? std::nullopt
                               : std::optional<std::string>("cannot be reached: " +
                                                            std::string(std::strerror(errno)));
    }
    // Asked before the type test, so that a link gets its own explanation and not "is no plain
    // file".
    if (S_ISLNK(st.st_mode)) {
        return "is a symbolic link, which the setup record does not follow";
    }
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
        return folder ? "is no folder" : "is no plain file";
    }
    return std::nullopt;
}

// Returns a raw descriptor, or -1 with errno set. The spelling is checked again here, so a path
// that never went through problem() still cannot leave drive_c; EINVAL reports that case like any
// other failure to open.
int RecordedPaths::openParent(const fs::path& relative, bool create) const {
    if (syntaxProblem(relative)) {
        errno = EINVAL;
        return -1;
    }
    return hostio::openFolderBeneath(FPrefix.get(), relative.parent_path(), create);
}

// Not limited to drive_c as openParent is, because the records lie in kvtconfig beside it.
int RecordedPaths::openRecordFolder(const fs::path& folder) const {
    return hostio::openFolderBeneath(FPrefix.get(), folder);
}

// Applies the checks of loading to a record already in memory. They ask the disk as it is now, so
// a record that passed earlier may fail later.
void CheckSetupRecord(const SetupRecord& record, const RecordedPaths& paths) {
    try {
        check(record, paths);
    } catch (const RecordFault& fault) {
        throw SetupRecordError(faultText(paths.root() / record.Folder / kManifest, fault));
    }
}

// The newest record that exists. Older ones are tried only when the newest is missing: a damaged
// one raises SetupRecordError and is not passed over, so an older run is never mistaken for the
// latest.
std::optional<SetupRecord> LoadSetupRecord() {
    const RecordedPaths paths;
    if (auto record = loadRecordAt(paths, kNewest)) {
        return record;
    }
    for (const fs::path& folder : olderRecordFolders(paths)) {
        if (auto record = loadRecordAt(paths, folder)) {
            return record;
        }
    }
    return std::nullopt;
}

// Unlike LoadSetupRecord, it goes on past a damaged record and lists it with its error text and no
// record, so that one bad entry does not hide the others.
std::vector<KeptSetupRecord> ReadSetupHistory() {
    const RecordedPaths paths;
    std::vector<fs::path> folders{kNewest};
    std::optional<std::string> historyProblem;
    try {
        const auto older = olderRecordFolders(paths);
        folders.insert(folders.end(), older.begin(), older.end());
    } catch (const SetupRecordError& error) {
        historyProblem = error.what();
    }
    std::vector<KeptSetupRecord> kept;
    for (const fs::path& folder : folders) {
        // Counts entries found, damaged ones included; a folder without a manifest takes no place.
        if (kept.size() == kSetupRecordsKept) {
            break;
        }
        try {
            if (auto record = loadRecordAt(paths, folder)) {
                kept.push_back({folder, std::move(record), ""});
            }
        } catch (const SetupRecordError& error) {
            kept.push_back({folder, std::nullopt, error.what()});
        }
    }
    // An unreadable history is reported as a last entry of its own, after the newest record has
    // had its place.
    if (historyProblem && kept.size() < kSetupRecordsKept) {
        kept.push_back({fs::path("kvtconfig") / kSetupHistory, std::nullopt, *historyProblem});
    }
    return kept;
}

// Puts the staged record in place: the present newest moves to the history, the staging folder
// takes its name, and only then are surplus records removed. Renames within the prefix move whole
// folders, so no record is copied. Raises std::runtime_error when one of the two moves fails.
void PlaceNewSetupRecord(const RecordedPaths& paths, int kvtconfigFd, int historyFd) {
    const auto fail = [&](const fs::path& relative, int err) {
        return std::runtime_error("Cannot put the setup record in place at " +
                                  (paths.root() / "kvtconfig" / relative).string() + ": " +
                                  std::strerror(err));
    };
    hostio::removeTreeAt(kvtconfigFd, kSetupRecordDropped);
    std::vector<unsigned> numbers = historyNumbers(historyFd);
    // The newest so far becomes the newest of the history, under the next number.
    struct stat st {};
    if (::fstatat(kvtconfigFd, kNewest.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // One above the highest number in use: with 7 and 5 in the history the record becomes 8;
        // an empty history starts at 1.
        const unsigned next = numbers.empty() ? 1 : numbers.front() + 1;
        if (::renameat(kvtconfigFd, kNewest.filename().c_str(), historyFd,
                       std::to_string(next).c_str()) != 0) {
            throw fail(fs::path(kSetupHistory) / std::to_string(next), errno);
        }
        ::fsync(historyFd);
        // Put in front to keep the list descending, since the removal below goes by position.
        numbers.insert(numbers.begin(), next);
    }
    // If this fails after the move above, the previous record is in the history, where
    // LoadSetupRecord still finds it.
    if (::renameat(kvtconfigFd, kSetupRecordStaging, kvtconfigFd, kNewest.filename().c_str()) !=
        0) {
        throw fail(kNewest.filename(), errno);
    }
    ::fsync(kvtconfigFd);
    // Readers see only the newest kept ones, so what is beyond them is no record any more:
    // one left by a failed removal goes with the next run.
    for (size_t i = kSetupRecordsKept - 1; i < numbers.size(); ++i) {
        // The newest record takes one of the kept places, hence the start at one less. If three
        // were kept, a history of 8, 7, 5, 4 would lose 5 and 4.
        dropAt(kvtconfigFd, historyFd, std::to_string(numbers[i]));
    }
}

// Works for the newest record and for an older one: for the newest, the parent is kvtconfig
// itself; for an older one, it is the history folder.
void DropSetupRecord(const RecordedPaths& paths, const fs::path& folder) {
    hostio::Fd kvtconfig(hostio::openFolderBeneath(paths.fd(), "kvtconfig"));
    hostio::Fd parent(hostio::openFolderBeneath(paths.fd(), folder.parent_path()));
    const int err = !kvtconfig || !parent
                        ? errno
                        : dropAt(kvtconfig.get(), parent.get(), folder.filename().string());
    if (err) {
        throw std::runtime_error("Cannot remove the setup record " +
                                 (paths.root() / folder).string() + ": " + std::strerror(err));
    }
}

// The caller supplies the open folder, which may be the staging one; the path in the error message
// is that of the final place.
void WriteSetupRecord(int folderFd, const SetupRecord& record) {
    const std::string text = recordJson(record).dump(2) + "\n";
    hostio::FileReplacement out;
    int err = out.beginAt(folderFd, kManifest, {0644});
    // writeAll reports failure through errno, while beginAt and commit return the error number.
    // Each step runs only if the one before succeeded, so a partly written file is not committed.
    if (!err && !hostio::writeAll(out.fd(), text.data(), text.size())) {
        err = errno;
    }
    if (!err) {
        err = out.commit();
    }
    if (err) {
        throw std::runtime_error("Cannot write the setup record " +
                                 (SetupRecordFolder() / kManifest).string() + ": " +
                                 std::strerror(err));
    }
}

} // namespace kvt
