/*
 * Puts the engine's design files into the compiler's folders, takes them out again, and writes the
 * compiler's library settings to the registry. InstallDesignFiles and RemoveDesignFiles both work
 * from ExpandCopyList, so they agree on each target and on the backup that holds the compiler's
 * own file. A failed file does not stop the others: its message is logged, collected and returned
 * to the caller. DesignStepBlocker has to be asked before the other steps, since its messages say
 * that nothing was changed.
 */
#include "setup/design_install.h"

#include "platform/file_api.h"
#include "platform/registry/registry.h"
#include "platform/win_path.h"
#include "tools/kvt_tools.h"

namespace kvt {

namespace {

// "Failed to <what> <file>: <reason>; design environment may not function correctly."
std::string failure(const std::string& what) {
    // Callers build this text as an argument of fail(), so the error is read before fail() logs
    // anything that could replace it.
    return "Failed to " + what + ": " + LastErrorText() +
           "; design environment may not function correctly.";
}

// Our own copy may carry the read-only attribute of the engine's file it was copied from;
// it goes all the same.
bool deleteOurCopy(const std::string& path) {
    const DWORD attrs = GetFileAttributesA(path);
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing file would
    // look read-only.
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY)) {
        SetFileAttributesA(path, attrs & ~FILE_ATTRIBUTE_READONLY);
    }
    return DeleteFileA(path);
}

// Logs a failure and keeps it for the run's summary.
void fail(std::vector<std::string>& failures, SetupHost& host, const std::string& line) {
    host.LogProgress(line);
    failures.push_back(line);
}

bool isBlank(char c) {
    // The cast keeps bytes from 0x80 up, negative where char is signed, from counting as blanks.
    return c != '\0' && static_cast<unsigned char>(c) <= 32;
}

} // namespace

// Commas and blanks both separate items, and quotes protect them: `a=b, "c d=e"` gives a=b and c
// d=e. Two commas in a row give an empty item, which ExpandCopyList drops for having no '='.
std::vector<std::string> SplitCopyList(const std::string& list) {
    std::vector<std::string> items;
    size_t pos = 0;
    const size_t n = list.size();
    while (pos < n && isBlank(list[pos])) {
        ++pos;
    }
    while (pos < n) {
        std::string item;
        if (list[pos] == '"') {
            ++pos;
            while (pos < n) {
                if (list[pos] == '"') {
                    // A doubled quote inside quotes stands for one quote character; a single one
                    // ends the item.
                    if (pos + 1 < n && list[pos + 1] == '"') {
                        item += '"';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                item += list[pos++];
            }
        } else {
            while (pos < n && list[pos] != ',' && static_cast<unsigned char>(list[pos]) > 32) {
                item += list[pos++];
            }
        }
        items.push_back(std::move(item));
        while (pos < n && isBlank(list[pos])) {
            ++pos;
        }
        if (pos < n && list[pos] == ',') {
            ++pos;
            while (pos < n && isBlank(list[pos])) {
                ++pos;
            }
        }
    }
    return items;
}

std::vector<CopyItem> ExpandCopyList(const TEnvironmentProfile& profile) {
    std::vector<CopyItem> result;
    for (const std::string& item : SplitCopyList(profile.PackageCopyList)) {
        // The first '=' separates source from target; any later one belongs to the target.
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            continue; // not a copy item
        }
        auto expand = [&](std::string text) {
            text = ReplaceAll(text, "%borland", profile.CompilerRoot);
            return ReplaceAll(text, "%vorn", profile.EngineRoot);
        };
        CopyItem c;
        c.Source = expand(item.substr(0, eq));
        c.Target = expand(item.substr(eq + 1));
        // A final '+' marks a target that replaces a file of the compiler. With CompilerRoot D:\B,
        // "a.dll=%borland\a.dll+" gives the target D:\B\a.dll and the backup D:\B\a.dll.old.
        if (!c.Target.empty() && c.Target.back() == '+') {
            c.Target.pop_back();
            c.Marked = true;
            c.Backup = c.Target + ".old";
        }
        if (!c.Target.empty()) {
            result.push_back(std::move(c));
        }
    }
    return result;
}

// Returns the first reason not to start, or nothing when the step may go on. The profile comes
// first, as without a chosen compiler the registry checks have no use.
std::optional<std::string> DesignStepBlocker(const TEnvironmentProfile& profile) {
    if (!profile.Selected) {
        return "Choose your compiler on the page \"Compiler\" first: installing into or "
               "removing from the design environment needs it. Nothing was changed.";
    }
    if (const auto problem = RegistryUnreadable(HKEY_LOCAL_MACHINE)) {
        return *problem + " The design environment step needs the engine's and the compiler's "
                          "folders from there. Nothing was changed.";
    }
    if (const auto problem = TRegistry::WriteBlocker(HKEY_CURRENT_USER)) {
        return *problem + " The design environment step writes the compiler's settings there. "
                          "Nothing was changed.";
    }
    return std::nullopt;
}

std::vector<std::string> UpdateLibrarySettings(const TEnvironmentProfile& p,
                                               const SetupProposals& proposals, SetupHost& host) {
    const std::string notInstalled = p.DisplayName + " does not seem to be installed properly.";
    std::vector<std::string> failures;
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    // The step's registry writes reach the disk together.
    RegistryOperation operation;
    // A key that does not open is taken as a sign of a broken compiler installation. It is
    // reported and recorded, and the settings after it are still tried.
    if (reg.OpenKey(p.LibraryKey, false)) {
        WriteStringIfChanged(reg, p.SearchPathValue, proposals.SearchPath.Text);
        reg.CloseKey();
    } else {
        host.ShowMessage(notInstalled);
        failures.push_back("Failed to set the search path: " + notInstalled);
    }
    if (!p.ComplibKey.empty()) {
        if (reg.OpenKey(p.ComplibKey, false)) {
            WriteStringIfChanged(reg, p.ComplibValue, proposals.ComponentLibrary.Text);
            reg.CloseKey();
        } else {
            host.ShowMessage(notInstalled);
            failures.push_back("Failed to set the component library: " + notInstalled);
        }
    }
    // The demo project belongs to an installation: removing the engine does not register it.
    if (proposals.Design == DesignChoice::Install && proposals.InstallDemo &&
        reg.OpenKey(p.CompilerKey + "\\Session", true)) {
        WriteStringIfChanged(reg, "Project", p.EngineRoot + p.DemoProject);
    }
    operation.commit();
    return failures;
}

std::vector<std::string> InstallDesignFiles(const TEnvironmentProfile& profile, SetupHost& host) {
    std::vector<std::string> failures;
    for (const CopyItem& item : ExpandCopyList(profile)) {
        // Skipping equal files also keeps our own copy from being moved to the backup name as if
        // it were the compiler's original.
        if (DesignFileInPlace(item)) {
            continue;
        }
        bool backedUp = false;
        if (FileExists(item.Target)) {
            const DWORD attrs = GetFileAttributesA(item.Target);
            if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY)) {
                SetFileAttributesA(item.Target, attrs & ~FILE_ATTRIBUTE_READONLY);
            }
            // An existing backup is never replaced: it holds the file from before the first
            // installation, while the target may by now be an older copy of ours.
            if (item.Marked && !FileExists(item.Backup)) {
                host.LogProgress("Backing up " + item.Target + " to " + item.Backup + "...");
                if (!MoveFileA(item.Target, item.Backup)) {
                    fail(failures, host, failure("backup original file " + item.Target));
                    // Without a backup the target is not overwritten, so the compiler keeps its
                    // original.
                    continue;
                }
                backedUp = true;
            }
        }
        host.LogProgress("Copying " + item.Source + " to " + item.Target + "...");
        if (!CopyFileA(item.Source, item.Target, false)) {
            fail(failures, host, failure("copy file " + item.Source + " to " + item.Target));
            // The compiler must not be left without its file: the backup goes back.
            if (backedUp) {
                host.LogProgress("Restoring " + item.Backup + "...");
                if (!MoveFileA(item.Backup, item.Target)) {
                    fail(failures, host, failure("restore original file " + item.Backup));
                }
            }
        }
    }
    return failures;
}

