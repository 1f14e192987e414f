// One registry file of a Wine prefix in memory: the key tree, with each key's original
// lines kept so that an untouched key is written back byte for byte. Values are read from
// those lines only when a key is first looked into, so that loading a large file stays fast.
#pragma once

#include "platform/reg_text.h"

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

    // Parses a file's bytes. `fileName` names the file in messages; `expectedArch` is the
    // prefix's "win64" or "win32". Raises HiveError when Wine would refuse the whole file.
    static std::unique_ptr<Hive> parse(std::string bytes, const std::string& fileName,
                                       std::string_view expectedArch);
    // An empty file with Wine's header, for a registry file that does not exist yet.
    static std::unique_ptr<Hive> empty(std::string_view relativeTo, std::string_view arch);

    ~Hive();

    // The file as Wine would read it back: the original bytes when nothing changed.
    std::string serialize() const;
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
    std::u16string name(const Key* key) const;

  private:
    Hive();
    void ensureParsed(Key* key) const;
    const regtext::Value* probeValue(Key* key, std::u16string_view name) const;
    void parseKeyLines(Key* key) const;
    void touch(Key* key);
    void checkChangeable(Key* key) const;
    void emitKeys(std::string& out, const Key* key) const;
    void emitKeyBlock(std::string& out, const Key* key) const;
    void appendPath(std::u16string& out, const Key* key) const;
    void markForRewrite(Key* key);

    std::string FBytes; // the file as loaded; raw key blocks point into it
    std::string FFileName;
    size_t FHeaderEnd = 0;
    std::unique_ptr<Arena> FArena; // owns every key of the tree, removed ones included
    Key* FRoot;
    bool FModified = false;
    uint64_t FLoadTime = 0;
    uint64_t FGeneration = 0;
    uint64_t FSerial = 0;
};

} // namespace kvt
