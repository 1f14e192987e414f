/*
 * Holds a Wine registry file as a tree of keys, reads values only when asked, and writes untouched
 * keys back from their original lines. Loading records each key's lines as offsets into FBytes, so
 * those bytes must not change while the hive lives. ensureParsed turns the lines into values once;
 * before that, value and isLink answer from the raw text. Changes mark keys through touch, and
 * serialize then mixes blocks generated from the tree with blocks copied from FBytes.
 */
#include "platform/hive.h"

#include "platform/codepage.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace kvt {

using regtext::Value;

// One key of the tree. A key that the file names only as part of a deeper path has no blocks, and
// so no lines to read or copy.
struct Hive::Key {
    struct Block {
        size_t offset;
        size_t length;
    };

    // The key's lines in the loaded file: almost always one block, kept without a heap
    // allocation; a key written twice in a file keeps both.
    class Blocks {
      public:
        // FMore is either empty or holds all the blocks, not just the later ones, so begin and end
        // span one contiguous array in both cases.
        const Block* begin() const { return FMore.empty() ? FOne : FMore.data(); }
        const Block* end() const { return begin() + FCount; }
        Block& back() { return FMore.empty() ? FOne[0] : FMore.back(); }
        void push_back(const Block& b) {
            // Going from one block to two, the first is copied into FMore ahead of the new one;
            // without that, iteration would miss it and run past the end.
            if (FCount == 1) {
                FMore.push_back(FOne[0]);
            }
            if (FCount == 0) {
                FOne[0] = b;
            } else {
                FMore.push_back(b);
            }
            ++FCount;
        }

      private:
        Block FOne[1] = {};
        std::vector<Block> FMore;
        size_t FCount = 0;
    };

    std::u16string_view name;  // in the hive's arena
    std::u16string_view lower; // likewise
    Key* parent = nullptr;
    std::vector<Key*> children; // sorted by `lower`; the keys live in the hive's arena
    Blocks blocks;

    // Filled from the blocks on first use.
    bool parsed = false;
    std::vector<Value> values; // sorted by lower-cased name
    uint64_t filetime = 0;
    std::optional<std::u16string> className;
    bool link = false;
    bool linkKnown = false; // `link` was looked up before the values were read
    uint32_t badLine = 0;   // first line that cannot be read back, 0 when none
    std::string badReason;

    bool regenerate = false; // written from the tree, not from its original lines
    // Held by pointer, so that a Value handed out by value() does not move when another probe
    // grows the vector.
    std::vector<std::unique_ptr<Value>> probed; // looked up before the key was read whole
};

// Keys and their names are allocated in chunks: a large file has tens of thousands of keys,
// and none is freed before the whole tree is.
struct Hive::Arena {
    std::vector<std::unique_ptr<Key[]>> keyChunks;
    Key* nextKey = nullptr;
    size_t keysLeft = 0;
    std::vector<std::unique_ptr<char16_t[]>> textChunks;
    char16_t* nextText = nullptr;
    size_t textLeft = 0;

    Key* newKey() {
        if (keysLeft == 0) {
            constexpr size_t kChunk = 1024;
            keyChunks.emplace_back(new Key[kChunk]);
            nextKey = keyChunks.back().get();
            keysLeft = kChunk;
        }
        --keysLeft;
        return nextKey++;
    }

