// What a prefix holds of the engine, looked at from outside: for choosing among prefixes
// before one is opened.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvt {

struct EngineInstallation {
    bool installed = false; // the engine's folder is registered in the prefix
    std::string folder;     // that folder, as a Windows path
    // The engine libraries found there with their version text ("KVT323x.dll", "3.5.0.17").
    std::vector<std::pair<std::string, std::string>> libraries;

    // One line for a list: "Not installed", "KVT323x.dll 3.5.0.17, ..." or "C:\Engine (no
    // library found)".
    std::string summary() const;
};

// The library of one engine build in the engine's folder.
struct EngineLibraryVersion {
    std::string build;                  // "30", "35", "3x"
    std::string file;                   // "KVT3230.dll"
    std::optional<std::string> version; // nothing: no such file, or one without a version
};

// Each build's library in `folder` (a Windows path of the current prefix) with its version
// text, in the Version page's order (kEngineBuilds).
std::vector<EngineLibraryVersion> ProbeEngineLibraries(const std::string& folder);

// Reads the engine's folder from the prefix's system.reg and the versions of its libraries,
// as the alias window shows them, without making the prefix current for good, taking its
// lock or starting Wine.
EngineInstallation ProbeEngine(const std::filesystem::path& prefix);

} // namespace kvt
