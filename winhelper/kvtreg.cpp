// kvtconfig's registry helper: Wine runs it while a Wine server owns the registry. It reads
// batches of requests on standard input, applies each with the registry API and answers it on
// standard output (kvtreg_protocol.h), until its input ends.
// Win32 only, no C++ library, so that it links statically and Wine needs no other file.
#include "kvtreg_protocol.h"

#include <windows.h>

namespace {

using namespace kvtreg;

// A growing byte buffer on the process heap.
struct Buffer {
    // data stays null until the first reserve, and size never exceeds capacity. The block can move
    // whenever the buffer grows, so code that must come back to a place in it keeps an offset, not
    // a pointer.
    unsigned char* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;

    // Makes room for more bytes after size without changing size, so a caller may fill the space
    // itself and then advance size. On failure the old block and its contents stay valid.
    bool reserve(size_t more) {
        if (size + more <= capacity) {
            return true;
        }
        size_t want = capacity ? capacity * 2 : 65536;
        // With 65000 bytes held in a capacity of 65536 and 70000 more wanted, 135000 are needed:
        // want goes from 131072 to 262144.
        while (want < size + more) {
            want *= 2;
        }
        void* grown = data ? HeapReAlloc(GetProcessHeap(), 0, data, want)
                           : HeapAlloc(GetProcessHeap(), 0, want);
        if (!grown) {
            return false;
        }
        data = static_cast<unsigned char*>(grown);
        capacity = want;
        return true;
    }
    // Running out of memory ends the process with exit code 3, so the writers built on this return
    // nothing to check.
    void append(const void* bytes, size_t n) {
        if (!reserve(n)) {
            ExitProcess(3);
        }
        CopyMemory(data + size, bytes, n);
        size += n;
    }
    void u8(uint8_t v) { append(&v, 1); }
    // Shifts fix the byte order whatever the host's: 300 (0x12C) goes out as 2C 01 00 00.
    void u32(uint32_t v) {
        const unsigned char b[4] = {
            static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        append(b, 4);
    }
    // The count is in UTF-16 units, not bytes, and no terminator is sent.
    void text(const WCHAR* s, uint32_t units) {
        u32(units);
        for (uint32_t i = 0; i < units; ++i) {
            const unsigned char b[2] = {static_cast<unsigned char>(s[i]),
                                        static_cast<unsigned char>(s[i] >> 8)};
            append(b, 2);
        }
    }
    void bytes(const void* p, uint32_t n) {
        u32(n);
        append(p, n);
    }
};

// A text of the request, NUL-terminated for the API.
struct Text {
    WCHAR* s = nullptr;
    uint32_t units = 0;
};

// A cursor over bytes it doesn't own. ok is sticky: after one read past the end, every later read
// fails too, so a caller may read several fields and test ok once before using them.
struct Reader {
    const unsigned char* p;
    size_t left;
    bool ok = true;

