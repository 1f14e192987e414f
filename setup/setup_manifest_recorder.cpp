/*
 * Takes a snapshot of the files and registry values a setup run may change, then turns the
 * differences into the run's undo record. The constructor must run before the first setup step: it
 * opens the record folders, copies former bytes into staging and notes which folders and keys are
 * missing. Finish comes after the steps, reads the same places again, keeps only what differs and
 * has the staging folder renamed into place as the newest record. Both halves share the Impl,
 * whose open folders and lists carry the first state over to the comparison. A recorder destroyed
 * without Finish removes its staging folder.
 */
#include "setup/setup_manifest_recorder.h"

#include "platform/host_io.h"
#include "platform/win_path.h"
#include "setup/design_install.h"
#include "setup/setup_manifest.h"
#include "setup/setup_manifest_state.h"
#include "setup/setup_plan.h"
#include "tools/kvt_tools.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace kvt {

namespace fs = std::filesystem;

namespace {

const char* designName(DesignChoice d) {
    return d == DesignChoice::Install ? "install" : d == DesignChoice::Remove ? "remove" : "skip";
}

const char* toolsName(ToolsChoice t) {
    return t == ToolsChoice::Install ? "install" : t == ToolsChoice::Remove ? "remove" : "skip";
}

// `err` is an errno value. ELOOP gets its own wording because a folder opened without following
// links reports a symbolic link that way, and the system's text for it would puzzle the user.
std::runtime_error folderError(const RecordedPaths& paths, const fs::path& relative, int err) {
    return std::runtime_error(
        "Cannot prepare the setup record's folder " + (paths.root() / relative).string() + ": " +
        (err == ELOOP ? "a symbolic link is on the way, which the record does not follow"
                      : std::strerror(err)));
}

} // namespace

// What the constructor learns and Finish needs. The lists hold candidates, things that may change;
// they reach Record only once Finish has seen a difference.
struct SetupRecorder::Impl {
    RecordedPaths Paths;
    hostio::Fd Folder;  // <prefix>/kvtconfig
    hostio::Fd History; // kvtconfig/setup-history, the older records
    hostio::Fd Staging; // kvtconfig/last-setup.new
    hostio::Fd Former;  // its former/, the copies of the files' former bytes
    SetupRecord Record;
    struct Candidate {
        std::string path;
        fs::path host; // relative to the prefix
        RecordedFile before;
    };
    // The entry at index i has its former bytes in former/<i+1>, if the file existed.
    std::vector<Candidate> Files;
    // Folders that were absent before the run, whether or not a step creates them later.
    std::vector<fs::path> MissingFolders;
    struct Slot {
        std::string key, name;
        RecordedValue before;
    };
    std::vector<Slot> Values;
    std::vector<std::string> MissingKeys; // deepest first
    bool Finished = false;
};

