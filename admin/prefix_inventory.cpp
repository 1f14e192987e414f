/*
 * Builds a snapshot of one prefix from its own files and from /proc; the list form repeats this
 * for each prefix FindPrefixes returns, in that order. A prefix that no longer opens, or a setup
 * record that fails to load, is noted in the result instead of thrown, so the list goes on.
 */
#include "admin/prefix_inventory.h"

#include "config/alias_store.h"
#include "platform/errors.h"
#include "platform/prefix.h"
#include "platform/registry/wineserver.h"
#include "setup/setup_manifest.h"

#include <filesystem>

namespace kvt {

PrefixInventory TakeInventory(const FoundPrefix& found) {
    PrefixInventory inventory;
    inventory.Prefix = found;
    const std::filesystem::path& root = found.path;
    std::shared_ptr<WinePrefix> prefix;
    try {
        prefix = WinePrefix::openExisting(root);
        inventory.Architecture = prefix->is64Bit() ? "win64" : "win32";
    } catch (const PlatformError&) {
        return inventory; // gone since it was found
    }
    inventory.Engine = ProbeEngine(root);
    if (const auto pid = runningWineServer(root)) {
        WineServerState server{*pid, {}};
        // With the error code an unreadable link does not throw: the server is still reported with
        // its pid, and Program stays empty.
        std::error_code ec;
        const auto program = std::filesystem::read_symlink(
            std::filesystem::path("/proc") / std::to_string(*pid) / "exe", ec);
        if (!ec) {
            server.Program = program.string();
        }
        inventory.Server = server;
    }
    inventory.GlobalAliases = CountSubkeysInFile(root, true, std::string(kAliasesKeyPath));
    inventory.UserAliases = CountSubkeysInFile(root, false, std::string(kAliasesKeyPath));
    try {
        // LoadSetupRecord takes no prefix, so the one opened above is made current for it.
        ScopedCurrentPrefix scope(prefix);
        if (const auto record = LoadSetupRecord()) {
            inventory.LastSetup =
                LastSetupRun{record->Environment, record->Design,   record->Tools,
                             record->Time,        record->Finished, record->Undone};
        }
    } catch (const std::exception& error) {
        // No record leaves both LastSetup and this field empty; a failed load fills only this one.
        inventory.SetupRecordError = error.what();
    }
    return inventory;
}

std::vector<PrefixInventory> TakeInventory(const UserFolders& folders) {
    std::vector<PrefixInventory> all;
    for (const FoundPrefix& found : FindPrefixes(folders)) {
        all.push_back(TakeInventory(found));
    }
    return all;
}

} // namespace kvt
