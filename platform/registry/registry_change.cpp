/*
 * Applies one recorded change to whichever tree is passed in, which lets HiveFile replay its
 * pending list after a reload or a live fetch.
 */
#include "platform/registry/registry_change.h"

namespace kvt {

bool RegistryChange::applyTo(Hive& hive) const {
    switch (kind) {
    case CreateKey:
        hive.create(path);
        return true;
    case SetValue:
        hive.setValue(hive.create(path), value);
        return true;
    case DeleteValue: {
        Hive::Key* key = hive.find(path);
        // Unlike SetValue, a missing key is not created: the result is false.
        return key && hive.deleteValue(key, value.name);
    }
    case DeleteTree:
        return hive.deleteTree(path);
    case MoveTree:
        // Copy first: when it fails, the source is still whole.
        if (!hive.copyTree(path, target)) {
            return false;
        }
        if (deleteSource) {
            // This result is dropped: true means the copy was made.
            hive.deleteTree(path);
        }
        return true;
    }
    return false;
}

} // namespace kvt