std::vector<std::string> RemoveDesignFiles(const TEnvironmentProfile& profile, SetupHost& host) {
    std::vector<std::string> failures;
    for (const CopyItem& item : ExpandCopyList(profile)) {
        if (!item.Marked) {
            if (FileExists(item.Target)) {
                host.LogProgress("Removing " + item.Target + "...");
                if (!deleteOurCopy(item.Target)) {
                    fail(failures, host, failure("remove file " + item.Target));
                }
            }
            continue;
        }
        // Without a backup the target may be the compiler's own file, for instance one that
        // equalled ours at installation, so it is left alone.
        if (!FileExists(item.Backup)) {
            continue;
        }
        if (FileExists(item.Target)) {
            host.LogProgress("Removing " + item.Target + "...");
            if (!deleteOurCopy(item.Target)) {
                fail(failures, host, failure("remove file " + item.Target));
                // The backup stays where it is, so a later removal can still restore it.
                continue;
            }
        }
        host.LogProgress("Restoring " + item.Backup + "...");
        if (!MoveFileA(item.Backup, item.Target)) {
            fail(failures, host, failure("restore original file " + item.Backup));
        }
    }
    return failures;
}

bool DesignFileInPlace(const CopyItem& item) {
    // An unreadable source counts as not in place, so that installing goes on to the copy, whose
    // failure is then reported. Only the contents are compared, not attributes or times.
    const auto source = readWindowsFile(item.Source);
    const auto target = source ? readWindowsFile(item.Target) : std::nullopt;
    return target && *target == *source;
}

void WriteStringIfChanged(TRegistry& reg, const std::string& name, const std::string& text) {
    bool same = false;
    try {
        // ValueExists comes first so that a missing value is not mistaken for an empty text: it is
        // written even when `text` is empty.
        same = reg.ValueExists(name) && reg.ReadString(name) == text;
    } catch (const std::exception&) {
        // Not text: it is replaced.
    }
    if (!same) {
        reg.WriteString(name, text);
    }
}

} // namespace kvt
