#include "admin/prefix_engine.h"

#include "admin/prefix_discovery.h"
#include "config/alias_rules.h"
#include "config/alias_store.h"
#include "platform/errors.h"
#include "platform/pe_version.h"
#include "platform/prefix.h"

namespace kvt {

std::vector<EngineLibraryVersion> ProbeEngineLibraries(const std::string& folder) {
    std::vector<EngineLibraryVersion> libraries;
    for (const char* build : kEngineBuilds) {
        const std::string library = AliasStore::EngineLibrary(folder, build);
        libraries.push_back({build, EngineLibraryName(build), FileVersionText(library)});
    }
    return libraries;
}

std::string EngineInstallation::summary() const {
    if (!installed) {
        return "Not installed";
    }
    if (libraries.empty()) {
        return folder + " (no library found)";
    }
    std::string text;
    for (const auto& [library, version] : libraries) {
        text += (text.empty() ? "" : ", ") + library + " " + version;
    }
    return text;
}

EngineInstallation ProbeEngine(const std::filesystem::path& prefix) {
    EngineInstallation engine;
    // Where AliasStore::ReadEngineFolder finds it; read here from the file, since the registry
    // handle would take the prefix's lock, or start Wine while a server runs.
    const auto folder = ReadMachineText(prefix, std::string(kEngineKeyPath), "DLLPath");
    if (!folder) {
        return engine;
    }
    engine.installed = true;
    engine.folder = *folder;
    try {
        // The libraries are found through the prefix's drives, as the alias window finds them.
        ScopedCurrentPrefix scope(WinePrefix::openExisting(prefix));
        // Newest build first.
        const auto libraries = ProbeEngineLibraries(*folder);
        for (auto library = libraries.rbegin(); library != libraries.rend(); ++library) {
            if (library->version) {
                engine.libraries.emplace_back(library->file, *library->version);
            }
        }
    } catch (const PlatformError&) {
        // The prefix went away meanwhile: the folder is all there is to say.
    }
    return engine;
}

} // namespace kvt