    // Copies s into the arena and returns a view of the copy, valid as long as the arena. When s
    // does not fit, the rest of the current chunk is given up; text over 65536 units gets a chunk
    // of its own size.
    std::u16string_view text(std::u16string_view s) {
        if (s.size() > textLeft) {
            const size_t n = std::max<size_t>(1 << 16, s.size());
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

// Returns the line at pos without its LF or CRLF and sets next to the start of the following line,
// or to the end of the text. For "ab\r\ncd" at 0 it returns "ab" and sets next to 4.
std::string_view lineAt(std::string_view bytes, size_t pos, size_t& next) {
    const void* nl = std::memchr(bytes.data() + pos, '\n', bytes.size() - pos);
    const size_t end =
        nl ? static_cast<size_t>(static_cast<const char*>(nl) - bytes.data()) : bytes.size();
    next = nl ? end + 1 : end;
    std::string_view line = bytes.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

// Splits at '\\' without copying; empty components (doubled, leading or trailing
// separators) are dropped.
void splitInto(std::u16string_view path, std::vector<std::u16string_view>& parts) {
    parts.clear();
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find(u'\\', pos);
        if (end == std::u16string_view::npos) {
            end = path.size();
        }
        if (end > pos) {
            parts.push_back(path.substr(pos, end - pos));
        }
        pos = end + 1;
    }
}

// `lower` must already be lower-cased; only `name` is folded here, unit by unit, so no buffer is
// needed.
bool equalsLowered(std::u16string_view lower, std::u16string_view name) {
    if (lower.size() != name.size()) {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        if (regtext::lowerUnit(name[i]) != lower[i]) {
            return false;
        }
    }
    return true;
}

// "a\n\n" and a lone "\n" count as ending in a blank line, "a\n" does not; a carriage return
// before the last newline is allowed.
bool endsWithBlankLine(const std::string& out) {
    if (out.empty() || out.back() != '\n') {
        return false;
    }
    size_t i = out.size() - 1; // the final newline
    if (i > 0 && out[i - 1] == '\r') {
        --i;
    }
    return i == 0 || out[i - 1] == '\n';
}

// Adds one newline after a finished line and two after an unfinished one. Copied blocks often end
// in their own blank line, and get no second one.
void separate(std::string& out) {
    if (endsWithBlankLine(out)) {
        return;
    }
    out += (!out.empty() && out.back() == '\n') ? "\n" : "\n\n";
}

// Stops at the first character that is no hexadecimal digit, so empty text gives 0. "1f" gives (1
// << 4) | 15 = 31.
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

// A binary search: `lower` must be lower-cased in the same way as the stored names, or a child
// that exists is missed. Null when there is none.
Hive::Key* findChild(const Hive::Key* key, std::u16string_view lower) {
    const auto& c = key->children;
    auto it =
        std::lower_bound(c.begin(), c.end(), lower,
                         [](const Hive::Key* k, std::u16string_view l) { return k->lower < l; });
    return (it != c.end() && (*it)->lower == lower) ? *it : nullptr;
}

// The caller must have checked that no child has this name, since a duplicate is not looked for
// here. Both names are copied into the arena, so they may point into a buffer that is reused, as
// in parse.
Hive::Key* addChild(Hive::Arena& arena, Hive::Key* key, std::u16string_view name,
                    std::u16string_view lower) {
    Hive::Key* child = arena.newKey();
    child->name = arena.text(name);
    child->lower = arena.text(lower);
    child->parent = key;
    auto& c = key->children;
    if (c.empty() || c.back()->lower < child->lower) {
        c.push_back(child); // files list siblings in order: the usual case
    } else {
        auto it = std::lower_bound(
            c.begin(), c.end(), child->lower,
            [](const Hive::Key* k, std::u16string_view l) { return k->lower < l; });
        c.insert(it, child);
    }
    return child;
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

} // namespace

// FRoot is made from FArena, so FArena must be declared before it in the class. The root is the
// nameless top of the tree; marked as parsed, it is never read from lines.
Hive::Hive() : FArena(std::make_unique<Arena>()), FRoot(FArena->newKey()) {
    FRoot->parsed = true;
    FLoadTime = regtext::currentFiletime();
    // Shared by all hives and atomic, so that hives made on different threads get different
    // serials.
    static std::atomic<uint64_t> serials{0};
    FSerial = ++serials;
}

Hive::~Hive() = default;

std::unique_ptr<Hive> Hive::empty(std::string_view relativeTo, std::string_view arch) {
    std::unique_ptr<Hive> hive(new Hive());
    hive->FBytes = "WINE REGISTRY Version 2\n;; All keys relative to " + std::string(relativeTo) +
                   "\n\n#arch=" + std::string(arch) + "\n";
    hive->FHeaderEnd = hive->FBytes.size();
    hive->FModified = true; // a new file is written in full
    return hive;
}

// Finds the key lines and builds the tree but reads no values, so damage inside a key shows only
// in ensureParsed. Throws HiveError for a wrong first line or another architecture; a header
// without an #arch line is accepted.
std::unique_ptr<Hive> Hive::parse(std::string bytes, const std::string& fileName,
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
        if (!line.empty() && line[0] == '[' &&
            regtext::findKeyPathEnd(line, 1) != std::string_view::npos) {
            break;
        }
        if (line.rfind("#arch=", 0) == 0 && line.substr(6) != expectedArch) {
            throw HiveError(fileName + ":" + std::to_string(lineNo) +
                            ": the file is for another architecture (" + std::string(line) +
                            ") than the prefix (#arch=" + std::string(expectedArch) + ").");
        }
    }
    hive->FHeaderEnd = std::min(pos, all.size());

    // Then one block per key line, found by the line break before its '['. A broken key
    // line (no ']') stays with the block before it; see ensureParsed.
    std::vector<Key*> stack; // keys of the previous key line's path
    std::u16string pathBuffer;
    std::u16string lower;
    std::vector<std::u16string_view> parts;
    while (pos < all.size()) {
        const std::string_view line = lineAt(all, pos, next);
        const size_t end = regtext::findKeyPathEnd(line, 1);
        regtext::unescapeKeyPathInto(line.substr(1, end - 1), pathBuffer);
        splitInto(pathBuffer, parts);
        Key* key = hive->FRoot;
        size_t depth = 0;
        // Consecutive keys share most of their path: reuse the previous walk.
        while (depth < parts.size() && depth < stack.size() &&
               equalsLowered(stack[depth]->lower, parts[depth])) {
            key = stack[depth];
            ++depth;
        }
        // Drops the keys below the shared part. After Software\Wine\Drivers, the path
        // Software\Wine\Fonts matches to depth 2, so only Fonts has to be found or added.
        stack.resize(depth);
        for (; depth < parts.size(); ++depth) {
            lower.assign(parts[depth]);
            for (auto& c : lower) {
                c = regtext::lowerUnit(c);
            }
            // Files list siblings in order: a new key usually sorts after the last child.
            const auto& siblings = key->children;
            Key* child = siblings.empty() || siblings.back()->lower < std::u16string_view(lower)
                             ? nullptr
                             : findChild(key, lower);
            key = child ? child : addChild(*hive->FArena, key, parts[depth], lower);
            stack.push_back(key);
        }
        const size_t blockStart = pos;
        pos = all.size();
        // Starts at the newline that ends this key line, so that a key line right after it is
        // found. In "[a]\n[b]\n", next is 4, the search starts at 3 and the next block at 4.
        for (size_t search = next > 0 ? next - 1 : next;;) {
            const size_t hit = all.find("\n[", search);
            if (hit == std::string_view::npos) {
                break;
            }
            size_t ignored = 0;
            if (regtext::findKeyPathEnd(lineAt(all, hit + 1, ignored), 1) !=
                std::string_view::npos) {
                pos = hit + 1;
                break;
            }
            search = hit + 1;
        }
        // A key line met again leads to the same key, so its lines become a further block, which
        // ensureParsed reads after the earlier ones.
        key->blocks.push_back({blockStart, pos - blockStart});
    }
    return hive;
}

// Fills the key from its blocks, once; damage is recorded in badLine and badReason, not thrown.
// Although const, it writes to the key, so threads that share a hive need a lock even for lookups
// that come here.
void Hive::ensureParsed(Key* key) const {
    if (key->parsed) {
        return;
    }
    key->parsed = true;
    key->probed.clear();
    uint64_t keyLineTime = 0;
    bool haveKeyLineTime = false;
    std::string_view all = FBytes;
    for (const auto& block : key->blocks) {
        std::string_view text = all.substr(block.offset, block.length);
        size_t next = 0;
        uint32_t lineNo = 1; // within the block; made absolute only for a message
        auto markBad = [&](uint32_t line, const char* reason) {
            if (!key->badLine) {
                const auto before = std::count(
                    all.begin(), all.begin() + static_cast<std::ptrdiff_t>(block.offset), '\n');
                key->badLine = static_cast<uint32_t>(before) + line;
                key->badReason = reason;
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
            // strtoull gives its largest value on overflow, which this test turns away too.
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
                    // A time that reads as 0 is skipped, which leaves the key line's seconds or
                    // the load time to fill in.
                    if (uint64_t t = parseHex64(line.substr(6))) {
                        key->filetime = t;
                    }
                } else if (line.rfind("#class=\"", 0) == 0) {
                    size_t p = 8;
                    std::u16string cls;
                    if (regtext::readQuoted(line, p, cls)) {
                        key->className = cls;
                    } else {
                        markBad(lineNo, "unterminated class name");
                    }
                } else if (line == "#link") {
                    key->link = true;
                }
                continue; // Wine ignores other directives
            }
            // Inside a block, a '[' line can only be one without a closing bracket, since parse
            // starts a new block at the others.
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
                // On a blank line find_first_not_of gives npos, and min turns that into removing
                // the whole line.
                cont.remove_prefix(std::min(cont.find_first_not_of(" \t"), cont.size()));
                joined.append(cont);
                // Set again after each append, since growing joined can move its characters and
                // leave the old view dangling.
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
                // The empty value is only for readers: the mark makes checkChangeable refuse
                // changes to the key, so setValue cannot cause it to replace the original line.
                markBad(valueLine, "malformed value");
            } else if (!ok) {
                markBad(valueLine, "unrecognized line");
                continue;
            }
            const size_t i = findValue(key->values, v.name);
            if (i < key->values.size()) {
                key->values[i].type = v.type; // the first spelling stays, the last data wins
                key->values[i].data = std::move(v.data);
            } else {
                insertSorted(key->values, std::move(v));
            }
        }
    }
    // In order of preference: the #time line, the seconds on the key line, the time the hive was
    // made.
    if (!key->filetime) {
        key->filetime = haveKeyLineTime ? keyLineTime : FLoadTime;
    }
}

