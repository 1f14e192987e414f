// The file functions against the results recorded from real Win32 calls under Wine. Each
// row runs on a fresh copy of the probe's folders; rows where Wine is known to differ from
// Windows in a way that matters for the user's files expect what Windows does.
#include "platform/file_api.h"

#include "platform/file_stream.h"
#include "platform/host_io.h"
#include "platform/win_path.h"
#include "tests/support/test_env.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace kvt {
namespace {

namespace fs = std::filesystem;
using test::TempPrefix;

// Clears the three write bits and keeps the others, so a file of mode 0644 becomes 0444. The file
// must exist already, since fs::permissions throws when it fails.
void makeReadOnly(const TempPrefix& p, const std::string& rel) {
    fs::permissions(p.hostC(rel),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

// The folders the probe worked in.
void buildProbeFolders(const TempPrefix& p) {
    for (const char* f : {"rw.txt", "ro.txt", "ro2.txt", "mv_src.txt", "mv_existing.txt",
                          "mv_ro.txt", "mv_src2.txt", "mv_ro_target.txt", "case.txt", "cp_src.txt",
                          "cp_ro_target.txt", "cp_rw_target.txt", "cp_ro_src.txt", "attr_setro.txt",
                          "attr_cleared.txt", "attr_hidden.txt", "plainfile", "open.txt"}) {
        const std::string name(f);
        // The content is the name up to its first dot, so a test can tell which file ended up at a
        // path: mv_src.txt holds "mv_src". For "plainfile" find gives npos and the whole name is
        // used.
        p.writeFile("probe_fs/" + name, name.substr(0, name.find('.')));
    }
    for (const char* ro : {"ro.txt", "ro2.txt", "mv_ro.txt", "mv_ro_target.txt", "cp_ro_target.txt",
                           "cp_ro_src.txt", "attr_cleared.txt"}) {
        // Done after the writing above, because an ordinary user could no longer write these
        // files.
        makeReadOnly(p, std::string("probe_fs/") + ro);
    }
    p.makeDir("probe_fs/sub");
    p.makeDir("probe_fs/rodir");
    p.writeFile("probe_fs/mvdir/inner.txt", "inner");
    for (const char* f : {"a.txt", "B.TXT", "c.txtx", "d.tx", "e.txt.bak", "Long File Name.text",
                          "noext", "z.txt", "_u.txt"}) {
        p.writeFile(std::string("probe_fs/find/") + f, f);
    }
    p.makeDir("probe_fs/find/subdir");
    // Stored in lower case so that opening C:\test\Abc.Txt has to find it by ignoring case.
    p.writeFile("test/abc.txt", "lower-case on disk");
    for (const char* d : {"Program Files", "Program Files (x86)", "ProgramData", "users"}) {
        p.makeDir(d);
    }
}

std::string boolText(bool b) {
    return b ? "TRUE" : "FALSE";
}

// Gives at least two digits, as in the recorded listings: 32 becomes 0x20.
std::string hex(DWORD v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02X", v);
    return buf;
}

std::string attrsText(DWORD v) {
    return v == INVALID_FILE_ATTRIBUTES ? "INVALID_FILE_ATTRIBUTES" : hex(v);
}

// The text must contain the arrow. It is cut before the escapes are undone, so an escaped
// character can't be taken for part of the separator: "a -> b" has its arrow at 1, and the second
// path starts at 5.
std::pair<std::string, std::string> splitArrow(const std::string& args) {
    const size_t arrow = args.find(" -> ");
    return {test::unescapeVector(args.substr(0, arrow)),
            test::unescapeVector(args.substr(arrow + 4))};
}

// "name|short|attr; ..." of a search, ignoring short names (no 8.3 names here).
std::string listing(const std::string& pattern) {
    WIN32_FIND_DATAA d;
    FindHandle h = FindFirstFileA(pattern, d);
    if (h == INVALID_HANDLE_VALUE) {
        return "";
    }
    std::string out;
    // FindFirstFileA has already filled d with the first match, so the loop appends before it asks
    // for the next one. Two files give "a.txt|0x20; B.TXT|0x20".
    do {
        out += (out.empty() ? "" : "; ") + d.cFileName + "|" + hex(d.dwFileAttributes);
    } while (FindNextFileA(h, d));
    // A search has to end by running out of entries, not by another error. The code is read before
    // FindClose so that no other call comes in between.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    FindClose(h);
    return out;
}

std::string recordedListing(const std::string& detail) {
    // "N entries (name|short|attr): a||0x20; b|B~1|0x10 / FindNextFileA ended with 18"
    const size_t colon = detail.find("): ");
    const size_t end = detail.find(" / FindNextFileA");
    // Skips the three characters "): " and stops before the closing remark, which leaves only the
    // entries.
    std::string entries = detail.substr(colon + 3, end - colon - 3);
    std::string out;
    size_t pos = 0;
    while (pos < entries.size()) {
        size_t next = entries.find("; ", pos);
        if (next == std::string::npos) {
            // The last entry has no separator after it; next + 2 then lies past the end and stops
            // the loop.
            next = entries.size();
        }
        const std::string entry = entries.substr(pos, next - pos);
        const size_t bar1 = entry.find('|');
        const size_t bar2 = entry.find('|', bar1 + 1);
        // Keeps what stands before the first bar and after the second: b|B~1|0x10 becomes b|0x10,
        // the form that listing() builds.
        out += (out.empty() ? "" : "; ") + entry.substr(0, bar1) + "|" + entry.substr(bar2 + 1);
        pos = next + 2;
    }
    return out;
}

// What a replayed call gave, in the words of the vectors file: ret is compared with column 3, and
// error, for failures only, with the number at the start of column 4.
struct Outcome {
    std::string ret;
    DWORD error = 0;
};

using Call = std::function<Outcome(const TempPrefix&, const std::vector<std::string>& row)>;

// Like the other replay functions, it reads the row by position: 0 is the id, 1 the recorded call,
// 2 its argument, 3 the returned value, 4 the error and 5 further detail.
Outcome attrsCall(const TempPrefix&, const std::vector<std::string>& row) {
    // The result is stored first so that GetLastError is read after the call and before anything
    // else can change the code.
    const DWORD a = GetFileAttributesA(test::unescapeVector(row[2]));
    return {attrsText(a), GetLastError()};
}

Outcome findCall(const TempPrefix&, const std::vector<std::string>& row) {
    WIN32_FIND_DATAA d;
    SetLastError(0);
    FindHandle h = FindFirstFileA(test::unescapeVector(row[2]), d);
    // Saved here because FindClose runs before the outcome is built on the success path.
    const DWORD err = GetLastError();
    if (h == INVALID_HANDLE_VALUE) {
        return {"INVALID_HANDLE_VALUE", err};
    }
    FindClose(h);
    return {"handle", err};
}

Outcome driveCall(const TempPrefix&, const std::vector<std::string>& row) {
    const unsigned t =
        row[2] == "(NULL)" ? GetDriveTypeA(nullptr) : GetDriveTypeA(test::unescapeVector(row[2]));
    // The position in the list is the drive type itself, so the order must stay: 3 gives "3
    // DRIVE_FIXED".
    static const char* names[] = {"DRIVE_UNKNOWN", "DRIVE_NO_ROOT_DIR", "DRIVE_REMOVABLE",
                                  "DRIVE_FIXED", "DRIVE_REMOTE"};
    return {std::to_string(t) + " " + names[t], 0};
}

Outcome mkdirCall(const TempPrefix&, const std::vector<std::string>& row) {
    const bool ok = CreateDirectoryA(test::unescapeVector(row[2]));
    return {boolText(ok), GetLastError()};
}

Outcome deleteCall(const TempPrefix&, const std::vector<std::string>& row) {
    const bool ok = DeleteFileA(test::unescapeVector(row[2]));
    return {boolText(ok), GetLastError()};
}

Outcome moveCall(const TempPrefix&, const std::vector<std::string>& row) {
    const auto [from, to] = splitArrow(row[2]);
    // Rows of both "move." and "moveex." come here, and the recorded call decides which function
    // runs. MoveFileExA is asked to replace an existing target, MoveFileA refuses one.
    const bool ok = row[1].rfind("MoveFileExA", 0) == 0
                        ? MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)
                        : MoveFileA(from, to);
    return {boolText(ok), GetLastError()};
}

Outcome copyCall(const TempPrefix&, const std::vector<std::string>& row) {
    const auto [from, to] = splitArrow(row[2]);
    // TRUE in the recorded call is the last argument of CopyFileA, which makes the copy fail when
    // the target exists.
    const bool ok = CopyFileA(from, to, row[1].find("TRUE") != std::string::npos);
    return {boolText(ok), GetLastError()};
}

Outcome setattrCall(const TempPrefix&, const std::vector<std::string>& row) {
    // Stays in force when the recorded call names neither flag, and so clears the flags that a
    // file had.
    DWORD attrs = FILE_ATTRIBUTE_NORMAL;
    if (row[1].find("READONLY") != std::string::npos) {
        attrs = FILE_ATTRIBUTE_READONLY;
    } else if (row[1].find("HIDDEN") != std::string::npos) {
        attrs = FILE_ATTRIBUTE_HIDDEN;
    }
    const bool ok = SetFileAttributesA(test::unescapeVector(row[2]), attrs);
    return {boolText(ok), GetLastError()};
}

// Replays opening and creating through TFileStream, which reports a failure by throwing instead of
// returning a handle. The stream is closed again at the end of its block.
Outcome openCall(const TempPrefix&, const std::vector<std::string>& row) {
    const std::string path = test::unescapeVector(row[2]);
    try {
        if (row[1].find("GENERIC_READ") != std::string::npos) {
            TFileStream s(path, TFileStream::fmOpenRead);
        } else {
            TFileStream s(path, TFileStream::fmCreate);
        }
        return {"handle", 0};
    } catch (const std::exception&) {
        // The error is worked out from the path, not read from GetLastError: a missing file in an
        // existing folder gives ERROR_FILE_NOT_FOUND, a missing folder ERROR_PATH_NOT_FOUND.
        return {"INVALID_HANDLE_VALUE", resolveWindowsPath(path).parentExists
                                            ? ERROR_FILE_NOT_FOUND
                                            : ERROR_PATH_NOT_FOUND};
    }
}

Outcome sysdirCall(const TempPrefix&, const std::vector<std::string>& row) {
    char buf[260];
    unsigned n = 0;
    // Asking with no buffer and with one of 5 bytes compares the returned length alone. The other
    // rows also compare the text in buf with column 5, which is done here since Outcome has no
    // place for it.
    if (row[1] == "GetSystemDirectoryA(NULL, 0)") {
        n = GetSystemDirectoryA(nullptr, 0);
    } else if (row[1] == "GetSystemDirectoryA(buf, 5)") {
        n = GetSystemDirectoryA(buf, 5);
    } else if (row[0] == "windir.result") {
        n = GetWindowsDirectoryA(buf, sizeof buf);
        EXPECT_EQ(std::string(buf), test::unescapeVector(row[5]));
    } else {
        n = GetSystemDirectoryA(buf, sizeof buf);
        EXPECT_EQ(std::string(buf), test::unescapeVector(row[5]));
    }
    return {std::to_string(n), 0};
}

// Finds the replay function by the start of a row's id. No key may be the start of another, since
// a row takes the last match: the dot in "move." keeps it from matching "moveex." rows.
const std::map<std::string, Call>& callsByPrefix() {
    static const std::map<std::string, Call> calls = {
        {"attrs.", attrsCall},     {"find.", findCall},        {"drivetype.", driveCall},
        {"mkdir.", mkdirCall},     {"delete.", deleteCall},    {"move.", moveCall},
        {"moveex.", moveCall},     {"copy.", copyCall},        {"setattr.", setattrCall},
        {"trail.open", openCall},  {"trail.create", openCall}, {"case.open", openCall},
        {"case.create", openCall}, {"sysdir.", sysdirCall},    {"windir.", sysdirCall},
    };
    return calls;
}

// Rows we answer as Windows does, and why.
struct Override {
    // These two take the place of the row's columns 3 and 4.
    const char* ret;
    DWORD error;
};
const std::map<std::string, Override> kWindowsRows = {
    // Wine running as root overwrites a read-only file; Windows refuses (so does Wine as an
    // ordinary user): a compiler file marked read-only must not be replaced silently.
    {"copy.over_readonly", {"FALSE", ERROR_ACCESS_DENIED}},
    {"moveex.replace_readonly", {"FALSE", ERROR_ACCESS_DENIED}},
};

// Rows that cannot be reproduced on Linux at all.
const std::map<std::string, const char*> kSkipped = {
    {"delete.open_no_share_delete", "Linux has no share modes"},
    {"case.create_new_other_case_of_existing", "the file stream only creates over"},
};

TEST(FileApiVectors, EveryRecordedCallGivesTheRecordedResult) {
    const auto rows = test::readTsv(test::dataFile("vectors/fileapi.tsv"));
    int checked = 0;
    for (const auto& row : rows) {
        const std::string& id = row[0];
        if (kSkipped.count(id)) {
            continue;
        }
        const Call* call = nullptr;
        for (const auto& [prefix, c] : callsByPrefix()) {
            if (id.rfind(prefix, 0) == 0) {
                call = &c;
            }
        }
        if (!call) {
            continue; // GetFullPathName rows: win_path_test; linux.* rows: below
        }
        SCOPED_TRACE(id);
        TempPrefix prefix;
        buildProbeFolders(prefix);
        const Outcome got = (*call)(prefix, row);
        std::string wantRet = row[3];
        std::string wantError = row[4];
        if (auto o = kWindowsRows.find(id); o != kWindowsRows.end()) {
            wantRet = o->second.ret;
            wantError = std::to_string(o->second.error);
        }
        EXPECT_EQ(got.ret, wantRet);
        // A successful Win32 call need not set the last error, so the code is compared for
        // failures alone.
        const bool failed = wantRet == "FALSE" || wantRet.rfind("INVALID", 0) == 0;
        if (failed) {
            // Column 4 may carry text after the number, so it is cut at the first space. An
            // override has no space and is used whole.
            EXPECT_EQ(std::to_string(got.error), wantError.substr(0, wantError.find(' ')));
        }
        ++checked;
    }
    // A lower limit, so that an empty data file or ids that match no key can't let the test pass
    // with nothing checked.
    EXPECT_GT(checked, 80);
}

// What the calls leave behind: contents, attributes and names on disk.
TEST(FileApiVectors, EffectsOnTheFilesMatch) {
    // All steps work on this one set of folders, so their order counts: the refused move must
    // leave mv_src.txt in place for the replacing move further down.
    TempPrefix p;
    buildProbeFolders(p);
    const std::string fs_ = "C:\\probe_fs\\";

    EXPECT_FALSE(MoveFileA(fs_ + "mv_src.txt", fs_ + "mv_existing.txt"));
    EXPECT_EQ(p.readFile("probe_fs/mv_existing.txt"), "mv_existing");
    EXPECT_TRUE(MoveFileA(fs_ + "mv_ro.txt", fs_ + "mv_ro_moved.txt"));
    EXPECT_EQ(GetFileAttributesA(fs_ + "mv_ro.txt"), INVALID_FILE_ATTRIBUTES);
    // 0x21 is the archive flag 0x20 plus the read-only flag 0x01, so the flag travels with the
    // moved file.
    EXPECT_EQ(GetFileAttributesA(fs_ + "mv_ro_moved.txt"), 0x21u);
    EXPECT_TRUE(
        MoveFileExA(fs_ + "mv_src.txt", fs_ + "mv_existing.txt", MOVEFILE_REPLACE_EXISTING));
    // The content is the source's name, which shows that the target was replaced and not merely
    // left alone.
    EXPECT_EQ(p.readFile("probe_fs/mv_existing.txt"), "mv_src");
    EXPECT_FALSE(
        MoveFileExA(fs_ + "mv_src2.txt", fs_ + "mv_ro_target.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(p.readFile("probe_fs/mv_ro_target.txt"), "mv_ro_target");
    // Windows gives the file the new spelling (Wine keeps the old one).
    EXPECT_TRUE(MoveFileA(fs_ + "case.txt", fs_ + "CASE.TXT"));
    // The host tells the two spellings apart, so the new one must exist and the old one must be
    // gone.
    EXPECT_TRUE(fs::exists(p.hostC("probe_fs/CASE.TXT")));
    EXPECT_FALSE(fs::exists(p.hostC("probe_fs/case.txt")));
    EXPECT_TRUE(MoveFileA(fs_ + "mvdir", fs_ + "mvdir2"));
    EXPECT_EQ(GetFileAttributesA(fs_ + "mvdir2\\inner.txt"), 0x20u);

    EXPECT_FALSE(CopyFileA(fs_ + "cp_src.txt", fs_ + "cp_ro_target.txt", false));
    EXPECT_EQ(p.readFile("probe_fs/cp_ro_target.txt"), "cp_ro_target");
    EXPECT_TRUE(CopyFileA(fs_ + "cp_src.txt", fs_ + "cp_rw_target.txt", false));
    EXPECT_EQ(p.readFile("probe_fs/cp_rw_target.txt"), "cp_src");
    EXPECT_EQ(GetFileAttributesA(fs_ + "cp_rw_target.txt"), 0x20u);
    // Copying a file onto itself must be refused before the target is opened for writing, or the
    // content would be lost; the next line checks that it is still there.
    EXPECT_FALSE(CopyFileA(fs_ + "cp_src.txt", fs_ + "cp_src.txt", false));
    EXPECT_EQ(p.readFile("probe_fs/cp_src.txt"), "cp_src");
    EXPECT_TRUE(CopyFileA(fs_ + "cp_ro_src.txt", fs_ + "cp_ro_copy.txt", false));
    EXPECT_EQ(GetFileAttributesA(fs_ + "cp_ro_copy.txt"), 0x21u);
    // The flag has to reach the host's mode bits as well, with no write bit left for anyone.
    EXPECT_EQ(fs::status(p.hostC("probe_fs/cp_ro_copy.txt")).permissions() & fs::perms::all,
              fs::perms(0444));

    EXPECT_TRUE(SetFileAttributesA(fs_ + "attr_setro.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(fs::status(p.hostC("probe_fs/attr_setro.txt")).permissions() & fs::perms::all,
              fs::perms(0444));
    EXPECT_TRUE(SetFileAttributesA(fs_ + "attr_cleared.txt", FILE_ATTRIBUTE_NORMAL));
    // The file was 0444. Clearing the flag gives the write bit back to the owner alone, not to
    // group and others.
    EXPECT_EQ(fs::status(p.hostC("probe_fs/attr_cleared.txt")).permissions() & fs::perms::all,
              fs::perms(0644));
    EXPECT_EQ(GetFileAttributesA(fs_ + "attr_cleared.txt"), 0x20u);
    // Windows refuses to delete a read-only file, while Linux looks at the folder's permissions,
    // so the check has to come from DeleteFileA itself.
    EXPECT_FALSE(DeleteFileA(fs_ + "ro.txt"));
    EXPECT_EQ(GetFileAttributesA(fs_ + "ro.txt"), 0x21u);

    EXPECT_TRUE(CreateDirectoryA(fs_ + "dirdot."));
    // Windows drops dots and spaces at the end of a name, so "dirdot." is made as "dirdot", and
    // "trail. . " below as "trail".
    EXPECT_TRUE(fs::is_directory(p.hostC("probe_fs/dirdot")));
    { TFileStream created(fs_ + "trail. . ", TFileStream::fmCreate); }
    EXPECT_TRUE(fs::exists(p.hostC("probe_fs/trail")));
    {
        TFileStream created("C:\\Test\\NewFile.TXT", TFileStream::fmCreate);
        TFileStream again("C:\\test\\Abc.Txt", TFileStream::fmCreate);
    }
    // The new file keeps the spelling it was created with, but lands in the existing folder "test"
    // although the path says "Test".
    EXPECT_TRUE(fs::exists(p.hostC("test/NewFile.TXT")));
    EXPECT_TRUE(fs::exists(p.hostC("test/abc.txt")));
    // A second file beside abc.txt would mean that the existing one was not found by ignoring
    // case.
    EXPECT_FALSE(fs::exists(p.hostC("test/Abc.Txt")));
}

TEST(FileApiVectors, HiddenAndFolderReadOnlyFlagsAreKeptAsWineKeepsThem) {
    TempPrefix p;
    buildProbeFolders(p);
    // Tries an attribute on a file that the test doesn't otherwise use. The hidden flag is kept in
    // an extended attribute, so without them there is nothing to check.
    if (::setxattr(p.hostC("probe_fs/rw.txt").c_str(), "user.probe", "1", 1, 0) != 0) {
        GTEST_SKIP() << "this file system keeps no extended attributes";
    }
    EXPECT_TRUE(SetFileAttributesA("C:\\probe_fs\\attr_hidden.txt", FILE_ATTRIBUTE_HIDDEN));
    // Archive 0x20 plus hidden 0x02.
    EXPECT_EQ(GetFileAttributesA("C:\\probe_fs\\attr_hidden.txt"), 0x22u);
    // getxattr adds no terminating null, so the buffer starts zeroed and its last byte is held
    // back.
    char buf[16] = {};
    ASSERT_GT(::getxattr(p.hostC("probe_fs/attr_hidden.txt").c_str(), "user.DOSATTRIB", buf,
                         sizeof buf - 1),
              0);
    // Only the hidden flag is stored; the archive flag seen above is not part of the text.
    EXPECT_STREQ(buf, "0x2");
    EXPECT_EQ(fs::status(p.hostC("probe_fs/attr_hidden.txt")).permissions() & fs::perms::all,
              fs::perms(0644));
    // Windows keeps a folder's read-only flag without stopping files inside (Wine drops it).
    EXPECT_TRUE(SetFileAttributesA("C:\\probe_fs\\rodir", FILE_ATTRIBUTE_READONLY));
    // Directory 0x10 plus read-only 0x01.
    EXPECT_EQ(GetFileAttributesA("C:\\probe_fs\\rodir"), 0x11u);
    EXPECT_NO_THROW(TFileStream("C:\\probe_fs\\rodir\\inside.txt", TFileStream::fmCreate));
}

TEST(FileApiVectors, SearchesListWhatWindowsLists) {
    TempPrefix p;
    buildProbeFolders(p);
    p.writeFile("test/NewFile.TXT", ""); // made by the probe's earlier rows
    p.writeFile("probe_fs/trail", "");
    const auto rows = test::readTsv(test::dataFile("vectors/fileapi.tsv"));
    // Without 8.3 names "*.txt" cannot match c.txtx; "*." matches names without an
    // extension and a trailing '?' may match nothing, as on Windows.
    const std::map<std::string, std::string> windows = {
        {"find.wild_star_txt", "a.txt|0x20; B.TXT|0x20; z.txt|0x20; _u.txt|0x20"},
        {"find.wild_star_TXT", "a.txt|0x20; B.TXT|0x20; z.txt|0x20; _u.txt|0x20"},
        {"find.wild_star_dot", ".|0x10; ..|0x10; noext|0x20; subdir|0x10"},
        {"find.wild_tx_question", "a.txt|0x20; B.TXT|0x20; d.tx|0x20; z.txt|0x20; _u.txt|0x20"},
    };
    int checked = 0;
    for (const auto& row : rows) {
        // Takes only searches that found something, since a failed one has no listing; the test of
        // every recorded call covers those.
        if ((row[1] != "FindFirstFileA") || row[3] != "handle") {
            continue;
        }
        const auto w = windows.find(row[0]);
        // A row named in the table above expects that listing, and the others the recorded one
        // without its short names.
        const std::string want = w != windows.end() ? w->second : recordedListing(row[5]);
        EXPECT_EQ(listing(test::unescapeVector(row[2])), want) << row[0];
        ++checked;
    }
    EXPECT_GT(checked, 12);
}

TEST(FileApi, CopyFailureLeavesTheTargetWhole) {
    TempPrefix p;
    p.writeFile("src.bin", std::string(1 << 16, 'n'));
    p.writeFile("dst.bin", "old content");
    // Makes writing fail long before the 65536 bytes of src.bin are copied, so the copy breaks off
    // partway.
    hostio::setWriteBudgetForTests(100);
    EXPECT_FALSE(CopyFileA("C:\\src.bin", "C:\\dst.bin", false));
    // Lifted right after the call, because the budget would otherwise stay in force for later
    // writes and tests.
    hostio::setWriteBudgetForTests(std::nullopt);
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    // The old content can survive only if the copy goes to another file first and replaces the
    // target once it is complete.
    EXPECT_EQ(p.readFile("dst.bin"), "old content");
    size_t leftovers = 0;
    for (const auto& e : fs::directory_iterator(p.driveC())) {
        // The comparison counts as 1 or 0, so this adds up the names that start with ".kvt-" in
        // the target's folder.
        leftovers += e.path().filename().string().rfind(".kvt-", 0) == 0;
    }
    EXPECT_EQ(leftovers, 0u) << "the temporary file is removed";
}

} // namespace
} // namespace kvt

namespace kvt {
namespace {

// Messages name the reason of a failure: the host's own where the host refused, the rule's
// where a Windows rule did, else the system's text of the error code.
TEST(FileApi, LastErrorTextGivesTheReason) {
    TempPrefix p;
    // Serves twice: as a source too large for the write budget, and as the existing target that a
    // move must not replace.
    p.writeFile("src.bin", std::string(1 << 16, 'n'));
    p.writeFile("ro.txt", "ro");
    makeReadOnly(p, "ro.txt");
    p.writeFile("other.txt", "other");
    struct Case {
        const char* name;
        std::function<bool()> call;
        DWORD error;
        const char* reason;
    } cases[] = {
        {"copy on a full disk",
         [] {
             hostio::setWriteBudgetForTests(100);
             return CopyFileA("C:\\src.bin", "C:\\copy.bin", false);
         },
         ERROR_DISK_FULL, "No space left on device"},
        {"delete a read-only file", [] { return DeleteFileA("C:\\ro.txt"); }, ERROR_ACCESS_DENIED,
         "The file is read-only"},
        {"copy over a read-only file",
         [] { return CopyFileA("C:\\other.txt", "C:\\ro.txt", false); }, ERROR_ACCESS_DENIED,
         "The file is read-only"},
        {"delete a missing file", [] { return DeleteFileA("C:\\missing.txt"); },
         ERROR_FILE_NOT_FOUND, "The system cannot find the file specified"},
        {"move onto a file", [] { return MoveFileA("C:\\other.txt", "C:\\src.bin"); },
         ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists"},
    };
    // The cases run in order on the same files. Each call is expected to fail and change nothing,
    // so other.txt is still there for the last one.
    for (const auto& c : cases) {
        EXPECT_FALSE(c.call()) << c.name;
        // Done after each case, so that the budget set by the first can't make a later one fail
        // for the wrong reason.
        hostio::setWriteBudgetForTests(std::nullopt);
        EXPECT_EQ(GetLastError(), c.error) << c.name;
        EXPECT_EQ(LastErrorText(), c.reason) << c.name;
    }
    // SetLastError forgets the host's reason.
    SetLastError(ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(LastErrorText(), "The system cannot find the path specified");
}

} // namespace
} // namespace kvt
