// Any bytes as a registry file. The parser either refuses them with HiveError or gives a tree
// for which:
// - the file is written back byte for byte while nothing changed;
// - a full rewrite loads again, with the same keys and values, and rewrites to itself;
// - a value looked up before its key was read is the value read with the whole key;
// - changes (a value set, a key created, a subtree deleted) are in the file written next,
//   and every key they did not touch keeps its lines as they were.
#include "platform/registry/hive.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kvt::Hive;
using kvt::regtext::Value;

[[noreturn]] void fail(const char* what, const std::string& first = {},
                       const std::string& second = {}) {
    std::fprintf(stderr, "hive_fuzzer: %s\n", what);
    if (!first.empty() || !second.empty()) {
        std::fprintf(stderr, "--- first (%zu bytes)\n%s\n--- second (%zu bytes)\n%s\n",
                     first.size(), first.c_str(), second.size(), second.c_str());
    }
    std::abort();
}

std::unique_ptr<Hive> parse(const std::string& bytes) {
    return Hive::parse(bytes, "fuzz.reg", "win64");
}

std::u16string lowered(const Hive::Path& path) {
    std::u16string out;
    for (const auto& part : path) {
        out += kvt::regtext::lowerName(part);
        out += u'\\';
    }
    return out;
}

bool sameValues(const std::vector<Value>& a, const std::vector<Value>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].data != b[i].data) {
            return false;
        }
    }
    return true;
}

// Every key of a tree with its values, by lower-cased path.
using Content = std::map<std::u16string, std::vector<Value>>;

void collect(Hive& hive, Hive::Key* key, Hive::Path& path, Content& out) {
    out[lowered(path)] = hive.values(key);
    for (const auto& name : hive.subkeyNames(key)) {
        Hive::Key* child = hive.child(key, name);
        if (!child) {
            fail("a listed subkey cannot be found");
        }
        path.push_back(name);
        collect(hive, child, path, out);
        path.pop_back();
    }
}

bool sameContent(const Content& a, const Content& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || !sameValues(i->second, j->second)) {
            return false;
        }
    }
    return true;
}

Content contentOf(Hive& hive) {
    Content content;
    Hive::Path path;
    collect(hive, hive.root(), path, content);
    return content;
}

// The key blocks of a file as the parser splits it: from a line beginning with '[' and
// holding the closing ']' up to the next such line.
struct Block {
    Hive::Path path;
    std::string_view text; // without the blank lines that end it
};

