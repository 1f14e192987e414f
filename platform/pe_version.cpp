/*
 * Extracts version text from a PE image held as a byte string, without any Windows call.
 * FileVersionText resolves the path, reads the file and passes its bytes to VersionTextOfImage.
 * That function goes from the headers to the section table, through the resource directory to the
 * version resource, and then down its nested blocks with readBlock and child. Numbers are read
 * through one shared Reader whose failure flag sticks, so several fields can be read first and
 * checked together afterwards.
 */
#include "platform/pe_version.h"

#include "platform/codepage.h"
#include "platform/host_io.h"
#include "platform/win_path.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kvt {

namespace {

struct Reader {
    const std::string& data;
    // Cleared by the first read past the end and not set again. A failed read returns 0, so a 0
    // means nothing until this flag is checked.
    bool ok = true;
    uint32_t u32(size_t at) {
        if (at + 4 > data.size()) {
            ok = false;
            return 0;
        }
        uint32_t v;
        std::memcpy(&v, data.data() + at, 4);
        return v;
    }
    uint16_t u16(size_t at) {
        if (at + 2 > data.size()) {
            ok = false;
            return 0;
        }
        uint16_t v;
        std::memcpy(&v, data.data() + at, 2);
        return v;
    }
};

constexpr uint32_t kResourceVersion = 16;

// A resource directory's entries: (id or name flag, offset with subdirectory flag).
std::vector<std::pair<uint32_t, uint32_t>> entries(Reader& r, size_t dir) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    const uint16_t named = r.u16(dir + 12);
    const uint16_t ids = r.u16(dir + 14);
    // Named entries come first and numbered ones follow, 8 bytes each after a 16-byte header, so
    // one loop covers both. The flag ends the loop early when the counts promise more than the
    // image holds.
    for (size_t i = 0; i < size_t(named) + ids && r.ok; ++i) {
        out.emplace_back(r.u32(dir + 16 + i * 8), r.u32(dir + 20 + i * 8));
    }
    return out;
}

// One node of the version tree: length, value length, type, key, value, children.
struct Block {
    size_t start = 0, end = 0;
    std::u16string key;
    size_t value = 0, valueLength = 0; // value in bytes
    bool text = false;
    size_t children = 0;
};

// Fails when the block would pass `limit`, which is its parent's end or the end of the resource.
// The minimum length of 6 also guarantees that the loop in child moves forward.
bool readBlock(Reader& r, size_t at, size_t limit, Block& b) {
    const uint16_t length = r.u16(at);
    const uint16_t valueLength = r.u16(at + 2);
    const uint16_t type = r.u16(at + 4);
    if (!r.ok || length < 6 || at + length > limit) {
        return false;
    }
    b.start = at;
    b.end = at + length;
    b.key.clear();
    size_t p = at + 6;
    for (; p + 1 < b.end; p += 2) {
        const char16_t c = r.u16(p);
        if (c == 0) {
            p += 2;
            break;
        }
        b.key += c;
    }
    // The value starts on a 4-byte boundary of the image: a key ending at 0x1A6 puts it at 0x1A8.
    p = (p + 3) & ~size_t(3);
    b.text = type == 1;
    b.value = p;
    // Text counts its length in UTF-16 units, other data in bytes: a text length of 8 spans 16
    // bytes.
    b.valueLength = b.text ? size_t(valueLength) * 2 : valueLength;
    b.children = (p + b.valueLength + 3) & ~size_t(3);
    return true;
}

std::u16string ascii16(const char* s) {
    std::u16string out;
    for (; *s; ++s) {
        out += static_cast<char16_t>(*s);
    }
    return out;
}

