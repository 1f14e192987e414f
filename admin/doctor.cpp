/*
 * Examines the current Wine prefix and describes what it finds wrong as DoctorFinding entries with
 * a subject, a problem and a fix. ExaminePrefix hands one vector through the alias, engine, file
 * and setup-record checks, and each appends to it without reading what the earlier ones wrote. A
 * check that cannot go on with an item records that and skips the rest of the item, so later
 * checks still run. Alias names and values arrive as Windows-1252 text and are converted to UTF-8
 * as they enter a message, while paths of host files are used as they are.
 */
#include "admin/doctor.h"

#include "admin/prefix_engine.h"
#include "config/alias_apply.h"
#include "config/alias_store.h"
#include "platform/codepage.h"
#include "platform/host_io.h"
#include "platform/prefix.h"
#include "platform/registry/hive.h"
#include "platform/text_compare.h"
#include "platform/win_path.h"
#include "setup/setup_manifest_undo.h"

#include <set>

namespace kvt {

namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& cp1252) {
    return "\"" + cp1252ToUtf8(cp1252) + "\"";
}

// A name as the alias list shows it, which the commands take: a line break or a control
// character in it can be seen.
std::string visibleName(const std::string& cp1252) {
    return quoted(EscapedAliasName(cp1252));
}

// "C:\x" or "\\server\share\x": a path that names where it lies, whatever the current folder.
bool isFullPath(const std::string& path) {
    // The separator after the colon is required: "C:x" has three characters, but its third is 'x',
    // so it is refused. Windows reads such a path from the current folder of drive C, which is the
    // dependence this test is meant to catch.
    const bool drive = path.size() >= 3 &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                       path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    // With start position 0, rfind can only match at the very beginning, so this is a prefix test
    // and not a search through the whole path.
    return drive || path.rfind("\\\\", 0) == 0;
}

// The command that changes settings of the alias, up to its assignments. `misnamed`: its name
// breaks the rule, and it takes no setting until it is renamed.
std::string setCommand(const std::string& alias, bool misnamed, HKEY scope) {
    // The scope goes into every command because checkAliases walks both the machine and the user
    // list, and the same name may stand in both.
    const std::string scopeOption = std::string(" --") + AliasScopeName(scope);
    // The text stops right before the assignments, so callers append their own, such as
    // 'Path=C:\...'. For a misnamed alias it holds two commands, rename first, and NEW stands for
    // the name the user picks and repeats in the second.
    return misnamed ? "kvtconfig alias rename " + visibleName(alias) + " NEW" + scopeOption +
                          ", then kvtconfig alias set NEW" + scopeOption
                    : "kvtconfig alias set " + visibleName(alias) + scopeOption;
}

// Adds at most one finding per setting. The tests build on each other: only a full path is
// resolved, and only a path on a mapped drive is asked whether it exists, so the user is told the
// first obstacle and not its consequences.
void checkFileSetting(std::vector<DoctorFinding>& found, const std::string& check,
                      const std::string& alias, bool misnamed, HKEY scope, const char* setting,
                      const std::string& path) {
    if (path.empty()) {
        return;
    }
    const std::string subject = std::string(AliasScopeName(scope)) + " alias " + visibleName(alias);
    const std::string fix =
        "Copy the file there, or point the alias at it: " + setCommand(alias, misnamed, scope) +
        " '" + setting + "=C:\\...' (or in the alias window).";
    if (!isFullPath(path)) {
        found.push_back({check, subject,
                         std::string(setting) + " " + quoted(path) +
                             " is not a full path: the engine looks for it in whatever folder "
                             "the program runs in.",
                         fix});
        return;
    }
    const HostLocation where = resolveWindowsPath(path);
    // Tested before `exists`, because a file on an unmapped drive cannot be found either, and the
    // advice differs: mapping the drive may be all that is needed.
    if (!where.driveMapped) {
        found.push_back({check, subject,
                         std::string(setting) + " " + quoted(path) +
                             " lies on a drive the prefix does not have (no link for it in " +
                             currentPrefix().dosDevices().string() + ").",
                         "Map the drive (winecfg, Drives) or " + fix});
    } else if (!where.exists) {
        found.push_back({check, subject,
                         std::string(setting) + " " + quoted(path) + " does not exist (" +
                             where.path.string() + ").",
                         fix});
    }
}

