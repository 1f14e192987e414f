// One registry file of a Wine prefix in memory. Loading finds the key lines and nothing more;
// a key is built when it is first looked up and its values are read from its lines when it
// is first looked into, so that loading a large file costs little more than reading it, and
// what a lookup costs does not grow with the rest of the file. Each key's original lines are
// kept, so that an untouched key is written back byte for byte.
#pragma once

#include "platform/file_bytes.h"
#include "platform/registry/reg_text.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kvt {

// A file that Wine would not load as a whole, or a key that cannot be changed safely.
class HiveError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Hive {
  public:
    struct Key;
    struct Arena;
    using Path = std::vector<std::u16string>;

    // The bytes of the file as it is to be written: slices of the loaded file for the keys
    // that did not change, new text for those that did. Valid while the hive lives unchanged.
    class Image {
      public:
        const std::vector<std::string_view>& slices() const { return FSlices; }
        size_t size() const;
        std::string join() const;

      private:
        friend class Hive;
        std::vector<std::string_view> FSlices;
        std::unique_ptr<std::string> FText; // the new text the slices point into
    };

    // A subkey's name with one of its values, as listed by subkeyValues.
    struct SubkeyValue {
        std::u16string name;
        std::optional<regtext::Value> value;
        bool link = false; // a link key: its value lies where the link leads
    };

    // What loading and looking up have built so far (for tests of the laziness).
    struct Stats {
        bool lazy = false;    // the keys are in Wine's order, so the tree is built on demand
        size_t keysBuilt = 0; // keys of the file made into tree keys
        size_t keysRead = 0;  // keys whose values were read whole
    };

    // Parses a file's bytes. `fileName` names the file in messages; `expectedArch` is the
    // prefix's "win64" or "win32". Raises HiveError when Wine would refuse the whole file.
    static std::unique_ptr<Hive> parse(FileBytes bytes, const std::string& fileName,
                                       std::string_view expectedArch);
    static std::unique_ptr<Hive> parse(std::string bytes, const std::string& fileName,
                                       std::string_view expectedArch) {
        return parse(FileBytes(std::move(bytes)), fileName, expectedArch);
    }
    // An empty file with Wine's header, for a registry file that does not exist yet.
    static std::unique_ptr<Hive> empty(std::string_view relativeTo, std::string_view arch);

    ~Hive();

    // The file as Wine would read it back: the original bytes when nothing changed.
    std::string serialize() const;
    // The same bytes without joining them, for writing.
    Image image() const;
    bool modified() const { return FModified; }
    // Changes whenever keys are added or removed, so that callers may keep Key pointers
    // between calls while it stays the same.
    uint64_t generation() const { return FGeneration; }
    // Unique to this tree among all trees loaded in the process: a new tree may be allocated
    // where an old one was, so callers must not tell them apart by address.
    uint64_t serial() const { return FSerial; }
    // Writes every key from the tree, as Wine rewrites a whole file (keeping each key's time).
    void rewriteAll();
    void setFileName(std::string fileName) { FFileName = std::move(fileName); }

    // Navigation. Paths are components below the root; lookups ignore letter case.
    Key* find(const Path& path) const;
    Key* child(const Key* parent, std::u16string_view name) const;
    Key* root() const { return FRoot; }
    Key* create(const Path& path); // creates what is missing; returns the key
    std::vector<std::u16string> subkeyNames(const Key* key) const;
    // The subkeys of `key` in order, each with its value `valueName` (none when absent), read
    // straight from the subkeys' lines: listing thousands of subkeys builds none of them.
    std::vector<SubkeyValue> subkeyValues(const Key* key, std::u16string_view valueName) const;
    // The same without a copy of each: `visit` gets the name, the value (null when absent) and
    // whether the subkey is a link, valid during the call only. It may look keys up, but must
    // not change the hive.
    using SubkeyVisitor =
        std::function<void(std::u16string_view name, const regtext::Value* value, bool link)>;
    void forEachSubkeyValue(const Key* key, std::u16string_view valueName,
                            const SubkeyVisitor& visit) const;
    // How many subkeys `key` has, counted from their lines without building them.
    size_t subkeyCount(const Key* key) const;
    // At least subkeyCount, found without reading a subkey: for making room before a listing.
    size_t subkeyCountAtMost(const Key* key) const;
    bool isLink(Key* key) const;
    std::u16string linkTarget(Key* key) const; // the link's "SymbolicLinkValue" text

    const regtext::Value* value(Key* key, std::u16string_view name) const;
    // Changing a key: raises HiveError when the key holds lines that cannot be read back.
    void setValue(Key* key, regtext::Value value);
    bool deleteValue(Key* key, std::u16string_view name);
    bool deleteTree(const Path& path); // the key and everything below it
    // Copies values and subkeys of `from` into a new key `to`; false when `from` is missing
    // or `to` exists.
    bool copyTree(const Path& from, const Path& to);

    std::vector<regtext::Value> values(Key* key) const;

    // The first line of each key that Wine would drop or that cannot be read back, with the
    // reason and the key's path, in the tree's order. Reads the whole file: for a check of
    // it, not for everyday lookups.
    struct UnreadableLine {
        uint32_t line;
        std::string reason;
        std::u16string key;
    };
    std::vector<UnreadableLine> unreadableLines() const;
    std::u16string name(const Key* key) const;

    Stats stats() const;

  private:
    struct Content;
    class Writer;

    Hive();
    void indexKeyLines(size_t from);
    void buildWholeTree();
    std::string_view rawPath(uint32_t line) const;
    Key* lookup(const Key* parent, std::u16string_view lower) const;
    Key* newKey(Key* parent, std::u16string_view name, std::u16string_view lower) const;
    void completeChildren(Key* key) const;
    void completeTree(Key* key) const;
    template <typename F> void forEachOwnLine(const Key* key, F&& f) const;
    void ensureParsed(Key* key) const;
    Content& content(Key* key) const;
    bool parsed(const Key* key) const;
    bool scanLines(const Key* key, uint32_t first, uint32_t end, std::u16string_view name,
                   regtext::Value& found, bool& link) const;
    void touch(Key* key);
    void markChanged(Key* key);
    void checkChangeable(Key* key) const;
    bool hasSubkeys(const Key* key) const;
    void emitSubtree(Writer& out, const Key* key) const;
    void emitOwnLines(Writer& out, const Key* key) const;
    bool keyBlockWritten(const Key* key) const;
    void emitKeyBlock(std::string& out, const Key* key) const;
    void appendPath(std::u16string& out, const Key* key) const;
    void markForRewrite(Key* key);

    FileBytes FBytes; // the file as loaded; raw key blocks point into it
    std::string FFileName;
    size_t FHeaderEnd = 0;
    // Where each key line starts, in file order, then the file's size: key line i's block is
    // the bytes up to the start of line i + 1.
    std::vector<size_t> FLines;
    // The key lines are in the tree's order (as Wine writes them): every key's subtree is a
    // run of lines, found by binary search. Otherwise the whole tree is built at load.
    bool FInOrder = true;
    std::unique_ptr<Arena> FArena; // owns every key of the tree, removed ones included
    Key* FRoot;
    bool FModified = false;
    uint64_t FLoadTime = 0;
    uint64_t FGeneration = 0;
    uint64_t FSerial = 0;
    mutable Stats FStats;
};

} // namespace kvt