std::vector<Block> blocksOf(std::string_view file) {
    std::vector<size_t> starts;
    for (size_t pos = file.find('\n'); pos != std::string_view::npos;
         pos = file.find('\n', pos + 1)) {
        const size_t start = pos + 1;
        const std::string_view line = file.substr(start, file.find('\n', start) - start);
        if (!line.empty() && line[0] == '[' &&
            kvt::regtext::findKeyPathEnd(line, 1) != std::string_view::npos) {
            starts.push_back(start);
        }
    }
    std::vector<Block> blocks;
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : file.size();
        std::string_view text = file.substr(starts[i], end - starts[i]);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.remove_suffix(1);
        }
        const std::string_view line = text.substr(0, text.find('\n'));
        const std::u16string path = kvt::regtext::unescapeKeyPath(
            line.substr(1, kvt::regtext::findKeyPathEnd(line, 1) - 1));
        Block block{{}, text};
        for (size_t p = 0; p <= path.size();) {
            size_t sep = path.find(u'\\', p);
            if (sep == std::u16string::npos) {
                sep = path.size();
            }
            if (sep > p) {
                block.path.push_back(path.substr(p, sep - p));
            }
            p = sep + 1;
        }
        blocks.push_back(std::move(block));
    }
    return blocks;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<Hive> hive;
    try {
        hive = parse(input);
    } catch (const kvt::HiveError&) {
        return 0;
    }
    if (hive->serialize() != input) {
        fail("an untouched file is not written back byte for byte", input, hive->serialize());
    }

    // The full rewrite.
    hive->rewriteAll();
    const std::string first = hive->serialize();
    const Content content = contentOf(*hive);
    std::unique_ptr<Hive> again;
    try {
        again = parse(first);
    } catch (const kvt::HiveError& e) {
        fail(e.what(), input, first);
    }
    if (again->serialize() != first) {
        fail("a written file is not written back byte for byte", first, again->serialize());
    }
    if (!sameContent(contentOf(*again), content)) {
        fail("the rewrite does not read back to the same keys and values", input, first);
    }
    again->rewriteAll();
    if (again->serialize() != first) {
        fail("the second rewrite differs from the first", first, again->serialize());
    }

    // One key, chosen by the input, looked up and changed in a tree loaded afresh.
    const std::vector<Block> blocks = blocksOf(input);
    if (blocks.empty()) {
        return 0;
    }
    const Block& chosen = blocks[(size * 7919 + (size ? data[size / 2] : 0)) % blocks.size()];
    auto fresh = parse(input);
    Hive::Key* key = fresh->find(chosen.path);
    if (!key) {
        fail("a key of the file cannot be found", input);
    }
    const std::vector<Value>& expected = content.at(lowered(chosen.path));
    for (const auto& v : expected) {
        const Value* probed = fresh->value(key, v.name);
        if (!probed || probed->type != v.type || probed->data != v.data) {
            fail("a value looked up alone differs from the value read with its key", input);
        }
    }
    if (!sameValues(fresh->values(key), expected)) {
        fail("a key's values differ between a lookup and a full rewrite", input);
    }
    const Value added{u"fuzz \u00e9 added", kvt::regtext::REG_SZ,
                      kvt::regtext::stringData(u"changed")};
    try {
        fresh->setValue(key, added);
    } catch (const kvt::HiveError&) {
        return 0; // a key holding lines that cannot be read back is not changed
    }
    Content want = content;
    want[lowered(chosen.path)] = fresh->values(key);

    // A new subkey of it, and another key of the file deleted with its subtree unless that
    // takes the changed key along.
    Hive::Path created = chosen.path;
    created.push_back(u"Fuzz [new] key");
    want[lowered(created)] = fresh->values(fresh->create(created));
    const Block& doomed = blocks[(size * 104729 + (size ? data[size / 3] : 0)) % blocks.size()];
    const std::u16string doomedPrefix = lowered(doomed.path);
    const bool deletes = !doomed.path.empty() &&
                         lowered(chosen.path).compare(0, doomedPrefix.size(), doomedPrefix) != 0;
    if (deletes) {
        if (!fresh->deleteTree(doomed.path)) {
            fail("a key of the file cannot be deleted", input);
        }
        for (auto it = want.lower_bound(doomedPrefix);
             it != want.end() && it->first.compare(0, doomedPrefix.size(), doomedPrefix) == 0;) {
            it = want.erase(it);
        }
    }

    const std::string changed = fresh->serialize();
    std::unique_ptr<Hive> reread;
    try {
        reread = parse(changed);
    } catch (const kvt::HiveError& e) {
        fail(e.what(), input, changed);
    }
    if (!sameContent(contentOf(*reread), want)) {
        fail("after changes the file does not read back to the changed tree", input, changed);
    }
    const Value* readBack = reread->value(reread->find(chosen.path), added.name);
    if (!readBack || readBack->data != added.data) {
        fail("the changed value is not in the file written", input, changed);
    }
    // Only the changed key and the parent of the deleted one get new lines.
    Hive::Path doomedParent = doomed.path;
    if (!doomedParent.empty()) {
        doomedParent.pop_back();
    }
    for (const auto& block : blocks) {
        const std::u16string at = lowered(block.path);
        const bool touched = at == lowered(chosen.path) ||
                             (deletes && (at == lowered(doomedParent) ||
                                          at.compare(0, doomedPrefix.size(), doomedPrefix) == 0));
        if (!touched && changed.find(block.text) == std::string::npos) {
            fail("a key that did not change lost its lines", input, changed);
        }
    }
    return 0;
}