std::u16string Hive::name(const Key* key) const {
    return std::u16string(key->name);
}

// Recursion writes the ancestors first. The root is left out, so a key right under it gets no
// leading separator: Software, then Software\Wine.
void Hive::appendPath(std::u16string& out, const Key* key) const {
    if (!key->parent || !key->parent->parent) {
        out += key->name;
        return;
    }
    appendPath(out, key->parent);
    out += u'\\';
    out += key->name;
}

// Has to run before a key's values are changed: a changed key is written from the tree, and a line
// that could not be read is not in the tree.
void Hive::checkChangeable(Key* key) const {
    ensureParsed(key);
    if (key->badLine) {
        std::u16string path;
        appendPath(path, key);
        throw HiveError(FFileName + ":" + std::to_string(key->badLine) + ": " + key->badReason +
                        " in key " + utf16ToCp1252(path) +
                        "; the key is left as it is, so that nothing of it is lost.");
    }
}

// Reading must come first: a later ensureParsed would put the file's data and time back over the
// change.
void Hive::touch(Key* key) {
    ensureParsed(key);
    key->regenerate = true;
    key->filetime = regtext::currentFiletime();
    FModified = true;
}

// An empty path gives the root, and the first missing part gives null. Links are not followed.
Hive::Key* Hive::find(const Path& path) const {
    Key* key = FRoot;
    for (const auto& part : path) {
        key = findChild(key, regtext::lowerName(part));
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
    return findChild(parent, lower);
}

// Adds the parts of the path that are missing; a key that already exists is returned as it is,
// with its old time.
Hive::Key* Hive::create(const Path& path) {
    Key* key = FRoot;
    for (const auto& part : path) {
        std::u16string lower = regtext::lowerName(part);
        Key* child = findChild(key, lower);
        if (!child) {
            // Counts changes to the set of keys: create, copyTree and deleteTree raise it, while
            // setValue and deleteValue do not.
            ++FGeneration;
            child = addChild(*FArena, key, part, lower);
            child->parsed = true;
            touch(child);
            // A new subkey changes its parent's time, as in Wine; a parent holding lines we
            // cannot read back keeps its lines (and its old time) instead.
            if (key != FRoot) {
                ensureParsed(key);
                if (!key->badLine) {
                    touch(key);
                }
            }
        }
        key = child;
    }
    return key;
}

std::vector<std::u16string> Hive::subkeyNames(const Key* key) const {
    std::vector<std::u16string> names;
    names.reserve(key->children.size());
    for (const auto& child : key->children) {
        names.emplace_back(child->name);
    }
    return names;
}

bool Hive::isLink(Key* key) const {
    if (!key->parsed && !key->linkKnown) {
        // Without reading the values: is there a "#link" line in the key's blocks?
        for (const auto& block : key->blocks) {
            const std::string_view text =
                std::string_view(FBytes).substr(block.offset, block.length);
            for (size_t at = text.find("\n#link"); at != std::string_view::npos;
                 at = text.find("\n#link", at + 1)) {
                const size_t after = at + 6;
                // Offset 6 is just past the newline and #link; asking for a line end there keeps a
                // line such as #linked from counting.
                if (after == text.size() || text[after] == '\n' || text[after] == '\r') {
                    key->link = true;
                }
            }
        }
        key->linkKnown = true;
    }
    return key->link;
}

std::u16string Hive::linkTarget(Key* key) const {
    const Value* v = value(key, u"SymbolicLinkValue");
    return v ? regtext::dataUnits(v->data) : std::u16string{};
}

// The hive owns the result, null when there is no such value. A pointer from an unread key ends
// when the key is read whole, and one from a read key must not be kept across changes to its
// values.
const Value* Hive::value(Key* key, std::u16string_view name) const {
    if (!key->parsed) {
        return probeValue(key, name);
    }
    const size_t i = findValue(key->values, name);
    return i < key->values.size() ? &key->values[i] : nullptr;
}

// One value of a key not read yet, found by its line alone: listing thousands of keys reads
// one value of each, and reading all of them would cost more than the load.
const Value* Hive::probeValue(Key* key, std::u16string_view name) const {
    std::optional<Value> found;
    std::string_view all = FBytes;
    for (const auto& block : key->blocks) {
        std::string_view text = all.substr(block.offset, block.length);
        size_t next = 0;
        lineAt(text, 0, next); // the key line
        for (size_t pos = next; pos < text.size(); pos = next) {
            std::string_view line = lineAt(text, pos, next);
            if (line.empty() || (line[0] != '"' && line[0] != '@')) {
                if (!line.empty() && line[0] == '[') {
                    break; // a broken key line: what follows is not this key's
                }
                continue;
            }
            Value v;
            size_t p = 1;
            // An @ line leaves v.name empty, so asking for the empty name finds the default value.
            if (line[0] == '"' && !regtext::readQuoted(line, p, v.name)) {
                continue;
            }
            if (regtext::compareLowered(v.name, name) != 0) {
                continue;
            }
            std::string joined(line);
            while (!joined.empty() && joined.back() == '\\' && next < text.size()) {
                joined.pop_back();
                std::string_view cont = lineAt(text, next, next);
                cont.remove_prefix(std::min(cont.find_first_not_of(" \t"), cont.size()));
                joined.append(cont);
            }
            while (p < joined.size() && joined[p] == ' ') {
                ++p;
            }
            if (p >= joined.size() || joined[p] != '=') {
                continue;
            }
            ++p;
            while (p < joined.size() && joined[p] == ' ') {
                ++p;
            }
            if (!regtext::parseValueData(std::string_view(joined).substr(p), v.type, v.data)) {
                v.type = regtext::REG_NONE;
                v.data.clear();
            }
            found = std::move(v); // the last line of a name wins, as when all are read
        }
    }
    if (!found) {
        return nullptr;
    }
    // Each successful probe adds an entry, even for a name asked for before, so earlier pointers
    // stay valid.
    key->probed.push_back(std::make_unique<Value>(std::move(*found)));
    return key->probed.back().get();
}

std::vector<Value> Hive::values(Key* key) const {
    ensureParsed(key);
    return key->values;
}

// checkChangeable throws before anything is altered. A value that exists keeps the spelling of its
// name and takes only the new type and data.
void Hive::setValue(Key* key, Value v) {
    checkChangeable(key);
    const size_t i = findValue(key->values, v.name);
    if (i < key->values.size()) {
        key->values[i].type = v.type;
        key->values[i].data = std::move(v.data);
    } else {
        insertSorted(key->values, std::move(v));
    }
    touch(key);
}

bool Hive::deleteValue(Key* key, std::u16string_view name) {
    checkChangeable(key);
    const size_t i = findValue(key->values, name);
    if (i == key->values.size()) {
        return false;
    }
    key->values.erase(key->values.begin() + static_cast<std::ptrdiff_t>(i));
    touch(key);
    return true;
}

// Unlinking the key from its parent takes the whole subtree out of what serialize writes. The Key
// objects themselves stay in the arena until the hive goes.
bool Hive::deleteTree(const Path& path) {
    Key* key = find(path);
    if (!key || key == FRoot) {
        return false;
    }
    ++FGeneration;
    Key* parent = key->parent;
    auto& siblings = parent->children;
    siblings.erase(
        std::find_if(siblings.begin(), siblings.end(), [key](const Key* k) { return k == key; }));
    // Set here as well as in touch, because a parent that is the root or has a bad line is not
    // touched, and serialize would then return the old bytes.
    FModified = true;
    if (parent != FRoot) {
        ensureParsed(parent);
        if (!parent->badLine) {
            touch(parent);
        }
    }
    return true;
}

// Does nothing when the source is missing or the target exists, so a copy is not merged into an
// existing key. The copies get the current time, not the source's.
bool Hive::copyTree(const Path& from, const Path& to) {
    Key* source = find(from);
    if (!source || find(to)) {
        return false;
    }
    struct Copier {
        Hive& hive;
        void copy(Key* src, Key* dst) {
            hive.ensureParsed(src);
            dst->values = src->values;
            hive.touch(dst);
            for (const auto& child : src->children) {
                Key* made = addChild(*hive.FArena, dst, child->name, child->lower);
                made->parsed = true;
                copy(child, made);
            }
        }
    };
    Key* target = create(to);
    ++FGeneration;
    Copier{*this}.copy(source, target);
    return true;
}

void Hive::emitKeyBlock(std::string& out, const Key* key) const {
    // A key with nothing but subkeys is left out, since their paths bring it back on loading; an
    // empty key without subkeys has to be written or it would be lost.
    const bool written =
        !key->values.empty() || key->children.empty() || key->className || key->link;
    if (!written) {
        return;
    }
    separate(out);
    std::u16string path;
    appendPath(path, key);
    out += '[';
    // Components are joined by an escaped backslash; each is escaped on its own.
    size_t start = 0;
    while (true) {
        const size_t sep = path.find(u'\\', start);
        // For the last part sep is npos, and the oversized count makes substr take the rest.
        regtext::appendEscaped(out, std::u16string_view(path).substr(start, sep - start), true);
        if (sep == std::u16string::npos) {
            break;
        }
        out += "\\\\";
        start = sep + 1;
    }
    out += "] ";
    // Whole seconds only; the time line that follows comes from the full value.
    out += std::to_string(regtext::filetimeToKeySeconds(key->filetime));
    out += '\n';
    out += regtext::formatTimeLine(key->filetime);
    out += '\n';
    if (key->className) {
        out += "#class=\"";
        regtext::appendEscaped(out, *key->className, false);
        out += "\"\n";
    }
    if (key->link) {
        out += "#link\n";
    }
    for (const auto& v : key->values) {
        out += regtext::formatValue(v);
        out += '\n';
    }
}

// Parents come before their subkeys, and subkeys follow in lower-cased order. A key not marked for
// regeneration is copied with all its blocks, so its comments and unreadable lines survive.
void Hive::emitKeys(std::string& out, const Key* key) const {
    if (key != FRoot) {
        if (key->regenerate) {
            emitKeyBlock(out, key);
        } else {
            for (const auto& block : key->blocks) {
                separate(out);
                out.append(FBytes, block.offset, block.length);
            }
        }
    }
    for (const auto& child : key->children) {
        emitKeys(out, child);
    }
}

// Unlike touch, this leaves the key's time alone. The key is read first because its lines will no
// longer be copied.
void Hive::markForRewrite(Key* key) {
    if (key != FRoot) {
        ensureParsed(key);
        key->regenerate = true;
    }
    for (const auto& child : key->children) {
        markForRewrite(child);
    }
}

void Hive::rewriteAll() {
    markForRewrite(FRoot);
    FModified = true;
}

// Without changes the loaded bytes come back exactly. Otherwise the header is copied as it was and
// the keys follow in tree order, which can differ from their order in the loaded file.
std::string Hive::serialize() const {
    if (!FModified) {
        return FBytes;
    }
    std::string out;
    out.reserve(FBytes.size() + 4096);
    out.append(FBytes, 0, FHeaderEnd);
    emitKeys(out, FRoot);
    // Text that ends in three newlines is cut back to one.
    while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') {
        out.pop_back(); // Wine ends the file with the last line of the last key
    }
    if (!out.empty() && out.back() != '\n') {
        out += '\n';
    }
    return out;
}

} // namespace kvt
