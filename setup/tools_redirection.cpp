/*
 * Swaps a tool's library for a patched one and back again by renaming files. SaveOriginal moves
 * the library to the same path with ".old" added, RedirectTool then patches from that copy into
 * the vacated path, and RestoreOriginal reverses the move. The functions build the saved name
 * separately, so the suffix has to stay the same in all of them. Refusals and failed file
 * operations are reported through the host, while an error from patching also passes on to the
 * caller.
 */
#include "setup/tools_redirection.h"

#include "platform/file_api.h"

namespace kvt {

std::string SavedCopyWarning(const std::string& name) {
    return "DANGER!! READ THIS CAREFULLY!!\r\n\r\n"
           "There already is a saved copy of " +
           name +
           ".  Overwrite it?\r\n\r\n"
           "If you have already patched it once, you should NOT overwrite it now.  Otherwise "
           "you will lose the original file.  Overwrite it only if you have reinstalled Delphi.";
}

void RedirectTool(const std::string& name, const std::string& path, const PatchContext& context) {
    // A tool that is not there is no failure: nothing is logged and no question is asked.
    if (!FileExists(path)) {
        return;
    }
    // False covers both a refused question and a failed file operation. The host has been told
    // already, so this returns normally without patching.
    if (!SaveOriginal(name, path, context.Host)) {
        return;
    }
    const std::string saved = path + ".old";
    try {
        PatchFile(name, saved, path, context);
    } catch (...) {
        // The saved copy is the tool's only library now: it goes back to the tool's path, so
        // that the tool keeps working. A failed write leaves nothing at that path.
        SetupHost& host = context.Host;
        if (MoveFileA(saved, path)) {
            host.LogProgress("The original " + name + " has been restored to " + path + ".");
        } else {
            host.ErrorDlg("Failed to rename " + saved + " to " + path + ": " + LastErrorText() +
                              ".",
                          "Patch " + name);
        }
        // Passed on even when the original is back in place, since the caller still has to learn
        // that the patch failed.
        throw;
    }
}

bool SaveOriginal(const std::string& name, const std::string& path, SetupHost& host) {
    host.LogProgress("");
    host.LogProgress("Saving original " + name + "...");
    const std::string saved = path + ".old";
    const std::string caption = "Patch " + name;
    if (FileExists(saved)) {
        if (!host.ConfirmDlg(SavedCopyWarning(name), caption)) {
            host.LogProgress("Aborted.");
            return false;
        }
        host.LogProgress("Deleting existing saved copy of " + name + "...");
        // MoveFileA does not replace an existing file, so the old copy must go before the rename.
        if (!DeleteFileA(saved)) {
            host.ErrorDlg("Failed to delete " + saved + ".", caption);
            host.LogProgress("Aborted.");
            return false;
        }
    }
    if (MoveFileA(path, saved)) {
        host.LogProgress("The original " + name + " has been saved to " + saved + ".");
        return true;
    }
    host.ErrorDlg("Failed to rename " + path + " to " + saved + ".", caption);
    host.LogProgress("Aborted.");
    return false;
}

void RestoreOriginal(const std::string& name, const std::string& path, SetupHost& host) {
    host.LogProgress("");
    host.LogProgress("Restoring original " + name + "...");
    const std::string saved = path + ".old";
    const std::string caption = "Restore " + name;
    // Only logged, without an error box, so removing a redirection that was never made does not
    // count as a failed step.
    if (!FileExists(saved)) {
        host.LogProgress("The " + saved + " was never converted,");
        host.LogProgress("or the saved original file " + saved + " has been deleted.");
        host.LogProgress("Aborted.");
        return;
    }
    // With nothing at the tool's path (a patch that failed, a library deleted by hand) the
    // saved copy simply goes back.
    if (FileExists(path)) {
        host.LogProgress("Deleting existing modified copy of " + name + "...");
        // If the patched library cannot be deleted, the saved copy has not been touched and a
        // later attempt can still use it.
        if (!DeleteFileA(path)) {
            host.ErrorDlg("Failed to delete modified " + path + ".", caption);
            host.LogProgress("Aborted.");
            return;
        }
    }
    if (MoveFileA(saved, path)) {
        host.LogProgress("The original " + name + " has been restored to " + path + ".");
        return;
    }
    host.ErrorDlg("Failed to rename " + saved + " to " + path + ".", caption);
    host.LogProgress("Aborted.");
}

} // namespace kvt