    // A failed take leaves out untouched, which is why u8 and u32 then return 0.
    bool take(void* out, size_t n) {
        if (!ok || n > left) {
            ok = false;
            return false;
        }
        CopyMemory(out, p, n);
        p += n;
        left -= n;
        return true;
    }
    uint8_t u8() {
        uint8_t v = 0;
        take(&v, 1);
        return v;
    }
    uint32_t u32() {
        unsigned char b[4] = {0, 0, 0, 0};
        take(b, 4);
        return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    }
    Text text() {
        Text t;
        t.units = u32();
        // Dividing left instead of doubling units keeps a huge count from overflowing, and the
        // test comes before the allocation. With 7 bytes left, 4 units fail because 7 / 2 is 3.
        if (!ok || t.units > left / 2) {
            ok = false;
            return t;
        }
        t.s = static_cast<WCHAR*>(HeapAlloc(GetProcessHeap(), 0, (t.units + 1) * sizeof(WCHAR)));
        if (!t.s) {
            ExitProcess(3);
        }
        for (uint32_t i = 0; i < t.units; ++i) {
            t.s[i] = static_cast<WCHAR>(p[2 * i] | (p[2 * i + 1] << 8));
        }
        t.s[t.units] = 0;
        p += 2 * static_cast<size_t>(t.units);
        left -= 2 * static_cast<size_t>(t.units);
        return t;
    }
    // Returns a pointer into the batch itself, not a copy, so it holds only as long as the input
    // buffer is neither refilled nor grown. On failure n may still carry the count that was read;
    // only ok tells.
    const unsigned char* bytes(uint32_t& n) {
        n = u32();
        if (!ok || n > left) {
            ok = false;
            return nullptr;
        }
        const unsigned char* at = p;
        p += n;
        left -= n;
        return at;
    }
};

// Accepts a text that was never read, and clears the pointer so that a second release does
// nothing.
void release(Text& t) {
    if (t.s) {
        HeapFree(GetProcessHeap(), 0, t.s);
    }
    t.s = nullptr;
}

HKEY rootKey(uint8_t root) {
    return root == CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// Native adds no flag, so the registry view is then the one that belongs to the helper's own
// bitness.
REGSAM viewFlag(uint8_t view) {
    return view == View64 ? KEY_WOW64_64KEY : view == View32 ? KEY_WOW64_32KEY : 0;
}

LONG openKey(HKEY root, const WCHAR* path, REGSAM access, REGSAM view, HKEY* out) {
    return RegOpenKeyExW(root, path, 0, access | view, out);
}

// Opens the key when it exists and otherwise creates it with any missing keys above it; the caller
// isn't told which happened.
LONG createKey(HKEY root, const WCHAR* path, REGSAM view, HKEY* out) {
    return RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_READ | KEY_WRITE | view, nullptr, out, nullptr);
}

// The scratch space enumeration needs, sized for the largest name and value of a key.
struct KeyInfo {
    DWORD subkeys = 0, maxSubkey = 0, values = 0, maxName = 0, maxData = 0;
};

// The API gives maxName in characters without the terminator and maxData in bytes.
LONG queryInfo(HKEY key, KeyInfo& info) {
    return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &info.subkeys, &info.maxSubkey, nullptr,
                            &info.values, &info.maxName, &info.maxData, nullptr, nullptr);
}

void* allocate(size_t n) {
    // Asking for at least one byte gives a key whose values hold no data a real block too.
    void* p = HeapAlloc(GetProcessHeap(), 0, n ? n : 1);
    if (!p) {
        ExitProcess(3);
    }
    return p;
}

void freeBlock(void* p) {
    if (p) {
        HeapFree(GetProcessHeap(), 0, p);
    }
}

// Calls f(name, nameUnits, type, data, size) for each value of the key.
template <typename F> LONG forEachValue(HKEY key, F&& f) {
    // The sizes are only a snapshot, since another process may write to the key during the loop.
    // The name and data passed to f are overwritten by the next turn, so f must use or copy them
    // at once.
    KeyInfo info;
    LONG rc = queryInfo(key, info);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    DWORD nameCap = info.maxName + 1;
    DWORD dataCap = info.maxData;
    WCHAR* name = static_cast<WCHAR*>(allocate(nameCap * sizeof(WCHAR)));
    BYTE* data = static_cast<BYTE*>(allocate(dataCap));
    for (DWORD i = 0;; ++i) {
        // The call replaces both sizes with the actual lengths, so they are set back to the full
        // capacities on every turn.
        DWORD nameUnits = nameCap;
        DWORD size = dataCap;
        DWORD type = 0;
        rc = RegEnumValueW(key, i, name, &nameUnits, nullptr, &type, data, &size);
        if (rc == ERROR_MORE_DATA) {
            // Changed meanwhile: grow and ask again for the same index.
            freeBlock(name);
            freeBlock(data);
            nameCap = nameCap * 2 + 256;
            // The size reported by the failed call counts when it is the larger: with a capacity
            // of 100 and a value of 300 bytes, the next try has 300 * 2 + 256 = 856.
            dataCap = (size > dataCap ? size : dataCap) * 2 + 256;
            name = static_cast<WCHAR*>(allocate(nameCap * sizeof(WCHAR)));
            data = static_cast<BYTE*>(allocate(dataCap));
            // Cancels the loop's increment. At index 0 the unsigned counter wraps round and the
            // increment brings it back to 0.
            --i;
            continue;
        }
        if (rc == ERROR_NO_MORE_ITEMS) {
            rc = ERROR_SUCCESS;
            break;
        }
        if (rc != ERROR_SUCCESS) {
            break;
        }
        f(name, nameUnits, type, data, size);
    }
    freeBlock(name);
    freeBlock(data);
    return rc;
}

// Calls f(name) for each subkey's name (NUL-terminated); stops at the first failure f returns.
template <typename F> LONG forEachSubkey(HKEY key, F&& f) {
    KeyInfo info;
    LONG rc = queryInfo(key, info);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // Names are collected first: f may change the key's subkeys.
    Buffer names;
    // Registry key names have at most 255 characters, so this holds any of them with its
    // terminator.
    WCHAR name[256];
    for (DWORD i = 0;; ++i) {
        DWORD units = 256;
        rc = RegEnumKeyExW(key, i, name, &units, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (rc != ERROR_SUCCESS) {
            freeBlock(names.data);
            return rc;
        }
        // units leaves out the terminator; the extra unit copies it, and it is what separates the
        // collected names.
        names.append(name, (units + 1) * sizeof(WCHAR));
    }
    rc = ERROR_SUCCESS;
    for (size_t at = 0; at < names.size && rc == ERROR_SUCCESS;) {
        const WCHAR* n = reinterpret_cast<const WCHAR*>(names.data + at);
        rc = f(n);
        // Steps over the name and its NUL: "ab" takes 3 units, so 6 bytes.
        at += (lstrlenW(n) + 1) * sizeof(WCHAR);
    }
    freeBlock(names.data);
    return rc;
}

// Appends a key and everything below it to the answer, each key with its path below the
// listed one.
LONG listKey(HKEY key, REGSAM view, Buffer& path, Buffer& out, uint32_t& keys) {
    // path is one buffer shared by the whole recursion. It holds raw UTF-16 units without a
    // terminator, hence size / 2, and it is empty for the listed key itself.
    out.text(reinterpret_cast<const WCHAR*>(path.data), static_cast<uint32_t>(path.size / 2));
    ++keys;
    // The number of values is known only after enumerating them, so four bytes are kept here and
    // filled in below. An offset is needed because out may move as it grows.
    const size_t countAt = out.size;
    out.u32(0);
    uint32_t values = 0;
    LONG rc = forEachValue(
        key, [&](const WCHAR* name, DWORD units, DWORD type, const BYTE* data, DWORD size) {
            out.text(name, units);
            out.u32(type);
            out.bytes(data, size);
            ++values;
        });
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    for (int i = 0; i < 4; ++i) {
        out.data[countAt + i] = static_cast<unsigned char>(values >> (8 * i));
    }
    return forEachSubkey(key, [&](const WCHAR* name) -> LONG {
        HKEY child;
        LONG r = openKey(key, name, KEY_READ, view, &child);
        if (r == ERROR_FILE_NOT_FOUND) {
            return ERROR_SUCCESS; // deleted meanwhile
        }
        if (r != ERROR_SUCCESS) {
            return r;
        }
        const size_t mark = path.size;
        // The listed key adds no leading separator: its child A is sent as "A", and A's child B as
        // "A\B".
        if (mark) {
            path.append(L"\\", 2);
        }
        path.append(name, lstrlenW(name) * sizeof(WCHAR));
        r = listKey(child, view, path, out, keys);
        // Cuts the path back to this key's own before the next sibling appends its name.
        path.size = mark;
        RegCloseKey(child);
        return r;
    });
}

// Deletes from the bottom up, because RegDeleteKeyExW refuses a key that still has subkeys. A key
// that is already gone counts as success; a failure part way leaves what was deleted before it
// deleted.
LONG deleteTree(HKEY parent, const WCHAR* name, REGSAM view) {
    HKEY key;
    LONG rc = openKey(parent, name, KEY_READ | KEY_WRITE, view, &key);
    if (rc == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // Deleting children inside the callback skips none of them, since forEachSubkey has gathered
    // the names before the first call.
    rc = forEachSubkey(key, [&](const WCHAR* child) { return deleteTree(key, child, view); });
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    rc = RegDeleteKeyExW(parent, name, view, 0);
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

LONG copyTree(HKEY from, HKEY to, REGSAM view) {
    // forEachValue can't be stopped by its callback, so the first failed write is remembered here
    // and the remaining values are passed over.
    LONG failed = ERROR_SUCCESS;
    LONG rc =
        forEachValue(from, [&](const WCHAR* name, DWORD, DWORD type, const BYTE* data, DWORD size) {
            if (failed == ERROR_SUCCESS) {
                failed = RegSetValueExW(to, name, 0, type, data, size);
            }
        });
    if (rc != ERROR_SUCCESS || failed != ERROR_SUCCESS) {
        return rc != ERROR_SUCCESS ? rc : failed;
    }
    return forEachSubkey(from, [&](const WCHAR* name) -> LONG {
        HKEY src, dst;
        LONG r = openKey(from, name, KEY_READ, view, &src);
        // A subkey that vanished meanwhile is an error here, unlike in listKey: moveTree must not
        // delete the source after an incomplete copy.
        if (r != ERROR_SUCCESS) {
            return r;
        }
        r = createKey(to, name, view, &dst);
        if (r == ERROR_SUCCESS) {
            r = copyTree(src, dst, view);
            RegCloseKey(dst);
        }
        RegCloseKey(src);
        return r;
    });
}

// The parent's path and the last name of a path, split at its last backslash (in place).
const WCHAR* splitLast(WCHAR* path) {
    WCHAR* last = nullptr;
    for (WCHAR* c = path; *c; ++c) {
        if (*c == L'\\') {
            last = c;
        }
    }
    // A path of a single part is left unchanged. Otherwise "A\B\C" becomes "A\B", and the result
    // points at "C" in the same memory.
    if (!last) {
        return nullptr;
    }
    *last = 0;
    return last + 1;
}

// Leaves path split at its last backslash, so a caller that needs the full path afterwards must
// join it again.
LONG deleteTreeAt(HKEY root, WCHAR* path, REGSAM view) {
    const WCHAR* name = splitLast(path);
    if (!name) {
        return deleteTree(root, path, view);
    }
    HKEY parent;
    LONG rc = openKey(root, path, KEY_READ | KEY_WRITE, view, &parent);
    // Without the parent there can be no key below it, so there is nothing to delete.
    if (rc == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (rc == ERROR_SUCCESS) {
        rc = deleteTree(parent, name, view);
        RegCloseKey(parent);
    }
    return rc;
}

// The key the last CreateKey or SetValue reached, kept open: an import creates each key and
// sets its values in turn, and opening a key is a call to the server as costly as setting a
// value.
struct OpenKey {
    // A null key means nothing is held, and root and view then mean nothing. path is a copy of its
    // own, because the request's text is released as soon as the request is answered.
    HKEY key = nullptr;
    HKEY root = nullptr;
    REGSAM view = 0;
    WCHAR* path = nullptr;

    // A path that differs only in case doesn't match; it is opened again, which costs a call but
    // reaches the same registry key.
    bool is(HKEY r, REGSAM v, const WCHAR* p) const {
        return key && r == root && v == view && lstrcmpW(p, path) == 0;
    }
    // Opens the key at `p`, creating what is missing, unless it is the one held.
    LONG reach(HKEY r, const WCHAR* p, REGSAM v) {
        if (is(r, v, p)) {
            return ERROR_SUCCESS;
        }
        // Letting go before the attempt means that a failed createKey leaves nothing held, rather
        // than the previous key.
        close();
        HKEY made;
        const LONG rc = createKey(r, p, v, &made);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        const size_t units = lstrlenW(p) + 1;
        *this = {made, r, v, static_cast<WCHAR*>(allocate(units * sizeof(WCHAR)))};
        CopyMemory(path, p, units * sizeof(WCHAR));
        return ERROR_SUCCESS;
    }
    // May be called when nothing is held, and more than once.
    void close() {
        if (key) {
            RegCloseKey(key);
            HeapFree(GetProcessHeap(), 0, path);
        }
        key = nullptr;
        path = nullptr;
    }
};

uint32_t setValue(OpenKey& open, HKEY root, const WCHAR* path, REGSAM view, const WCHAR* name,
                  DWORD type, const BYTE* data, DWORD size) {
    const LONG rc = open.reach(root, path, view);
    return rc != ERROR_SUCCESS ? rc : RegSetValueExW(open.key, name, 0, type, data, size);
}

uint32_t deleteValue(HKEY root, const WCHAR* path, REGSAM view, const WCHAR* name) {
    HKEY key;
    LONG rc = openKey(root, path, KEY_READ | KEY_WRITE, view, &key);
    // A missing key means the value is missing too, which is what was asked for.
    if (rc == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    rc = RegDeleteValueW(key, name);
    if (rc == ERROR_FILE_NOT_FOUND) {
        rc = ERROR_SUCCESS;
    }
    // Asks only whether the value exists, without fetching its data. Any result other than not
    // found turns the success into kReadBackDiffers.
    if (rc == ERROR_SUCCESS &&
        RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) != ERROR_FILE_NOT_FOUND) {
        rc = kReadBackDiffers;
    }
    RegCloseKey(key);
    return rc;
}

// The source is deleted only after copyTree has succeeded completely. When the target already
// exists nothing is merged into it and the source stays, even if deleteSource is set.
uint32_t moveTree(HKEY root, WCHAR* path, REGSAM view, const WCHAR* target, bool deleteSource) {
    HKEY src;
    LONG rc = openKey(root, path, KEY_READ, view, &src);
    if (rc == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    HKEY existing;
    if (openKey(root, target, KEY_READ, view, &existing) == ERROR_SUCCESS) {
        RegCloseKey(existing);
        RegCloseKey(src);
        return ERROR_SUCCESS;
    }
    HKEY dst;
    rc = createKey(root, target, view, &dst);
    if (rc == ERROR_SUCCESS) {
        rc = copyTree(src, dst, view);
        RegCloseKey(dst);
    }
    RegCloseKey(src);
    if (rc == ERROR_SUCCESS && deleteSource) {
        // This splits path in place, so it must remain the last use of path here.
        rc = deleteTreeAt(root, path, view);
    }
    return rc;
}

// The result is the reverse of the open's: being able to open the key is the failure.
uint32_t keyAbsent(HKEY root, const WCHAR* path, REGSAM view) {
    HKEY key;
    const LONG rc = openKey(root, path, KEY_READ, view, &key);
    if (rc == ERROR_SUCCESS) {
        RegCloseKey(key);
        return kReadBackDiffers;
    }
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

// Reads exactly n bytes; false at the end of the input (or a broken pipe) before them.
bool readExactly(HANDLE in, unsigned char* p, size_t n) {
    while (n) {
        DWORD got = 0;
        // A single call takes a 32-bit count, so long reads go in pieces of at most 1 MiB. A pipe
        // may also deliver less than asked, which the loop makes up for.
        const DWORD chunk = n > 1u << 20 ? 1u << 20 : static_cast<DWORD>(n);
        if (!ReadFile(in, p, chunk, &got, nullptr) || got == 0) {
            return false;
        }
        p += got;
        n -= got;
    }
    return true;
}

// Zero bytes written counts as failure, since the loop would otherwise never end.
bool writeAll(HANDLE out, const unsigned char* p, size_t n) {
    while (n) {
        DWORD wrote = 0;
        const DWORD chunk = n > 1u << 20 ? 1u << 20 : static_cast<DWORD>(n);
        if (!WriteFile(out, p, chunk, &wrote, nullptr) || wrote == 0) {
            return false;
        }
        p += wrote;
        n -= wrote;
    }
    return true;
}

// Does not return: callers rely on the process ending here with exit code 2. The message goes to
// standard error because standard output carries only the answer.
void fail(const char* message) {
    DWORD wrote;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, lstrlenA(message), &wrote, nullptr);
    ExitProcess(2);
}

// Saving a key needs the backup privilege, which an administrator holds but must turn on.
bool enableBackupPrivilege() {
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) {
        return false;
    }
    TOKEN_PRIVILEGES privileges;
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // AdjustTokenPrivileges can succeed without granting the privilege and reports that only
    // through GetLastError, so the error is read straight after it and before CloseHandle can
    // change it.
    const bool enabled =
        LookupPrivilegeValueW(nullptr, L"SeBackupPrivilege", &privileges.Privileges[0].Luid) &&
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
        GetLastError() == ERROR_SUCCESS;
    CloseHandle(token);
    return enabled;
}

// Where the server saves a key for us: a file in the folder we were started in, which the
// caller made for this run alone.
struct SaveFile {
    // GetCurrentDirectoryW may fill up to MAX_PATH - 1 characters; the longer suffix adds 16 and a
    // terminator, which the extra 32 cover.
    WCHAR path[MAX_PATH + 32];
    bool usable = false;

    SaveFile() {
        const DWORD n = GetCurrentDirectoryW(MAX_PATH, path);
        if (n == 0 || n >= MAX_PATH) {
            return;
        }
        // A drive's root already ends in a backslash, so it mustn't get a second one.
        lstrcatW(path, path[n - 1] == L'\\' ? L"kvtreg-save.reg" : L"\\kvtreg-save.reg");
        usable = true;
    }
};

// Appends the key as the server saves it (kSavedText); false when the server would not save
// it, and the caller lists it instead.
bool appendSaved(HKEY key, const SaveFile& file, Buffer& out) {
    if (!file.usable) {
        return false;
    }
    // RegSaveKeyW fails when the file exists, so one left behind has to go first.
    DeleteFileW(file.path);
    if (RegSaveKeyW(key, file.path, nullptr) != ERROR_SUCCESS) {
        DeleteFileW(file.path);
        return false;
    }
    // Deleting on close means that the CloseHandle below also removes the file, whether or not the
    // reading worked.
    HANDLE h = CreateFileW(file.path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DeleteFileW(file.path);
        return false;
    }
    LARGE_INTEGER size;
    bool read = GetFileSizeEx(h, &size) && size.QuadPart < 0x7fffffff;
    if (read) {
        const uint32_t n = static_cast<uint32_t>(size.QuadPart);
        // The form and count are written before the bytes are read. If the read fails, size
        // returns to this mark and the caller can append a listing as if nothing had been tried.
        const size_t mark = out.size;
        out.u8(kSavedText);
        out.u32(n);
        if (!out.reserve(n)) {
            ExitProcess(3);
        }
        read = readExactly(h, out.data + out.size, n);
        if (read) {
            out.size += n;
        } else {
            out.size = mark;
        }
    }
    CloseHandle(h);
    return read;
}

void listRequest(HKEY root, const WCHAR* path, REGSAM view, const SaveFile& file, Buffer& out) {
    HKEY key;
    LONG rc = openKey(root, path, KEY_READ, view, &key);
    if (rc == ERROR_FILE_NOT_FOUND) {
        out.u32(ERROR_SUCCESS);
        out.u8(0);
        return;
    }
    if (rc != ERROR_SUCCESS) {
        // A status other than 0 stands alone: no found byte follows it.
        out.u32(rc);
        return;
    }
    // Success is written in advance. Should listKey fail, the answer is cut back to here and the
    // error takes its place: with statusAt 100, the status and found byte reach 105, then size
    // returns to 100 and only the error's four bytes follow.
    const size_t statusAt = out.size;
    out.u32(ERROR_SUCCESS);
    out.u8(1);
    // A key without subkeys is listed at once: saving it costs a file.
    KeyInfo info;
    // If the query fails the key counts as having no subkeys, and the listing below then reports
    // whatever error it meets.
    const bool hasSubkeys = queryInfo(key, info) == ERROR_SUCCESS && info.subkeys > 0;
    if (!hasSubkeys || !appendSaved(key, file, out)) {
        // Listed into a buffer of its own, because the count of keys goes out first and is known
        // only at the end, and because a failed listing can simply be dropped.
        Buffer listed;
        Buffer below;
        uint32_t keys = 0;
        rc = listKey(key, view, below, listed, keys);
        if (rc == ERROR_SUCCESS) {
            out.u8(kListedKeys);
            out.u32(keys);
            out.append(listed.data, listed.size);
        } else {
            out.size = statusAt;
            out.u32(rc);
        }
        freeBlock(listed.data);
        freeBlock(below.data);
    }
    RegCloseKey(key);
}

uint32_t changeRequest(uint8_t op, HKEY root, Text& path, REGSAM view, const WCHAR* name,
                       DWORD type, const unsigned char* data, uint32_t size, const WCHAR* target,
                       bool deleteSource, OpenKey& open) {
    if (op == SetValue) {
        return setValue(open, root, path.s, view, name, type, data, size);
    }
    if (op == CreateKey) {
        // Keeps the key open, so SetValue requests for the same path that follow don't open it
        // again.
        return open.reach(root, path.s, view);
    }
    open.close(); // the others may delete or move the key it holds
    if (op == DeleteValue) {
        return deleteValue(root, path.s, view, name);
    }
    if (op == DeleteTree) {
        uint32_t status = deleteTreeAt(root, path.s, view);
        if (status == ERROR_SUCCESS) {
            // deleteTreeAt split the path in place; it is whole again here.
            for (uint32_t i = 0; i < path.units; ++i) {
                // After "A\B\C" was split, index 3 holds the NUL and gets its backslash back.
                // units leaves out the final terminator, so that one stays. Without this,
                // keyAbsent would look at the parent "A\B" and find it present.
                if (!path.s[i]) {
                    path.s[i] = L'\\';
                }
            }
            status = keyAbsent(root, path.s, view);
        }
        return status;
    }
    // MoveTree is the only operation left: answerBatch handles End and List itself and rejects
    // higher numbers.
    return moveTree(root, path.s, view, target, deleteSource);
}

// Answers one batch into `out` (the part after the header).
void answerBatch(Reader& in, const SaveFile& file, Buffer& out) {
    bool failed = false;
    OpenKey open;
    for (;;) {
        const uint8_t op = in.u8();
        // Must come before the test for End: a read past the end gives 0, which is End's own
        // value, and a truncated batch would pass for a complete one.
        if (!in.ok) {
            fail("kvtreg: the batch ends without its end mark\n");
        }
        if (op == End) {
            break;
        }
        const HKEY root = rootKey(in.u8());
        const REGSAM view = viewFlag(in.u8());
        Text path = in.text();
        Text name, target;
        DWORD type = 0;
        uint32_t size = 0;
        const unsigned char* data = nullptr;
        bool deleteSource = false;
        if (op == SetValue) {
            name = in.text();
            type = in.u32();
            data = in.bytes(size);
        } else if (op == DeleteValue) {
            name = in.text();
        } else if (op == MoveTree) {
            target = in.text();
            deleteSource = in.u8() != 0;
        } else if (op > MoveTree) {
            fail("kvtreg: unknown request\n");
        }
        if (!in.ok) {
            // Checked before the request is acted on, so a half-read one changes nothing. Earlier
            // requests of the batch have been applied by then, but their statuses are never sent,
            // since the process ends here.
            fail("kvtreg: a request is cut short\n");
        }
        // After a failed change the remaining requests are still parsed, since only that finds
        // where the next one starts, and each gets its status, so answers stay matched to
        // requests. Lists are not attempted either.
        if (failed) {
            out.u32(kNotAttempted);
        } else if (op == List) {
            open.close(); // what it wrote is read back as the server holds it
            listRequest(root, path.s, view, file, out);
        } else {
            const uint32_t status = changeRequest(op, root, path, view, name.s, type, data, size,
                                                  target.s, deleteSource, open);
            out.u32(status);
            // Only a failed change sets this; a List that fails does not stop the requests after
            // it.
            failed = status != ERROR_SUCCESS;
        }
        // data isn't released: it points into the batch.
        release(path);
        release(name);
        release(target);
    }
    open.close();
    if (in.left != 0) {
        fail("kvtreg: bytes follow the batch's end mark\n");
    }
}

} // namespace

extern "C" int wmain() {
    const HANDLE stdIn = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE stdOut = GetStdHandle(STD_OUTPUT_HANDLE);
    SaveFile file;
    // Without a usable path or the privilege, appendSaved declines every time and List falls back
    // to walking the keys.
    file.usable = file.usable && enableBackupPrivilege();
    // Both buffers serve all batches of the run and keep the largest capacity they reached.
    Buffer input;
    Buffer out;
    for (;;) {
        unsigned char header[12];
        if (!readExactly(stdIn, header, sizeof header)) {
            return 0; // the caller is done
        }
        Reader head{header, sizeof header};
        const uint32_t magic = head.u32();
        const uint32_t version = head.u32();
        const uint32_t length = head.u32();
        if (magic != kRequestMagic || version != kVersion) {
            fail("kvtreg: the input is not a batch of requests of this version\n");
        }
        // The old batch is dropped first, so reserve has to cover only the new length.
        input.size = 0;
        if (!input.reserve(length)) {
            fail("kvtreg: no memory for the batch\n");
        }
        if (!readExactly(stdIn, input.data, length)) {
            fail("kvtreg: the batch is cut short\n");
        }
        input.size = length;
        // The header goes out before anything is changed: an answer without it tells the
        // caller that the helper never came to the registry.
        out.size = 0;
        out.u32(kAnswerMagic);
        out.u32(kVersion);
        if (!writeAll(stdOut, out.data, out.size)) {
            ExitProcess(4);
        }
        // Overwrites the header that was just sent. The block already exists, so these four bytes
        // can be skipped now and filled in below.
        out.size = 4; // room for the count
        Reader in{input.data, input.size};
        answerBatch(in, file, out);
        out.u32(kEndMagic);
        // The count leaves out its own four bytes but includes the end mark: a batch with one
        // CreateKey gives 4 + 4 + 4 = 12 bytes and a count of 8.
        const uint32_t count = static_cast<uint32_t>(out.size - 4);
        for (int i = 0; i < 4; ++i) {
            out.data[i] = static_cast<unsigned char>(count >> (8 * i));
        }
        // The changes are already made at this point; exit code 4 means only that their answer
        // could not be delivered.
        if (!writeAll(stdOut, out.data, out.size)) {
            ExitProcess(4);
        }
    }
}
