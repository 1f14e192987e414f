// After a batch of changes went through Wine, the touched keys are read back to see that they
// landed: which keys to read, and the trees read, searched by the keys' places in the file.
#pragma once

#include "platform/registry/hive.h"
#include "platform/registry/registry_change.h"

#include <memory>
#include <vector>

namespace kvt {

// Whether `path` is `at` or lies below it, names compared as the registry compares them.
bool isWithin(const Hive::Path& path, const Hive::Path& at);

// The keys to read back after `changes`: the highest of the keys they touch, each read with
// everything below it. Many keys side by side (an import's aliases) are read through their
// parent instead, in one listing rather than one each, though not near the root, where a
// parent holds half of the registry. Sorted by their lowered names.
std::vector<Hive::Path> readBackRoots(const std::vector<RegistryChange>& changes);

// The trees read back, each the key at its place with what lies below it.
class ReadBack {
  public:
    struct Found {
        const Hive* tree = nullptr;
        Hive::Key* key = nullptr; // null: no such key was read back
    };

    // `tree`'s root is the key at `at`; an absent key adds nothing.
    void add(Hive::Path at, std::shared_ptr<const Hive> tree);

    // The key at `path` (as it lies in the file) among the trees read back.
    Found find(const Hive::Path& path) const;

  private:
    struct Part {
        Hive::Path at;
        std::shared_ptr<const Hive> tree;
    };
    std::vector<Part> FParts;
};

} // namespace kvt
