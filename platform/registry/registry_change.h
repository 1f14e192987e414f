// A change to one of the two registry files, as both ways of writing them (the file itself,
// or through Wine while its server runs) take it.
#pragma once

#include "platform/registry/hive.h"

namespace kvt {

enum class RegistryRoot { LocalMachine, CurrentUser };

// One change to a registry file, kept so that it can be applied again to the file as it is
// on disk when another program changed it meanwhile.
struct RegistryChange {
    enum Kind { CreateKey, SetValue, DeleteValue, DeleteTree, MoveTree } kind;
    Hive::Path path;
    Hive::Path target; // MoveTree
    bool deleteSource = true;
    regtext::Value value; // SetValue (DeleteValue: the name)

    // Applies the change; the result of the operation (false: nothing to do).
    bool applyTo(Hive& hive) const;
};

} // namespace kvt