// Goes through the machine aliases, then the user's, each sorted by name, so findings for one
// alias stand together. An alias present in both scopes is examined twice, and the scope in the
// subject tells the two apart.
void checkAliases(std::vector<DoctorFinding>& found) {
    // Reads only: the operation is never committed, so that nothing the listing would create
    // (a missing aliases key) is saved.
    RegistryOperation operation;
    AliasStore store;
    for (HKEY scope : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        // Lives until the end of this scope's pass, so the listing and each ReadAlias below fall
        // inside the same batch.
        AliasReadBatch batch(scope);
        ListedAliases entries = store.ListAliases(scope);
        entries.SortByName();
        for (const ListedAliases::Entry& listed : entries) {
            const std::string name(listed.Name);
            const std::string subject =
                std::string(AliasScopeName(scope)) + " alias " + visibleName(name);
            if (listed.NameProblem) {
                // A name the registry code cannot address cannot be read or renamed here either.
                const bool unreachable = UnaddressableAliasName(name).has_value();
                found.push_back({"alias-name", subject, std::string(*listed.NameProblem),
                                 unreachable ? "Delete the key with regedit and create the alias "
                                               "anew."
                                             : "Rename it in the alias window, or with kvtconfig "
                                               "alias rename."});
                // The name finding is already recorded. Going on would hand ReadAlias a name it
                // cannot address, so nothing more is said about this alias.
                if (unreachable) {
                    continue;
                }
            }
            // A misnamed alias that can be addressed still has its settings examined. The flag
            // only changes the suggested fixes, which then begin with the rename.
            const bool misnamed = listed.NameProblem.has_value();
            std::vector<std::string> errors;
            // Problems with single values are collected in `errors` and do not end the check. When
            // no settings come back at all, default ones take their place, so the lines below need
            // no case of their own.
            const AliasSettings values = store.ReadAlias(name, &errors).value_or(AliasSettings{});
            for (const std::string& error : errors) {
                found.push_back({"alias-value", subject,
                                 error + ": the engine and this program read it as empty.",
                                 "Set the value again (" + setCommand(name, misnamed, scope) +
                                     " 'NAME=VALUE', or the alias window's Apply after changing "
                                     "it), which writes it as text."});
            }
            // The two settings are judged separately, so one alias can give both an alias-path and
            // an alias-systemdb finding.
            checkFileSetting(found, "alias-path", name, misnamed, scope, "Path", values.Path);
            checkFileSetting(found, "alias-systemdb", name, misnamed, scope, "SystemDb",
                             values.SystemDb);
        }
    }
}

// Without a registered engine folder there is nothing to compare, so that case gives a single
// finding and returns. Otherwise a missing main library and mixed versions are reported
// independently.
void checkEngine(std::vector<DoctorFinding>& found) {
    const EngineInstallation engine = ProbeEngine(currentPrefix().root());
    const std::string fix = "Install the engine in this prefix again (its setup, run with Wine).";
    if (!engine.installed) {
        found.push_back({"engine", "the engine",
                         "The engine is not installed in this prefix (no DLLPath in "
                         "HKEY_LOCAL_MACHINE\\Software\\Vorn\\TrevantLinks\\KVTPI): no program "
                         "here can open an alias.",
                         fix});
        return;
    }
    bool main = false;
    std::set<std::string> versions;
    for (const auto& [library, version] : engine.libraries) {
        // ProbeEngine lists only libraries whose version could be read. Absence from the list
        // therefore covers both a missing file and one without a version, which is why the message
        // names both.
        main = main || library == "KVT323x.dll";
        versions.insert(version);
    }
    if (!main) {
        found.push_back({"engine", engine.folder + "\\KVT323x.dll",
                         "The engine library that compiled programs load is missing or has no "
                         "version.",
                         fix});
    }
    if (versions.size() > 1) {
        found.push_back({"engine", engine.folder,
                         "The engine libraries come from different releases (" + engine.summary() +
                             "): programs may load a mismatched pair.",
                         fix});
    }
}

