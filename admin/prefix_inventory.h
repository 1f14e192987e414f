// What each prefix a user keeps holds, for an administrator's overview: looked at from
// outside, without creating anything, taking a lock or starting Wine.
#pragma once

#include "admin/prefix_discovery.h"
#include "admin/prefix_engine.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kvt {

struct WineServerState {
    pid_t Pid = 0;
    std::string Program; // the server's executable, when the system tells it
};

struct LastSetupRun {
    std::string Environment; // empty when the run chose none
    std::string Design;      // install, remove, skip
    std::string Tools;       // install, remove, skip
    std::string Time;        // UTC, ISO 8601
    bool Finished = false;
    bool Undone = false;
};

struct PrefixInventory {
    FoundPrefix Prefix;
    std::string Architecture; // "win64" or "win32"
    EngineInstallation Engine;
    std::optional<WineServerState> Server;
    // Nothing when the registry file cannot be read.
    std::optional<size_t> GlobalAliases, UserAliases;
    std::optional<LastSetupRun> LastSetup;
    std::optional<std::string> SetupRecordError; // the record is there but cannot be read
};

// The inventory of one prefix the chooser found.
PrefixInventory TakeInventory(const FoundPrefix& prefix);
// Of all of them, in the chooser's order.
std::vector<PrefixInventory> TakeInventory(const UserFolders& folders);

} // namespace kvt
