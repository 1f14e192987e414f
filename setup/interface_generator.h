// The modified BDE interface: copies of the compiler's files in which the BDE's library
// name and registry key are overwritten, at equal length, by the engine's.
#pragma once

#include "setup/setup_host.h"

#include <string>
#include <vector>

namespace kvt {

struct PatchContext {
    std::string EngineVersion;      // "3x"
    std::string RedirectedVersions; // "35,30"
    SetupHost& Host;
};

// Overwrites every occurrence of `search` by `replacement` (same length, else nothing).
void ReplaceInPlace(std::string& buffer, const std::string& search, const std::string& replacement);
void ReplaceInPlace(char* buffer, size_t size, const std::string& search,
                    const std::string& replacement);

// The ordered (search, replacement) rows applied to every file.
std::vector<std::pair<std::string, std::string>> PatchTable(const PatchContext& context);

// Reads `source` whole, applies the patch table and writes `destination`, creating its
// folders; logs five lines. File errors are raised with the platform's messages, and a
// failed write leaves the destination as it was.
void PatchFile(const std::string& name, const std::string& source, const std::string& destination,
               const PatchContext& context);

// PatchFile for every line of the original-files list, into `folder`.
void GenerateInterface(const std::vector<std::string>& entries, const std::string& folder,
                       const PatchContext& context);

} // namespace kvt
