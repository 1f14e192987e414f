#include "app/prefix_engine.h"

#include "config/alias_store.h"
#include "platform/errors.h"
#include "platform/pe_version.h"
#include "platform/prefix.h"
#include "platform/prefix_discovery.h"

namespace kvt {

namespace {

// Where AliasStore::ReadEngineFolder finds the folder; read here from the file, since the
// registry handle would take the prefix's lock, or start Wine while a server runs.
const char* const kEngineKey = "Software\\Vorn\\TrevantLinks\\KVTPI";

} // namespace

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
    const auto folder = ReadMachineText(prefix, kEngineKey, "DLLPath");
    if (!folder) {
        return engine;
    }
    engine.installed = true;
    engine.folder = *folder;
    try {
        // The libraries are found through the prefix's drives, as the alias window finds them.
        ScopedCurrentPrefix scope(WinePrefix::openExisting(prefix));
        for (const char* build : {"3x", "35", "30"}) {
            const std::string library = AliasStore::EngineLibrary(*folder, build);
            if (const auto version = FileVersionText(library)) {
                engine.libraries.emplace_back(library.substr(folder->size() + 1), *version);
            }
        }
    } catch (const PlatformError&) {
        // The prefix went away meanwhile: the folder is all there is to say.
    }
    return engine;
}

} // namespace kvt
