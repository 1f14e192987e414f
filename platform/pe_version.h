// The version text of a Windows library, read from its version resource without Windows.
#pragma once

#include <optional>
#include <string>

namespace kvt {

// The "FileVersion" string of the first language in the file's translation list; without
// such a string, the fixed file version as "a.b.c.d". Nothing for a missing file or one
// without a version resource. `fileName` is a Windows path of the prefix.
std::optional<std::string> FileVersionText(const std::string& fileName);

// The same for the bytes of a file already read.
std::optional<std::string> VersionTextOfImage(const std::string& image);

} // namespace kvt
