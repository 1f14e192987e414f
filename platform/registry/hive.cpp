#include "platform/registry/hive.h"

#include "platform/byte_scan.h"
#include "platform/codepage.h"
#include "platform/host_io.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvt {

using regtext::Value;

// What a key holds once its lines are read.
struct Hive::Content {
    bool parsed = false;
    std::vector<Value> values; // sorted by lower-cased name
    uint64_t filetime = 0;
    std::optional<std::u16string> className;
    uint32_t badLine = 0; // first line that cannot be read back, 0 when none
    std::string badReason;
    std::vector<std::unique_ptr<Value>> probed; // looked up before the key was read whole
};

struct Hive::Key {
    std::u16string_view name;  // in the hive's arena
    std::u16string_view lower; // likewise
    Key* parent = nullptr;
    // Sorted by `lower`: every subkey when `complete`, else those looked up so far.
    std::vector<Key*> children;
    // In a file in order: the key's own key lines are [first, own), its subkeys' [own, end).
    uint32_t first = 0;
    uint32_t own = 0;
    uint32_t end = 0;
    uint32_t depth = 0;  // components of its path
    bool inFile = false; // the lines above are valid (not a new key, not a file out of order)
    bool complete = false;
    bool regenerate = false; // written from the tree, not from its original lines
    bool changed = false;    // it or a key below it is not written as its lines in the file
    bool reshaped = false;   // subkeys were added or removed: written from the list of them
    bool link = false;
    bool linkKnown = false;
    std::unique_ptr<Content> content; // made when the key is first looked into
    std::vector<uint32_t> lines;      // a file out of order: the key's own key lines
};

// Keys and their names are allocated in chunks: none is freed before the whole tree is.
struct Hive::Arena {
    std::vector<std::unique_ptr<Key[]>> keyChunks;
    Key* nextKey = nullptr;
    size_t keysLeft = 0;
    std::vector<std::unique_ptr<char16_t[]>> textChunks;
    char16_t* nextText = nullptr;
    size_t textLeft = 0;

    Key* newKey() {
        if (keysLeft == 0) {
            // Small at first: most lookups build a handful of keys.
            const size_t n = keyChunks.empty() ? 16 : std::min<size_t>(1024, keyChunks.size() * 64);
            keyChunks.emplace_back(new Key[n]);
            nextKey = keyChunks.back().get();
            keysLeft = n;
        }
        --keysLeft;
        return nextKey++;
    }

    std::u16string_view text(std::u16string_view s) {
        if (s.size() > textLeft) {
            const size_t n = std::max<size_t>(textChunks.empty() ? 512 : 1 << 15, s.size());
            textChunks.emplace_back(new char16_t[n]);
            nextText = textChunks.back().get();
            textLeft = n;
        }
        std::copy(s.begin(), s.end(), nextText);
        std::u16string_view stored(nextText, s.size());
        nextText += s.size();
        textLeft -= s.size();
        return stored;
    }
};

namespace {

constexpr size_t npos = std::string_view::npos;

inline std::string_view lineAt(std::string_view bytes, size_t pos, size_t& next) {
    const size_t end = findFirstOf<false, '\n'>(bytes.data(), pos, bytes.size());
    next = end < bytes.size() ? end + 1 : end;
    std::string_view line = bytes.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

// A byte that stands for itself in a key path and cannot end it.
bool plainPathByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 && c != '\\' && c != ']' && c != '\n';
}

char16_t lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + 32) : static_cast<char16_t>(c);
}

// The first ']', '\\' or line break at or after `pos`; the end when there is none. Key paths are
// most of what a load reads closely.
size_t nextPathSpecial(std::string_view all, size_t pos) {
    return findFirstOf<false, ']', '\\', '\n'>(all.data(), pos, all.size());
}

// The ']' that closes a key path, scanning from `pos` (not inside an escape); npos when the
// line ends first. The same answer as regtext::findKeyPathEnd on the line alone.
size_t scanClose(std::string_view all, size_t pos) {
    const size_t n = all.size();
    for (pos = nextPathSpecial(all, pos); pos < n; pos = nextPathSpecial(all, pos)) {
        const char c = all[pos];
        if (c == ']') {
            return pos;
        }
        if (c == '\n' || pos + 1 >= n || all[pos + 1] == '\n') {
            return npos;
        }
        pos += 2; // an escaped character, "\\]" included, never ends the path
    }
    return npos;
}

// Whether position `i` of a raw path follows a whole escape: after the last backslash run
// before it, which must be whole "\\" pairs.
bool escapeFreeAt(const char* path, size_t i) {
    const void* hit = memrchr(path, '\\', i);
    if (!hit) {
        return true;
    }
    const char* q = static_cast<const char*>(hit);
    const char* r = q;
    while (r > path && r[-1] == '\\') {
        --r;
    }
    return (q - r + 1) % 2 == 0;
}

size_t commonPrefix(const char* a, const char* b, size_t limit) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= limit; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
        if (same != 0xFFFF) {
            return i + static_cast<size_t>(std::countr_zero(~same));
        }
    }
#endif
    while (i < limit && a[i] == b[i]) {
        ++i;
    }
    return i;
}

// A key path unescaped and split into its components (empty ones dropped), as spelled and
// lower-cased.
struct Decoded {
    std::u16string text;
    std::u16string lower;
    std::vector<std::pair<uint32_t, uint32_t>> spans;

    size_t size() const { return spans.size(); }
    std::u16string_view part(size_t i) const {
        return std::u16string_view(text).substr(spans[i].first, spans[i].second);
    }
    std::u16string_view lowerPart(size_t i) const {
        return std::u16string_view(lower).substr(spans[i].first, spans[i].second);
    }
};

void decodePath(std::string_view raw, Decoded& d) {
    regtext::unescapeKeyPathInto(raw, d.text);
    d.lower.resize(d.text.size());
    for (size_t i = 0; i < d.text.size(); ++i) {
        d.lower[i] = regtext::lowerUnit(d.text[i]);
    }
    d.spans.clear();
    size_t start = 0;
    for (size_t i = 0; i <= d.text.size(); ++i) {
        if (i == d.text.size() || d.text[i] == u'\\') {
            if (i > start) {
                d.spans.emplace_back(static_cast<uint32_t>(start),
                                     static_cast<uint32_t>(i - start));
            }
            start = i + 1;
        }
    }
}