bool sameKey(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char16_t c) { return (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Looks at direct children only. A malformed sibling ends the search, because its length cannot
// lead to the next one.
bool child(Reader& r, const Block& parent, const std::u16string& key, Block& found) {
    for (size_t at = parent.children; at + 6 <= parent.end;) {
        Block b;
        if (!readBlock(r, at, parent.end, b)) {
            return false;
        }
        if (sameKey(b.key, key)) {
            found = b;
            return true;
        }
        at = (b.end + 3) & ~size_t(3);
    }
    return false;
}

} // namespace

std::optional<std::string> VersionTextOfImage(const std::string& image) {
    Reader r{image};
    if (image.size() < 64 || image[0] != 'M' || image[1] != 'Z') {
        return std::nullopt;
    }
    const size_t pe = r.u32(0x3C);
    if (!r.ok || r.u32(pe) != 0x00004550) {
        return std::nullopt;
    }
    const uint16_t sections = r.u16(pe + 6);
    const uint16_t optionalSize = r.u16(pe + 20);
    const size_t opt = pe + 24;
    const uint16_t magic = r.u16(opt);
    // The fixed fields before the data directories take 16 bytes more in the 64-bit format. Entry
    // 2 of the directories, 8 bytes each, locates the resources.
    const size_t dataDirs = opt + (magic == 0x20B ? 112 : 96);
    const uint32_t rsrcRva = r.u32(dataDirs + 2 * 8);
    if (!r.ok || rsrcRva == 0) {
        return std::nullopt;
    }
    // Turns a memory address of the loaded image into a file offset. With a section at va 0x5000
    // and raw 0x3200, rva 0x5010 gives 0x3210.
    auto toOffset = [&](uint32_t rva) -> std::optional<size_t> {
        const size_t table = opt + optionalSize;
        for (size_t i = 0; i < sections; ++i) {
            const size_t s = table + i * 40;
            const uint32_t va = r.u32(s + 12);
            const uint32_t size = std::max(r.u32(s + 8), r.u32(s + 16));
            const uint32_t raw = r.u32(s + 20);
            if (r.ok && rva >= va && rva < va + size) {
                return raw + (rva - va);
            }
        }
        return std::nullopt;
    };
    const auto root = toOffset(rsrcRva);
    if (!root) {
        return std::nullopt;
    }
    // Type 16 (version), then its first name, then its first language.
    size_t dir = *root;
    // Offsets within the resource tree count from its root, not from the directory holding them.
    // Their top bit marks a subdirectory and is masked off before use.
    uint32_t next = 0;
    bool found = false;
    for (const auto& [id, offset] : entries(r, dir)) {
        if (id == kResourceVersion && (offset & 0x80000000u)) {
            next = offset & 0x7FFFFFFFu;
            found = true;
        }
    }
    for (int level = 0; found && level < 2; ++level) {
        const auto list = entries(r, *root + next);
        if (list.empty()) {
            return std::nullopt;
        }
        next = list.front().second & 0x7FFFFFFFu;
        // The entry for the name must lead to another directory; the one for the language leads to
        // the data record read below.
        if (level == 0 && !(list.front().second & 0x80000000u)) {
            return std::nullopt;
        }
    }
    if (!found) {
        return std::nullopt;
    }
    // Unlike the offsets of the tree, the data record holds an RVA, so it goes through toOffset
    // again.
    const uint32_t dataRva = r.u32(*root + next);
    const uint32_t dataSize = r.u32(*root + next + 4);
    const auto data = toOffset(dataRva);
    if (!r.ok || !data || *data + dataSize > image.size()) {
        return std::nullopt;
    }
    Block info;
    if (!readBlock(r, *data, *data + dataSize, info) || info.key != ascii16("VS_VERSION_INFO")) {
        return std::nullopt;
    }
    // The first translation's FileVersion string.
    Block var, translation, strings, table, value;
    if (child(r, info, ascii16("VarFileInfo"), var) &&
        child(r, var, ascii16("Translation"), translation) && translation.valueLength >= 4 &&
        child(r, info, ascii16("StringFileInfo"), strings)) {
        char key[16];
        // String tables are keyed by language and code page in hex: 0x0409 and 0x04B0 give
        // "040904B0".
        std::snprintf(key, sizeof key, "%04X%04X", r.u16(translation.value),
                      r.u16(translation.value + 2));
        if (child(r, strings, ascii16(key), table) &&
            child(r, table, ascii16("FileVersion"), value) && value.text) {
            std::u16string text;
            for (size_t p = value.value; p + 1 < value.value + value.valueLength; p += 2) {
                const char16_t c = r.u16(p);
                if (c == 0) {
                    break;
                }
                text += c;
            }
            // If a read failed, control falls through to the fixed version instead of returning
            // cut text.
            if (r.ok) {
                return utf16ToCp1252(text);
            }
        }
    }
    // The fixed file version.
    if (info.valueLength >= 52 && r.u32(info.value) == 0xFEEF04BD) {
        // Each word packs two 16-bit numbers, high half first: 0x00060001 and 0x1DB10000 print as
        // "6.1.7601.0".
        const uint32_t ms = r.u32(info.value + 8);
        const uint32_t ls = r.u32(info.value + 12);
        char text[64];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", ms >> 16, ms & 0xFFFF, ls >> 16,
                      ls & 0xFFFF);
        return std::string(text);
    }
    return std::nullopt;
}

std::optional<std::string> FileVersionText(const std::string& fileName) {
    const HostLocation loc = resolveWindowsPath(fileName);
    std::string image;
    if (!loc.exists || !hostio::readWholeFile(loc.path, image)) {
        return std::nullopt;
    }
    return VersionTextOfImage(image);
}

} // namespace kvt
