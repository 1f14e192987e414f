// The Database Explorer and Query Builder libraries, patched in place with a saved copy
// ("<library>.old") kept beside them, and restored from it.
#pragma once

#include "setup/interface_generator.h"

#include <string>

namespace kvt {

// A patch that fails puts the saved copy back at the tool's path before its error passes on.
void RedirectTool(const std::string& name, const std::string& path, const PatchContext& context);
bool SaveOriginal(const std::string& name, const std::string& path, SetupHost& host);
// Puts the saved copy back, deleting the patched library first when there is one.
void RestoreOriginal(const std::string& name, const std::string& path, SetupHost& host);

// The question asked before a saved copy is replaced.
std::string SavedCopyWarning(const std::string& name);

} // namespace kvt