// The order of the tree: component by component, a key before its subkeys.
int comparePaths(const Decoded& a, const Decoded& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int c = a.lowerPart(i).compare(b.lowerPart(i));
        if (c != 0) {
            return c;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string_view rawPathAt(std::string_view all, size_t lineStart) {
    const size_t close = scanClose(all, lineStart + 1);
    return all.substr(lineStart + 1, close - lineStart - 1);
}

Decoded& scratch() {
    thread_local Decoded d;
    return d;
}

uint64_t parseHex64(std::string_view s) {
    uint64_t v = 0;
    for (char c : s) {
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (d < 0) {
            break;
        }
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    return v;
}

Hive::Key* findChild(const std::vector<Hive::Key*>& c, std::u16string_view lower) {
    auto it =
        std::lower_bound(c.begin(), c.end(), lower,
                         [](const Hive::Key* k, std::u16string_view l) { return k->lower < l; });
    return (it != c.end() && (*it)->lower == lower) ? *it : nullptr;
}

void insertChild(Hive::Key* parent, Hive::Key* child) {
    auto& c = parent->children;
    if (c.empty() || c.back()->lower < child->lower) {
        c.push_back(child); // siblings come in order: the usual case
        return;
    }
    auto it =
        std::lower_bound(c.begin(), c.end(), child->lower,
                         [](const Hive::Key* k, std::u16string_view l) { return k->lower < l; });
    c.insert(it, child);
}

size_t findValue(const std::vector<Value>& values, std::u16string_view name) {
    for (size_t i = 0; i < values.size(); ++i) {
        if (regtext::compareLowered(values[i].name, name) == 0) {
            return i;
        }
    }
    return values.size();
}

void insertSorted(std::vector<Value>& values, Value v) {
    auto it = std::upper_bound(values.begin(), values.end(), v, [](const Value& a, const Value& b) {
        return regtext::compareLowered(a.name, b.name) < 0;
    });
    values.insert(it, std::move(v));
}

// Whether a value line names `name` (letter case aside); `p` is left after the name.
bool valueLineNames(std::string_view line, std::u16string_view name, size_t& p) {
    if (line[0] == '@') {
        p = 1;
        return name.empty();
    }
    // Plain names are compared in place; others are read first.
    size_t i = 1;
    size_t k = 0;
    for (; i < line.size(); ++i, ++k) {
        const char c = line[i];
        if (c == '"') {
            p = i + 1;
            return k == name.size();
        }
        if (c == '\\' || static_cast<unsigned char>(c) >= 0x80) {
            break;
        }
        if (k >= name.size() || lowerAscii(c) != regtext::lowerUnit(name[k])) {
            return false;
        }
    }
    if (i >= line.size()) {
        return false; // no closing quote
    }
    std::u16string read;
    p = 1;
    return regtext::readQuoted(line, p, read) && regtext::compareLowered(read, name) == 0;
}

// Component `depth` of key lines below one key. Lines spelled like a sample line of that
// subtree up to the component (as Wine writes every line of a subtree) are read from there
// without decoding the rest of their path.
class ComponentReader {
  public:
    ComponentReader(std::string_view bytes, const std::vector<size_t>& lines, uint32_t depth,
                    uint32_t sample)
        : FBytes(bytes), FLines(lines), FDepth(depth) {
        const std::string_view raw = rawPathAt(bytes, lines[sample]);
        size_t p = 0;
        auto skipSeparators = [&] {
            while (p + 1 < raw.size() && raw[p] == '\\' && raw[p + 1] == '\\') {
                p += 2;
            }
        };
        skipSeparators();
        for (uint32_t c = 0; c < depth; ++c) {
            if (p >= raw.size()) {
                return;
            }
            while (p < raw.size() && raw[p] != '\\') {
                if (static_cast<unsigned char>(raw[p]) >= 0x80) {
                    return;
                }
                ++p;
            }
            if (p < raw.size() && (p + 1 >= raw.size() || raw[p + 1] != '\\')) {
                return; // an escape other than a separator
            }
            skipSeparators();
        }
        FPrefix = raw.substr(0, p);
        FHavePrefix = true;
    }

    // The component as spelled and lower-cased, and whether it is the line's last.
    void read(uint32_t line, std::u16string& name, std::u16string& lower, bool& last) {
        if (FHavePrefix && fast(line, name, lower, last)) {
            return;
        }
        Decoded& d = scratch();
        decodePath(rawPathAt(FBytes, FLines[line]), d);
        if (d.size() <= FDepth) { // not below the key: cannot happen in a range
            name.clear();
            lower.clear();
            last = true;
            return;
        }
        name.assign(d.part(FDepth));
        lower.assign(d.lowerPart(FDepth));
        last = d.size() == FDepth + 1;
    }

  private:
    bool fast(uint32_t line, std::u16string& name, std::u16string& lower, bool& last) const {
        const char* b = FBytes.data();
        const size_t start = FLines[line] + 1;
        const size_t limit = FLines[line + 1];
        if (limit - start < FPrefix.size() ||
            std::memcmp(b + start, FPrefix.data(), FPrefix.size()) != 0) {
            return false;
        }
        size_t p = start + FPrefix.size();
        while (p + 1 < limit && b[p] == '\\' && b[p + 1] == '\\') {
            p += 2;
        }
        const size_t q = findFirstOf<true, '\\', ']', '\n'>(b, p, limit);
        if (q == p || q >= limit) {
            return false;
        }
        if (b[q] == ']') {
            last = true;
        } else if (b[q] == '\\' && q + 1 < limit && b[q + 1] == '\\') {
            size_t r = q + 2;
            while (r + 1 < limit && b[r] == '\\' && b[r + 1] == '\\') {
                r += 2;
            }
            if (r < limit && b[r] == ']') {
                last = true;
            } else if (r < limit && plainPathByte(b[r])) {
                last = false;
            } else {
                return false;
            }
        } else {
            return false;
        }
        name.resize(q - p);
        lower.resize(q - p);
        for (size_t i = p; i < q; ++i) {
            name[i - p] = static_cast<char16_t>(b[i]);
            lower[i - p] = lowerAscii(b[i]);
        }
        return true;
    }

    std::string_view FBytes;
    const std::vector<size_t>& FLines;
    uint32_t FDepth;
    std::string_view FPrefix;
    bool FHavePrefix = false;
};

// The first line at or after `from` whose component is not `lower` (lines from `from` on are
// sorted, so the group is a run): galloping, as most groups are one line long.
uint32_t groupEnd(ComponentReader& reader, uint32_t from, uint32_t end, std::u16string_view lower) {
    std::u16string name;
    std::u16string low;
    bool last = false;
    auto inGroup = [&](uint32_t line) {
        reader.read(line, name, low, last);
        return low == lower;
    };
    uint32_t good = from; // lines before it are in the group
    uint32_t bad = end;
    for (uint32_t step = 1;; step *= 2) {
        const uint64_t probe = uint64_t(good) + step - 1;
        if (probe >= end) {
            break;
        }
        if (!inGroup(static_cast<uint32_t>(probe))) {
            bad = static_cast<uint32_t>(probe);
            break;
        }
        good = static_cast<uint32_t>(probe) + 1;
    }
    while (good < bad) {
        const uint32_t mid = good + (bad - good) / 2;
        if (inGroup(mid)) {
            good = mid + 1;
        } else {
            bad = mid;
        }
    }
    return good;
}

// The own key lines at the start of a group: those that end with the group's component.
uint32_t ownEnd(ComponentReader& reader, uint32_t first, bool firstIsOwn, uint32_t end) {
    if (!firstIsOwn) {
        return first;
    }
    std::u16string name;
    std::u16string low;
    uint32_t own = first + 1;
    for (bool last = true; own < end; ++own) {
        reader.read(own, name, low, last);
        if (!last) {
            break;
        }
    }
    return own;
}

// The subkeys of a key, from the lines below it: each subkey's lines [first, end), its own key
// lines [first, own) and its name. Each line is read once, but within a subkey of several
// lines: the line after a subkey's first is mostly the next subkey's first.
class SubkeyWalk {
  public:
    SubkeyWalk(ComponentReader& reader, uint32_t begin, uint32_t end)
        : FReader(reader), FLine(begin), FEnd(end) {}

    bool next() {
        if (FLine >= FEnd) {
            return false;
        }
        first = FLine;
        if (FHaveNext) {
            name.swap(FNextName);
            lower.swap(FNextLower);
            FLast = FNextLast;
            FHaveNext = false;
        } else {
            FReader.read(first, name, lower, FLast);
        }
        end = first + 1;
        own = FLast ? end : first;
        if (end < FEnd) {
            FReader.read(end, FNextName, FNextLower, FNextLast);
            if (FNextLower == lower) { // a subkey of several lines
                end = groupEnd(FReader, end + 1, FEnd, lower);
                own = ownEnd(FReader, first, FLast, end);
            } else {
                FHaveNext = true;
            }
        }
        FLine = end;
        return true;
    }

    // Goes on after lines that were accounted for otherwise.
    void skipTo(uint32_t line) {
        FLine = line;
        FHaveNext = false;
    }
    uint32_t at() const { return FLine; }

    uint32_t first = 0;
    uint32_t end = 0;
    uint32_t own = 0;
    std::u16string name;
    std::u16string lower;

  private:
    ComponentReader& FReader;
    uint32_t FLine;
    uint32_t FEnd;
    bool FLast = false;
    bool FHaveNext = false;
    bool FNextLast = false;
    std::u16string FNextName;
    std::u16string FNextLower;
};

} // namespace

// The output of a save as pieces: runs of the loaded file and new text. Keys are separated as
// Wine separates them (a blank line) wherever pieces meet that did not meet in the file.
class Hive::Writer {
  public:
    explicit Writer(std::string_view file) : FFile(file), FText(std::make_unique<std::string>()) {}

    void raw(size_t from, size_t to) {
        if (from >= to) {
            return;
        }
        if (!FPieces.empty() && !FPieces.back().generated &&
            FPieces.back().offset + FPieces.back().length == from) {
            FPieces.back().length += to - from;
            FSize += to - from;
            return;
        }
        if (!FPieces.empty()) {
            separate();
        }
        FPieces.push_back({false, from, to - from});
        FSize += to - from;
    }

    // New text for one key: separated from what precedes, then appended to the returned text.
    std::string& beginText() {
        separate();
        FMark = FText->size();
        return *FText;
    }
    void endText() { addGenerated(FMark, FText->size() - FMark); }

    Image finish() {
        // Wine ends the file with the last line of the last key, but a line continued with a
        // backslash keeps the empty line that ends it: at the end of the file the value would
        // go on into nothing, and Wine drops it.
        while (FSize >= 2 && back(0) == '\n' && back(1) == '\n' && !endsContinued(1)) {
            popBack();
        }
        if (FSize > 0 && back(0) != '\n') {
            append("\n");
        }
        Image image;
        for (const auto& p : FPieces) {
            image.FSlices.emplace_back((p.generated ? FText->data() : FFile.data()) + p.offset,
                                       p.length);
        }
        image.FText = std::move(FText);
        return image;
    }

  private:
    struct Piece {
        bool generated;
        size_t offset;
        size_t length;
    };

    void addGenerated(size_t offset, size_t length) {
        if (length == 0) {
            return;
        }
        if (!FPieces.empty() && FPieces.back().generated &&
            FPieces.back().offset + FPieces.back().length == offset) {
            FPieces.back().length += length;
        } else {
            FPieces.push_back({true, offset, length});
        }
        FSize += length;
    }

    void append(std::string_view s) {
        const size_t at = FText->size();
        FText->append(s);
        addGenerated(at, s.size());
    }

    // The byte `k` places before the end (0: the last); -1 before the start.
    int back(size_t k) const {
        for (auto it = FPieces.rbegin(); it != FPieces.rend(); ++it) {
            if (k < it->length) {
                const char* base = it->generated ? FText->data() : FFile.data();
                return static_cast<unsigned char>(base[it->offset + it->length - 1 - k]);
            }
            k -= it->length;
        }
        return -1;
    }

    // Whether the line that ends `k` bytes before the end (at a '\n') is continued.
    bool endsContinued(size_t k) const {
        const size_t at = k + 1; // the byte before that line break
        return back(at) == '\\' || (back(at) == '\r' && back(at + 1) == '\\');
    }

    void popBack() {
        if (--FPieces.back().length == 0) {
            FPieces.pop_back();
        }
        --FSize;
    }

    void separate() {
        if (FSize > 0 && back(0) == '\n') {
            const size_t k = (FSize >= 2 && back(1) == '\r') ? 2 : 1;
            // A line continued with a backslash goes on into the next line: it must stay the
            // last of its key, followed by a key line, as it was in the file.
            if (FSize == k || back(k) == '\n' || back(k) == '\\') {
                return;
            }
            append("\n");
            return;
        }
        append(FSize > 0 && back(0) == '\\' ? "\n" : "\n\n");
    }

    std::string_view FFile;
    std::unique_ptr<std::string> FText;
    std::vector<Piece> FPieces;
    size_t FSize = 0;
    size_t FMark = 0;
};

size_t Hive::Image::size() const {
    size_t n = 0;
    for (const auto& s : FSlices) {
        n += s.size();
    }
    return n;
}

std::string Hive::Image::join() const {
    std::string out;
    out.reserve(size());
    for (const auto& s : FSlices) {
        out.append(s);
    }
    return out;
}

Hive::Hive() : FArena(std::make_unique<Arena>()), FRoot(FArena->newKey()) {
    FRoot->linkKnown = true;
    FLoadTime = regtext::currentFiletime();
    static std::atomic<uint64_t> serials{0};
    FSerial = ++serials;
}

Hive::~Hive() = default;

std::unique_ptr<Hive> Hive::empty(std::string_view relativeTo, std::string_view arch) {
    std::unique_ptr<Hive> hive(new Hive());
    hive->FBytes = "WINE REGISTRY Version 2\n;; All keys relative to " + std::string(relativeTo) +
                   "\n\n#arch=" + std::string(arch) + "\n";
    hive->FHeaderEnd = hive->FBytes.size();
    hive->FLines = {hive->FBytes.size()};
    hive->FRoot->inFile = true;
    hive->FModified = true; // a new file is written in full
    return hive;
}

std::unique_ptr<Hive> Hive::parse(FileBytes bytes, const std::string& fileName,
                                  std::string_view expectedArch) {
    std::unique_ptr<Hive> hive(new Hive());
    hive->FBytes = std::move(bytes);
    hive->FFileName = fileName;
    std::string_view all = hive->FBytes;

    size_t next = 0;
    const std::string_view first = lineAt(all, 0, next);
    if (first != "WINE REGISTRY Version 2") {
        throw HiveError(fileName + " is not a registry file that Wine reads: its first line is not "
                                   "\"WINE REGISTRY Version 2\".");
    }

    // The header: everything before the first key line.
    uint32_t lineNo = 1;
    size_t pos = next;
    for (; pos < all.size(); pos = next) {
        const std::string_view line = lineAt(all, pos, next);
        ++lineNo;
        if (!line.empty() && line[0] == '[' && scanClose(all, pos + 1) != npos) {
            break;
        }
        if (line.rfind("#arch=", 0) == 0 && line.substr(6) != expectedArch) {
            throw HiveError(fileName + ":" + std::to_string(lineNo) +
                            ": the file is for another architecture (" + std::string(line) +
                            ") than the prefix (#arch=" + std::string(expectedArch) + ").");
        }
    }
    hive->FHeaderEnd = std::min(pos, all.size());
    hive->indexKeyLines(hive->FHeaderEnd);
    if (hive->FInOrder) {
        Key* root = hive->FRoot;
        root->inFile = true;
        root->end = static_cast<uint32_t>(hive->FLines.size() - 1);
        // Key lines of the root itself ("[]", holding values set on the root) come first.
        Decoded& d = scratch();
        while (root->own < root->end) {
            decodePath(hive->rawPath(root->own), d);
            if (d.size() != 0) {
                break;
            }
            ++root->own;
        }
    } else {
        hive->buildWholeTree();
    }
    return hive;
}

namespace {
constexpr size_t kIndexPrefault = 8192; // key lines: 64 KB of the index
} // namespace

// Finds the key lines (a '[' at the start of a line, closed by a ']' on the line; a broken
// one stays with the block before it) and checks on the way that they come in the tree's
// order. Consecutive lines mostly share a long prefix, so each is compared with the one
// before from where they differ, without decoding either.

void Hive::indexKeyLines(size_t from) {
    const size_t fileSize = FBytes.size();
    FLines.clear();
    // Room for more key lines than a file holds (a key takes a line and a time at least), so
    // that the index is never moved while it grows: pages of it never written are never
    // touched.
    FLines.reserve((fileSize - from) / 32 + 2);
    // The previous key line's path and the ']' after it: in the piece, or kept when the piece
    // is gone.
    const char* prev = nullptr;
    size_t prevLen = 0;
    bool havePrev = false;
    std::string prevKept;
    Decoded before;
    Decoded current;
    // The key lines of one piece (which begins a line and ends after one, or at the end of
    // the file), each compared with the one before.
    auto scanPiece = [&](std::string_view all, size_t offset) {
        const char* base = all.data();
        const size_t n = all.size();
        for (size_t at = 0; at < n;) {
            const void* hit = std::memchr(base + at, '[', n - at);
            if (!hit) {
                break;
            }
            const size_t p = static_cast<size_t>(static_cast<const char*>(hit) - base);
            at = p + 1;
            if (p > 0 && base[p - 1] != '\n') {
                continue;
            }
            const size_t path = p + 1;
            size_t close = npos;
            if (!havePrev || !FInOrder) {
                close = scanClose(all, path);
            } else {
                const size_t limit = std::min(prevLen + 1, n - path);
                const size_t i = commonPrefix(prev, base + path, limit);
                if (i == prevLen + 1) {
                    close = path + prevLen; // the same path again
                } else if (i < n - path) {
                    const char a = prev[i];
                    const char b = base[path + i];
                    const bool afterNameChar = i > 0 && plainPathByte(base[path + i - 1]);
                    if (i == prevLen) {
                        // The previous path is where this one begins: it comes first. (A ']'
                        // before its end is an escaped one, part of a name.)
                        close = scanClose(all, path + i);
                    } else if (afterNameChar && a == '\\' && prev[i + 1] == '\\' &&
                               plainPathByte(b) && escapeFreeAt(base + path, i)) {
                        // The previous name ends where this one goes on: it comes first.
                        close = scanClose(all, path + i);
                    } else if (afterNameChar && b == '\\' && i + 1 < n - path &&
                               base[path + i + 1] == '\\' && plainPathByte(a) &&
                               escapeFreeAt(base + path, i)) {
                        // This name ends where the previous one goes on: out of order.
                        close = scanClose(all, path + i);
                        FInOrder = FInOrder && close == npos;
                    } else if (plainPathByte(a) && plainPathByte(b) &&
                               lowerAscii(a) != lowerAscii(b) && escapeFreeAt(base + path, i)) {
                        close = scanClose(all, path + i);
                        if (close != npos && lowerAscii(b) < lowerAscii(a)) {
                            FInOrder = false;
                        }
                    } else {
                        close = scanClose(all, path);
                        if (close != npos) {
                            decodePath(std::string_view(prev, prevLen), before);
                            decodePath(all.substr(path, close - path), current);
                            if (comparePaths(before, current) > 0) {
                                FInOrder = false;
                            }
                        }
                    }
                }
            }
            if (close == npos) {
                continue;
            }
            if (FLines.size() % kIndexPrefault == 0 &&
                FLines.size() + kIndexPrefault <= FLines.capacity()) {
                // The index's next pages mapped in one call, not one fault each.
                hostio::prefaultPages(FLines.data() + FLines.size(),
                                      kIndexPrefault * sizeof(size_t));
            }
            FLines.push_back(offset + p);
            prev = base + path;
            prevLen = close - path;
            havePrev = true;
        }
    };
    FilePieces pieces(FBytes, from);
    std::string_view piece;
    size_t offset = 0;
    while (true) {
        if (havePrev && prev != prevKept.data()) {
            prevKept.assign(prev, prevLen + 1);
            prev = prevKept.data();
        }
        if (!pieces.next(piece, offset)) {
            break;
        }
        scanPiece(piece, offset);
    }
    if (pieces.failed()) {
        throw HiveError(FFileName + " could not be read: it was cut short or changed while "
                                    "it was being read.");
    }
    FLines.push_back(fileSize);
}

// A file out of order (edited by hand): the whole tree, each key with its lines.
void Hive::buildWholeTree() {
    FRoot->complete = true;
    std::vector<Key*> stack; // keys of the previous key line's path
    Decoded& d = scratch();
    const uint32_t count = static_cast<uint32_t>(FLines.size() - 1);
    for (uint32_t line = 0; line < count; ++line) {
        decodePath(rawPath(line), d);
        Key* key = FRoot;
        size_t depth = 0;
        // Consecutive keys share most of their path: reuse the previous walk.
        while (depth < d.size() && depth < stack.size() &&
               stack[depth]->lower == d.lowerPart(depth)) {
            key = stack[depth];
            ++depth;
        }
        stack.resize(depth);
        for (; depth < d.size(); ++depth) {
            Key* child = findChild(key->children, d.lowerPart(depth));
            if (!child) {
                child = newKey(key, d.part(depth), d.lowerPart(depth));
                child->complete = true;
                insertChild(key, child);
            }
            key = child;
            stack.push_back(key);
        }
        key->lines.push_back(line);
    }
}

std::string_view Hive::rawPath(uint32_t line) const {
    return rawPathAt(FBytes, FLines[line]);
}

Hive::Key* Hive::newKey(Key* parent, std::u16string_view name, std::u16string_view lower) const {
    Key* key = FArena->newKey();
    key->name = FArena->text(name);
    key->lower = FArena->text(lower);
    key->parent = parent;
    key->depth = parent->depth + 1;
    ++FStats.keysBuilt;
    return key;
}

Hive::Key* Hive::lookup(const Key* parentKey, std::u16string_view lower) const {
    Key* parent = const_cast<Key*>(parentKey);
    if (Key* known = findChild(parent->children, lower)) {
        return known;
    }
    if (parent->complete || !parent->inFile || parent->own == parent->end) {
        return nullptr;
    }
    // Binary search among the lines below the key, by the component after its path.
    ComponentReader reader(FBytes, FLines, parent->depth, parent->own);
    std::u16string name;
    std::u16string low;
    bool last = false;
    uint32_t lo = parent->own;
    uint32_t hi = parent->end;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        reader.read(mid, name, low, last);
        if (low < lower) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo == parent->end) {
        return nullptr;
    }
    reader.read(lo, name, low, last);
    if (low != lower) {
        return nullptr;
    }
    Key* key = newKey(parent, name, low);
    key->first = lo;
    key->end = groupEnd(reader, lo + 1, parent->end, key->lower);
    key->own = ownEnd(reader, lo, last, key->end);
    key->inFile = true;
    insertChild(parent, key);
    return key;
}

void Hive::completeChildren(Key* key) const {
    if (key->complete) {
        return;
    }
    key->complete = true;
    if (!key->inFile || key->own == key->end) {
        return;
    }
    ComponentReader reader(FBytes, FLines, key->depth, key->own);
    std::vector<Key*> all;
    size_t known = 0; // children looked up before, in the same order as their lines
    std::u16string name;
    std::u16string low;
    bool last = false;
    for (uint32_t line = key->own; line < key->end;) {
        if (known < key->children.size() && key->children[known]->first == line) {
            all.push_back(key->children[known]);
            line = key->children[known++]->end;
            continue;
        }
        reader.read(line, name, low, last);
        Key* child = newKey(key, name, low);
        child->first = line;
        child->end = groupEnd(reader, line + 1, key->end, child->lower);
        child->own = ownEnd(reader, line, last, child->end);
        child->inFile = true;
        all.push_back(child);
        line = child->end;
    }
    key->children = std::move(all);
}

void Hive::completeTree(Key* key) const {
    completeChildren(key);
    for (Key* child : key->children) {
        completeTree(child);
    }
}

template <typename F> void Hive::forEachOwnLine(const Key* key, F&& f) const {
    if (key->inFile) {
        for (uint32_t line = key->first; line < key->own; ++line) {
            f(line);
        }
    } else {
        for (uint32_t line : key->lines) {
            f(line);
        }
    }
}

Hive::Content& Hive::content(Key* key) const {
    if (!key->content) {
        key->content = std::make_unique<Content>();
    }
    return *key->content;
}

bool Hive::parsed(const Key* key) const {
    return key->content && key->content->parsed;
}

void Hive::ensureParsed(Key* key) const {
    if (parsed(key)) {
        return;
    }
    Content& c = content(key);
    c.parsed = true;
    c.probed.clear();
    ++FStats.keysRead;
    uint64_t keyLineTime = 0;
    bool haveKeyLineTime = false;
    std::string_view all = FBytes;
    forEachOwnLine(key, [&](uint32_t blockLine) {
        const size_t offset = FLines[blockLine];
        std::string_view text = all.substr(offset, FLines[blockLine + 1] - offset);
        size_t next = 0;
        uint32_t lineNo = 1; // within the block; made absolute only for a message
        auto markBad = [&](uint32_t line, const char* reason) {
            if (!c.badLine) {
                const auto before = std::count(
                    all.begin(), all.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
                c.badLine = static_cast<uint32_t>(before) + line;
                c.badReason = reason;
            }
        };
        const std::string_view keyLine = lineAt(text, 0, next);
        const size_t close = regtext::findKeyPathEnd(keyLine, 1);
        std::string_view rest = keyLine.substr(close + 1);
        while (!rest.empty() && rest.front() == ' ') {
            rest.remove_prefix(1);
        }
        // Seconds beyond a FILETIME's range are no time at all: wrapped, they could even give
        // 0, which would be written as "#time=0" and read back as a different time.
        const uint64_t kMaxSeconds = (UINT64_MAX - regtext::secondsToFiletime(0)) / 10000000;
        if (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
            const uint64_t seconds = std::strtoull(std::string(rest).c_str(), nullptr, 10);
            if (seconds <= kMaxSeconds) {
                keyLineTime = regtext::secondsToFiletime(seconds);
                haveKeyLineTime = true;
            }
        }
        for (size_t pos = next; pos < text.size(); pos = next) {
            ++lineNo;
            std::string_view line = lineAt(text, pos, next);
            const size_t firstNonBlank = line.find_first_not_of(" \t");
            if (firstNonBlank == std::string_view::npos || line[0] == ';') {
                continue;
            }
            if (line[0] == '#') {
                if (line.rfind("#time=", 0) == 0) {
                    if (uint64_t t = parseHex64(line.substr(6))) {
                        c.filetime = t;
                    }
                } else if (line.rfind("#class=\"", 0) == 0) {
                    size_t p = 8;
                    std::u16string cls;
                    if (regtext::readQuoted(line, p, cls)) {
                        c.className = cls;
                    } else {
                        markBad(lineNo, "unterminated class name");
                    }
                } else if (line == "#link") {
                    key->link = true;
                }
                continue; // Wine ignores other directives
            }
            if (line[0] == '[') {
                markBad(lineNo, "malformed key line");
                break; // what follows belonged to that key, which Wine drops
            }
            const uint32_t valueLine = lineNo;
            std::string joined;
            std::string_view full = line;
            while (!full.empty() && full.back() == '\\' && next < text.size()) {
                if (joined.empty()) {
                    joined.assign(full);
                }
                joined.pop_back();
                std::string_view cont = lineAt(text, next, next);
                ++lineNo;
                cont.remove_prefix(std::min(cont.find_first_not_of(" \t"), cont.size()));
                joined.append(cont);
                full = joined;
            }
            Value v;
            size_t p = 0;
            bool ok = true;
            if (full[0] == '@') {
                p = 1;
            } else if (full[0] == '"') {
                p = 1;
                ok = regtext::readQuoted(full, p, v.name);
            } else {
                ok = false;
            }
            if (ok) {
                while (p < full.size() && full[p] == ' ') {
                    ++p;
                }
                ok = p < full.size() && full[p] == '=';
                ++p;
                while (ok && p < full.size() && full[p] == ' ') {
                    ++p;
                }
            }
            if (ok && !regtext::parseValueData(full.substr(p), v.type, v.data)) {
                // Wine keeps such a value as an empty REG_NONE.
                v.type = regtext::REG_NONE;
                v.data.clear();
                markBad(valueLine, "malformed value");
            } else if (!ok) {
                markBad(valueLine, "unrecognized line");
                continue;
            }
            const size_t i = findValue(c.values, v.name);
            if (i < c.values.size()) {
                c.values[i].type = v.type; // the first spelling stays, the last data wins
                c.values[i].data = std::move(v.data);
            } else {
                insertSorted(c.values, std::move(v));
            }
        }
    });
    key->linkKnown = true;
    if (!c.filetime) {
        c.filetime = haveKeyLineTime ? keyLineTime : FLoadTime;
    }
}

std::u16string Hive::name(const Key* key) const {
    return std::u16string(key->name);
}

void Hive::appendPath(std::u16string& out, const Key* key) const {
    if (!key->parent || !key->parent->parent) {
        out += key->name;
        return;
    }
    appendPath(out, key->parent);
    out += u'\\';
    out += key->name;
}

void Hive::checkChangeable(Key* key) const {
    ensureParsed(key);
    if (key->content->badLine) {
        std::u16string path;
        appendPath(path, key);
        throw HiveError(FFileName + ":" + std::to_string(key->content->badLine) + ": " +
                        key->content->badReason + " in key " + utf16ToCp1252(path) +
                        "; the key is left as it is, so that nothing of it is lost.");
    }
}

void Hive::markChanged(Key* key) {
    for (Key* k = key; k && !k->changed; k = k->parent) {
        k->changed = true;
    }
}

void Hive::touch(Key* key) {
    ensureParsed(key);
    key->regenerate = true;
    key->content->filetime = regtext::currentFiletime();
    FModified = true;
    markChanged(key);
}

bool Hive::hasSubkeys(const Key* key) const {
    if (key->complete || !key->inFile) {
        return !key->children.empty();
    }
    return key->own < key->end;
}

Hive::Key* Hive::find(const Path& path) const {
    Key* key = FRoot;
    for (const auto& part : path) {
        key = lookup(key, regtext::lowerName(part));
        if (!key) {
            return nullptr;
        }
    }
    return key;
}

Hive::Key* Hive::child(const Key* parent, std::u16string_view name) const {
    thread_local std::u16string lower;
    lower.assign(name);
    for (auto& c : lower) {
        c = regtext::lowerUnit(c);
    }
    return lookup(parent, lower);
}

Hive::Key* Hive::create(const Path& path) {
    Key* key = FRoot;
    for (const auto& part : path) {
        std::u16string lower = regtext::lowerName(part);
        Key* child = lookup(key, lower);
        if (!child) {
            ++FGeneration;
            completeChildren(key);
            child = newKey(key, part, lower);
            child->complete = true;
            content(child).parsed = true;
            child->linkKnown = true;
            insertChild(key, child);
            key->reshaped = true;
            touch(child);
            // A new subkey changes its parent's time, as in Wine; a parent holding lines we
            // cannot read back keeps its lines (and its old time) instead.
            if (key != FRoot) {
                ensureParsed(key);
                if (!key->content->badLine) {
                    touch(key);
                }
            }
        }
        key = child;
    }
    return key;
}

std::vector<Hive::UnreadableLine> Hive::unreadableLines() const {
    std::vector<UnreadableLine> found;
    // A stack of its own: a file may nest keys deeper than the call stack would go.
    std::vector<std::pair<Key*, size_t>> stack{{FRoot, 0}};
    completeChildren(FRoot);
    while (!stack.empty()) {
        auto& [key, next] = stack.back();
        if (next == key->children.size()) {
            stack.pop_back();
            continue;
        }
        Key* child = key->children[next++];
        ensureParsed(child);
        if (child->content->badLine) {
            std::u16string path;
            appendPath(path, child);
            found.push_back({child->content->badLine, child->content->badReason, path});
        }
        completeChildren(child);
        stack.emplace_back(child, 0);
    }
    return found;
}

std::vector<std::u16string> Hive::subkeyNames(const Key* key) const {
    completeChildren(const_cast<Key*>(key));
    std::vector<std::u16string> names;
    names.reserve(key->children.size());
    for (const auto& child : key->children) {
        names.emplace_back(child->name);
    }
    return names;
}

std::vector<Hive::SubkeyValue> Hive::subkeyValues(const Key* key,
                                                  std::u16string_view valueName) const {
    std::vector<SubkeyValue> out;
    forEachSubkeyValue(key, valueName, [&](std::u16string_view name, const Value* v, bool link) {
        out.push_back({std::u16string(name), v ? std::optional<Value>(*v) : std::nullopt, link});
    });
    return out;
}

void Hive::forEachSubkeyValue(const Key* parentKey, std::u16string_view valueName,
                              const SubkeyVisitor& visit) const {
    Key* key = const_cast<Key*>(parentKey);
    auto fromTree = [&](Key* child) { visit(child->name, value(child, valueName), isLink(child)); };
    if (key->complete || !key->inFile) {
        for (Key* child : key->children) {
            fromTree(child);
        }
        return;
    }
    if (key->own == key->end) {
        return;
    }
    // Subkeys built before are read from the tree (they may have changed); the others
    // straight from their lines.
    ComponentReader reader(FBytes, FLines, key->depth, key->own);
    SubkeyWalk walk(reader, key->own, key->end);
    size_t known = 0;
    Value found;
    while (true) {
        // By position: `visit` may look keys up, which builds them.
        while (known < key->children.size() && key->children[known]->first < walk.at()) {
            ++known;
        }
        if (known < key->children.size() && key->children[known]->first == walk.at()) {
            Key* child = key->children[known++];
            fromTree(child);
            walk.skipTo(child->end);
            continue;
        }
        if (!walk.next()) {
            break;
        }
        bool link = false;
        const bool has = scanLines(nullptr, walk.first, walk.own, valueName, found, link);
        visit(walk.name, has ? &found : nullptr, link);
    }
}

size_t Hive::subkeyCount(const Key* key) const {
    if (key->complete || !key->inFile) {
        return key->children.size();
    }
    if (key->own == key->end) {
        return 0;
    }
    ComponentReader reader(FBytes, FLines, key->depth, key->own);
    SubkeyWalk walk(reader, key->own, key->end);
    size_t count = 0;
    while (walk.next()) {
        ++count;
    }
    return count;
}

size_t Hive::subkeyCountAtMost(const Key* key) const {
    // The key lines below it in the file (its subkeys and theirs), and those built since.
    const size_t lines = key->inFile && !key->complete ? key->end - key->own : 0;
    return lines + key->children.size();
}

bool Hive::isLink(Key* key) const {
    if (!key->linkKnown) {
        Value unused;
        scanLines(key, 0, 0, {}, unused, key->link);
        key->linkKnown = true;
    }
    return key->link;
}

std::u16string Hive::linkTarget(Key* key) const {
    const Value* v = value(key, u"SymbolicLinkValue");
    return v ? regtext::dataUnits(v->data) : std::u16string{};
}

const Value* Hive::value(Key* key, std::u16string_view name) const {
    if (!parsed(key)) {
        Value v;
        bool link = false;
        if (!scanLines(key, 0, 0, name, v, link)) {
            return nullptr;
        }
        auto& probed = content(key).probed;
        probed.push_back(std::make_unique<Value>(std::move(v)));
        return probed.back().get();
    }
    const auto& values = key->content->values;
    const size_t i = findValue(values, name);
    return i < values.size() ? &values[i] : nullptr;
}

// One value (none when `name` is null) and whether there is a "#link" line, found in the lines
// of `key` (or lines [first, end) when no key is given) without reading the other values:
// listing thousands of keys reads one value of each, and reading all of them would cost more
// than the load. Lines are taken as ensureParsed takes them; the last line of a name wins.
bool Hive::scanLines(const Key* key, uint32_t first, uint32_t end, std::u16string_view name,
                     Value& found, bool& link) const {
    bool any = false;
    const std::string_view all = FBytes;
    thread_local std::string joined;
    auto scan = [&](uint32_t blockLine) {
        const size_t offset = FLines[blockLine];
        const std::string_view text = all.substr(offset, FLines[blockLine + 1] - offset);
        size_t next = 0;
        lineAt(text, 0, next); // the key line
        for (size_t pos = next; pos < text.size(); pos = next) {
            const std::string_view line = lineAt(text, pos, next);
            if (line.empty() || line[0] == ';' ||
                ((line[0] == ' ' || line[0] == '\t') && line.find_first_not_of(" \t") == npos)) {
                continue;
            }
            if (line[0] == '#') {
                link = link || line == "#link";
                continue;
            }
            if (line[0] == '[') {
                break; // a broken key line: what follows belonged to that key
            }
            std::string_view full = line;
            if (line.back() == '\\' && next < text.size()) {
                joined.assign(line);
                while (!joined.empty() && joined.back() == '\\' && next < text.size()) {
                    joined.pop_back();
                    std::string_view cont = lineAt(text, next, next);
                    cont.remove_prefix(std::min(cont.find_first_not_of(" \t"), cont.size()));
                    joined.append(cont);
                }
                full = joined;
            }
            size_t p = 0;
            if (name.data() == nullptr || (full[0] != '"' && full[0] != '@') ||
                !valueLineNames(full, name, p)) {
                continue;
            }
            while (p < full.size() && full[p] == ' ') {
                ++p;
            }
            if (p >= full.size() || full[p] != '=') {
                continue;
            }
            ++p;
            while (p < full.size() && full[p] == ' ') {
                ++p;
            }
            found.name.clear();
            if (full[0] == '"') {
                // A name spelled plainly is its bytes; one with escapes is read.
                const std::string_view spelled = full.substr(1, full.find('"', 1) - 1);
                if (std::all_of(spelled.begin(), spelled.end(), [](char c) {
                        return c != '\\' && static_cast<unsigned char>(c) < 0x80;
                    })) {
                    found.name.assign(spelled.begin(), spelled.end());
                } else {
                    size_t q = 1;
                    regtext::readQuoted(full, q, found.name);
                }
            }
            if (!regtext::parseValueData(full.substr(p), found.type, found.data)) {
                found.type = regtext::REG_NONE;
                found.data.clear();
            }
            any = true;
        }
    };
    if (key) {
        forEachOwnLine(key, scan);
    } else {
        for (uint32_t line = first; line < end; ++line) {
            scan(line);
        }
    }
    return any;
}

std::vector<Value> Hive::values(Key* key) const {
    ensureParsed(key);
    return key->content->values;
}

void Hive::setValue(Key* key, Value v) {
    checkChangeable(key);
    auto& values = key->content->values;
    const size_t i = findValue(values, v.name);
    if (i < values.size()) {
        values[i].type = v.type;
        values[i].data = std::move(v.data);
    } else {
        insertSorted(values, std::move(v));
    }
    touch(key);
}

bool Hive::deleteValue(Key* key, std::u16string_view name) {
    checkChangeable(key);
    auto& values = key->content->values;
    const size_t i = findValue(values, name);
    if (i == values.size()) {
        return false;
    }
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(i));
    touch(key);
    return true;
}

bool Hive::deleteTree(const Path& path) {
    Key* key = find(path);
    if (!key || key == FRoot) {
        return false;
    }
    ++FGeneration;
    Key* parent = key->parent;
    completeChildren(parent);
    auto& siblings = parent->children;
    siblings.erase(
        std::find_if(siblings.begin(), siblings.end(), [key](const Key* k) { return k == key; }));
    parent->reshaped = true;
    FModified = true;
    markChanged(parent);
    if (parent != FRoot) {
        ensureParsed(parent);
        if (!parent->content->badLine) {
            touch(parent);
        }
    }
    return true;
}

bool Hive::copyTree(const Path& from, const Path& to) {
    Key* source = find(from);
    if (!source || find(to)) {
        return false;
    }
    struct Copier {
        Hive& hive;
        void copy(Key* src, Key* dst) {
            hive.ensureParsed(src);
            hive.completeChildren(src);
            hive.content(dst).values = src->content->values;
            hive.touch(dst);
            for (const auto& child : src->children) {
                Key* made = hive.newKey(dst, child->name, child->lower);
                made->complete = true;
                hive.content(made).parsed = true;
                made->linkKnown = true;
                insertChild(dst, made);
                copy(child, made);
            }
        }
    };
    Key* target = create(to);
    ++FGeneration;
    Copier{*this}.copy(source, target);
    return true;
}

// A key with subkeys and nothing else of its own is implied by them, as Wine writes it.
bool Hive::keyBlockWritten(const Key* key) const {
    const Content& c = *key->content;
    return !c.values.empty() || !hasSubkeys(key) || c.className || key->link;
}

void Hive::emitKeyBlock(std::string& out, const Key* key) const {
    const Content& c = *key->content;
    std::u16string path;
    appendPath(path, key);
    out += '[';
    // Components are joined by an escaped backslash; each is escaped on its own.
    size_t start = 0;
    while (true) {
        const size_t sep = path.find(u'\\', start);
        regtext::appendEscaped(out, std::u16string_view(path).substr(start, sep - start), true);
        if (sep == std::u16string::npos) {
            break;
        }
        out += "\\\\";
        start = sep + 1;
    }
    out += "] ";
    out += std::to_string(regtext::filetimeToKeySeconds(c.filetime));
    out += '\n';
    out += regtext::formatTimeLine(c.filetime);
    out += '\n';
    if (c.className) {
        out += "#class=\"";
        regtext::appendEscaped(out, *c.className, false);
        out += "\"\n";
    }
    if (key->link) {
        out += "#link\n";
    }
    for (const auto& v : c.values) {
        out += regtext::formatValue(v);
        out += '\n';
    }
}

void Hive::emitOwnLines(Writer& out, const Key* key) const {
    if (key->regenerate) {
        if (!keyBlockWritten(key)) {
            return;
        }
        emitKeyBlock(out.beginText(), key);
        out.endText();
        return;
    }
    forEachOwnLine(key, [&](uint32_t line) { out.raw(FLines[line], FLines[line + 1]); });
}

// A subtree that did not change is its run of lines in the file; one that did is written key
// by key, with the runs between the keys that changed copied as they are.
void Hive::emitSubtree(Writer& out, const Key* key) const {
    if (key != FRoot && !key->changed && key->inFile) {
        out.raw(FLines[key->first], FLines[key->end]);
        return;
    }
    emitOwnLines(out, key);
    if (key->reshaped || !key->inFile) {
        for (const Key* child : key->children) {
            emitSubtree(out, child);
        }
        return;
    }
    // Its subkeys are those of the file: only those that changed are looked into.
    size_t at = FLines[key->own];
    for (const Key* child : key->children) {
        if (!child->changed) {
            continue;
        }
        out.raw(at, FLines[child->first]);
        emitSubtree(out, child);
        at = FLines[child->end];
    }
    out.raw(at, FLines[key->end]);
}

void Hive::markForRewrite(Key* key) {
    ensureParsed(key);
    key->regenerate = true;
    key->changed = true;
    for (const auto& child : key->children) {
        markForRewrite(child);
    }
}

void Hive::rewriteAll() {
    completeTree(FRoot);
    markForRewrite(FRoot);
    FModified = true;
}

Hive::Image Hive::image() const {
    if (!FModified) {
        Image image;
        image.FSlices.emplace_back(FBytes.view());
        return image;
    }
    Writer out(FBytes);
    out.raw(0, FHeaderEnd);
    emitSubtree(out, FRoot);
    return out.finish();
}

std::string Hive::serialize() const {
    if (!FModified) {
        return std::string(FBytes.view());
    }
    return image().join();
}

Hive::Stats Hive::stats() const {
    Stats s = FStats;
    s.lazy = FInOrder;
    return s;
}

} // namespace kvt