void checkFiles(std::vector<DoctorFinding>& found) {
    const WinePrefix& prefix = currentPrefix();
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        // A returned text means saving to this root is blocked. It becomes the problem as it
        // stands, so the fix can only refer back to it.
        if (auto blocker = TRegistry::WriteBlocker(root)) {
            found.push_back({"lock", root == HKEY_LOCAL_MACHINE ? "system.reg" : "user.reg",
                             *blocker,
                             "Do what the message says; until then aliases cannot be saved."});
        }
    }
    // The age limit matters: a younger temporary file may belong to a save that is still running,
    // and the advice given here is to delete it.
    for (const fs::path& file :
         hostio::findStaleTemporaryFiles(prefix.root(), hostio::kStaleTemporaryAge)) {
        found.push_back({"temporary-file", file.string(),
                         "A temporary file left by a save that did not finish.",
                         "Remove it: rm '" + file.string() + "'."});
    }
    for (const char* staging : {kSetupRecordStaging, kSetupRecordDropped}) {
        // Both staging folders are looked for beside the record folder, not inside it.
        const fs::path folder = SetupRecordFolder().parent_path() / staging;
        std::error_code ec;
        // The error_code form does not throw, so a folder that cannot be looked at counts as
        // absent and the examination continues.
        if (fs::exists(folder, ec)) {
            found.push_back({"temporary-file", folder.string(),
                             "Left by a setup run that was stopped while it wrote its record.",
                             "Remove it: rm -r '" + folder.string() + "'."});
        }
    }
    const std::string arch = prefix.is64Bit() ? "win64" : "win32";
    for (const fs::path& file : {prefix.systemReg(), prefix.userReg()}) {
        std::string bytes;
        if (!hostio::readWholeFile(file, bytes)) {
            continue; // a prefix Wine has not started yet
        }
        // Each file has its own try block, so a system.reg that cannot be parsed does not keep
        // user.reg from being examined.
        try {
            const auto hive = Hive::parse(std::move(bytes), file.string(), arch);
            // A file can parse and still hold lines that were set aside. Each gets its own
            // finding, with the subject in the form "system.reg:120", so the user can go straight
            // to the line.
            for (const auto& bad : hive->unreadableLines()) {
                found.push_back(
                    {"registry-file", file.string() + ":" + std::to_string(bad.line),
                     bad.reason + " in the key " + cp1252ToUtf8(utf16ToCp1252(bad.key)) +
                         ": Wine drops what it cannot read, and this program leaves that key "
                         "alone.",
                     "Correct or remove the line in an editor while no Wine program runs."});
            }
        } catch (const HiveError& error) {
            found.push_back({"registry-file", file.string(), error.what(),
                             "Restore the file from a backup; Wine starts the registry anew "
                             "without it."});
        }
    }
}

void checkSetupRecord(std::vector<DoctorFinding>& found) {
    std::optional<SetupRecord> record;
    const std::string where = SetupRecordFolder().string();
    try {
        record = LoadSetupRecord();
    } catch (const std::exception& error) {
        found.push_back({"setup-record", where, error.what(),
                         "Remove the folder; the next setup run records itself anew (the "
                         "last run can then no longer be undone)."});
        return;
    }
    // A run that was never recorded, or is already undone, leaves nothing to undo and so nothing
    // to verify.
    if (!record || record->Undone) {
        return;
    }
    // The promise to change nothing in the prefix rests on the second argument here: this call is
    // wanted for its conflicts only, not for the undo itself.
    const UndoResult check = UndoSetupRun(*record, true);
    for (const std::string& conflict : check.Conflicts) {
        found.push_back(
            {"setup-record", (currentPrefix().root() / record->Folder).string(),
             conflict + ": the record of the last setup run (" +
                 (record->Environment.empty() ? "no environment" : record->Environment) +
                 ") no longer matches, so kvtconfig setup --undo refuses.",
             "Run the setup again for this environment, which records what is there "
             "now."});
    }
}

} // namespace

// Works on whatever currentPrefix() returns, so a prefix must be current before the call. An
// exception that a check does not turn into a finding passes through to the caller, and the
// findings gathered so far are lost with it.
std::vector<DoctorFinding> ExaminePrefix() {
    std::vector<DoctorFinding> found;
    checkAliases(found);
    checkEngine(found);
    checkFiles(found);
    checkSetupRecord(found);
    return found;
}

} // namespace kvt