namespace {

// The folders of `relative` (a file's record path) that do not exist yet, deepest first.
std::vector<fs::path> missingFolders(const RecordedPaths& paths, const fs::path& relative) {
    // Climbs from the file's folder towards drive_c, which is itself never listed. For
    // drive_c/A/B/x.ini with only drive_c/A present, the result is drive_c/A/B alone.
    std::vector<fs::path> missing;
    for (fs::path at = relative.parent_path(); !at.empty() && at != "drive_c";
         at = at.parent_path()) {
        if (auto problem = paths.problem(at, true)) {
            throw std::runtime_error((paths.root() / at).string() + " " + *problem);
        }
        struct stat st {};
        // When the parent of `at` is missing too, this open fails and `at` counts as missing.
        hostio::Fd folder(paths.openParent(at, false));
        if (folder &&
            ::fstatat(folder.get(), at.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            // A folder that exists has existing parents, so the climb can end here.
            break;
        }
        missing.push_back(at);
    }
    return missing;
}

} // namespace

SetupRecorder::SetupRecorder(const TEnvironmentProfile& profile, const SetupProposals& proposals,
                             const SetupChoices& choices)
    : F(std::make_unique<Impl>()) {
    SetupRecord& r = F->Record;
    // The last environment chosen in this run wins over the profile's selection; with neither, the
    // field stays empty.
    if (choices.LastEnvironment) {
        r.Environment = EnvironmentRadioCaption(*choices.LastEnvironment);
    } else if (profile.Selected) {
        r.Environment = EnvironmentRadioCaption(*profile.Selected);
    }
    r.Design = designName(proposals.Design);
    r.Tools = toolsName(choices.Tools);
    if (proposals.GenerateInterface) {
        r.GenerateFolder = proposals.PatchedFolder.Text;
    }

    // The record's folder is reached like every path of the record: never through a link.
    const RecordedPaths& paths = F->Paths;
    F->Folder.reset(hostio::openFolderBeneath(paths.fd(), "kvtconfig", true));
    if (!F->Folder) {
        throw folderError(paths, "kvtconfig", errno);
    }
    // Leftover copies in former/ would otherwise mix with the numbered ones of this run.
    if (const int err =
            hostio::removeTreeAt(F->Folder.get(), kSetupRecordStaging)) { // left by a killed run
        throw folderError(paths, fs::path("kvtconfig") / kSetupRecordStaging, err);
    }
    // Made now, so that a history that cannot take the record stops the run before it begins.
    F->History.reset(hostio::openFolderBeneath(F->Folder.get(), kSetupHistory, true));
    if (!F->History) {
        throw folderError(paths, fs::path("kvtconfig") / kSetupHistory, errno);
    }
    F->Staging.reset(hostio::openFolderBeneath(F->Folder.get(), kSetupRecordStaging, true));
    if (F->Staging) {
        F->Former.reset(hostio::openFolderBeneath(F->Staging.get(), "former", true));
    }
    // If staging could not be opened, former/ was not tried, so errno still belongs to the call
    // that failed.
    if (!F->Staging || !F->Former) {
        throw folderError(paths, fs::path("kvtconfig") / kSetupRecordStaging, errno);
    }

    // Every file and value the chosen steps may change, as the run's plan names them.
    const SetupPlan plan = PlanSetupRun(profile, proposals, choices);
    std::set<fs::path> seen;
    std::set<fs::path> missing;
    for (const std::string& path : plan.FileSlots) {
        const fs::path found = resolveWindowsPath(path).path;
        const WindowsPath parts = parseWindowsPath(path);
        if (found.empty() || parts.components.empty()) {
            // If the plan says FOO.TXT and the disk holds foo.txt, both names become candidates.
            // When the two are the same path, `seen` drops the second.
            continue;
        }
        // An existing name is matched without regard to case, but a file the steps make anew
        // (after moving the old one away) gets the case they give: both may change.
        for (const fs::path& host : {found, found.parent_path() / parts.components.back()}) {
            const auto relative = paths.relativeOf(host);
            // Throwing here is still harmless to the user's files, since no step has run yet.
            if (!relative || paths.problem(*relative, false)) {
                throw std::runtime_error(
                    path + " (" + host.string() + ") " +
                    (relative ? *paths.problem(*relative, false) : "lies outside the prefix") +
                    ": the setup record could not put it back, so the run is not started");
            }
            if (!seen.insert(*relative).second) {
                continue;
            }
            const std::string number = std::to_string(F->Files.size() + 1);
            // Stays "does not exist" when the file's folder cannot be opened.
            RecordedFile before;
            if (hostio::Fd folder(paths.openParent(*relative, false)); folder) {
                before = ReadFileStateAt(folder.get(), relative->filename().string(), host.string(),
                                         F->Former.get(), number);
            }
            if (before.Exists) {
                before.Saved = "former/" + number;
            } else {
                ::unlinkat(F->Former.get(), number.c_str(), 0);
                for (const fs::path& m : missingFolders(paths, *relative)) {
                    if (missing.insert(m).second) {
                        F->MissingFolders.push_back(m);
                    }
                }
            }
            F->Files.push_back({path, *relative, std::move(before)});
        }
    }

    RegistryOperation operation;
    RecordedRegistry reg(HKEY_CURRENT_USER);
    std::set<std::string> missingKeys;
    for (const PlannedValueSlot& slot : plan.ValueSlots) {
        F->Values.push_back({slot.Key, slot.Name, reg.value(slot.Key, slot.Name)});
        // Climbs to the nearest existing key. With only Software present, Software\A\B yields
        // Software\A\B and then Software\A. A key without a backslash is followed by the empty
        // string, so the root is never listed.
        for (std::string key = slot.Key; !key.empty() && !reg.find(key);) {
            if (missingKeys.insert(key).second) {
                F->MissingKeys.push_back(key);
            }
            const size_t cut = key.rfind('\\');
            key = cut == std::string::npos ? "" : key.substr(0, cut);
        }
    }
}

SetupRecorder::~SetupRecorder() {
    if (!F->Finished && F->Folder) {
        hostio::removeTreeAt(F->Folder.get(), kSetupRecordStaging);
    }
}

// `finished` is only stored: a run that broke off halfway still gets a record of what it changed.
bool SetupRecorder::Finish(bool finished) {
    // From here the destructor leaves staging alone; if a later step throws, the next recorder's
    // constructor clears it.
    F->Finished = true;
    SetupRecord& r = F->Record;
    const RecordedPaths& paths = F->Paths;
    r.Time = SetupRecordTimeNow();
    r.Finished = finished;
    for (Impl::Candidate& c : F->Files) {
        RecordedFile after = ReadRecordedFile(paths, c.host);
        // Equality looks at existence, digest and permissions, so the empty Saved of `after` does
        // not count as a change. Copies of unchanged files are deleted, which leaves gaps in the
        // former/ numbers.
        if (after == c.before) {
            if (!c.before.Saved.empty()) {
                ::unlinkat(F->Former.get(), fs::path(c.before.Saved).filename().c_str(), 0);
            }
            continue;
        }
        r.Files.push_back({c.path, c.host, c.before, after, ""});
    }
    // A file that now holds another's former bytes was moved or copied from it.
    for (FileChange& f : r.Files) {
        // If A was moved to B, B's new digest equals A's former one and B gets A's path. Only
        // files in this record are searched, and the first match wins.
        for (const FileChange& other : r.Files) {
            if (&other != &f && f.After.Exists && other.Before.Exists &&
                other.Before.Sha256 == f.After.Sha256) {
                f.ContentFrom = other.Path;
                break;
            }
        }
    }
    for (const fs::path& folder : F->MissingFolders) {
        struct stat st {};
        hostio::Fd parent(paths.openParent(folder, false));
        // A symbolic link or plain file now standing under that name is not a created folder.
        if (parent &&
            ::fstatat(parent.get(), folder.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode)) {
            r.FoldersCreated.push_back(folder);
        }
    }
    {
        RegistryOperation operation;
        RecordedRegistry reg(HKEY_CURRENT_USER);
        for (const Impl::Slot& slot : F->Values) {
            RecordedValue after = reg.value(slot.key, slot.name);
            if (!(after == slot.before)) {
                r.Values.push_back({HKEY_CURRENT_USER, slot.key, slot.name, slot.before, after});
            }
        }
        for (const std::string& key : F->MissingKeys) {
            if (reg.find(key)) {
                r.KeysCreated.push_back({HKEY_CURRENT_USER, key});
            }
        }
    }
    // Folders and keys are made deepest last: they go deepest first.
    std::sort(r.FoldersCreated.begin(), r.FoldersCreated.end(), std::greater<>());
    // A subkey's path is longer than its parent's: Software\A\B (12 characters) goes before
    // Software\A (10). The order among unrelated keys does not matter.
    std::sort(
        r.KeysCreated.begin(), r.KeysCreated.end(),
        [](const RecordedKey& a, const RecordedKey& b) { return a.Key.size() > b.Key.size(); });

    const int folder = F->Folder.get();
    // With nothing changed, the existing records stay untouched and the caller gets false.
    if (r.Files.empty() && r.Values.empty() && r.FoldersCreated.empty() && r.KeysCreated.empty()) {
        hostio::removeTreeAt(folder, kSetupRecordStaging);
        return false;
    }
    // The manifest must be in staging before the rename, because the rename is what makes the
    // folder the newest record.
    WriteSetupRecord(F->Staging.get(), r);
    PlaceNewSetupRecord(paths, folder, F->History.get());
    return true;
}

} // namespace kvt
