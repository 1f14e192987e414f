#include "platform/registry/read_back.h"

#include <map>
#include <string_view>

namespace kvt {

namespace {

// The touched keys as a tree of lowered names: an import touches tens of thousands of keys
// that share all but their last part, so each part is looked up once per key, and only a
// new key costs an allocation.
struct Touched {
    std::u16string name; // as the first change to reach it spells it
    bool touched = false;
    std::map<std::u16string, std::unique_ptr<Touched>, std::less<>> below;

    void add(const Hive::Path& path, std::u16string& lowered) {
        Touched* at = this;
        for (const auto& part : path) {
            lowered.assign(part);
            for (auto& unit : lowered) {
                unit = regtext::lowerUnit(unit);
            }
            auto it = at->below.find(std::u16string_view(lowered));
            if (it == at->below.end()) {
                auto made = std::make_unique<Touched>();
                made->name = part;
                it = at->below.emplace(lowered, std::move(made)).first;
            }
            at = it->second.get();
        }
        at->touched = true;
    }

    // The highest touched keys below this untouched one, in the order of their lowered names.
    void collect(Hive::Path& path, std::vector<Hive::Path>& roots) const {
        constexpr size_t kSiblingsReadThroughParent = 16;
        constexpr size_t kShallowestParent = 4;
        if (touched) {
            roots.push_back(path);
            return;
        }
        if (path.size() >= kShallowestParent) {
            size_t siblings = 0;
            for (const auto& entry : below) {
                siblings += entry.second->touched ? 1 : 0;
            }
            if (siblings >= kSiblingsReadThroughParent) {
                roots.push_back(path);
                return;
            }
        }
        for (const auto& entry : below) {
            path.push_back(entry.second->name);
            entry.second->collect(path, roots);
            path.pop_back();
        }
    }
};

} // namespace

bool isWithin(const Hive::Path& path, const Hive::Path& at) {
    if (at.size() > path.size()) {
        return false;
    }
    for (size_t i = 0; i < at.size(); ++i) {
        if (regtext::compareLowered(at[i], path[i]) != 0) {
            return false;
        }
    }
    return true;
}

std::vector<Hive::Path> readBackRoots(const std::vector<RegistryChange>& changes) {
    Touched tree;
    std::u16string lowered;
    const Hive::Path* previous = nullptr;
    for (const auto& change : changes) {
        // The changes to one key come one after another: each key is added once.
        if (!previous || *previous != change.path) {
            tree.add(change.path, lowered);
        }
        previous = &change.path;
        if (change.kind == RegistryChange::MoveTree) {
            tree.add(change.target, lowered);
        }
    }
    std::vector<Hive::Path> roots;
    Hive::Path path;
    tree.collect(path, roots);
    return roots;
}

void ReadBack::add(Hive::Path at, std::shared_ptr<const Hive> tree) {
    FParts.push_back({std::move(at), std::move(tree)});
}

ReadBack::Found ReadBack::find(const Hive::Path& path) const {
    for (const auto& part : FParts) {
        if (isWithin(path, part.at)) {
            const Hive::Path rest(path.begin() + static_cast<std::ptrdiff_t>(part.at.size()),
                                  path.end());
            return {part.tree.get(), part.tree->find(rest)};
        }
    }
    return {};
}

} // namespace kvt
