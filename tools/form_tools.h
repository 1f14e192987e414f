// Message dialogs with the caller's caption, and the folder browser, for both windows.
#pragma once

#include "tools/dialog_service.h"

#include <string>

class QLabel;
class QString;
class QWidget;

namespace kvt {

enum class DialogButtons { Ok, OkCancel };

// The standard message dialog: the kind's icon, OK default, Escape presses Cancel where
// there is one and OK otherwise. An empty caption gives the application title. Returns
// 1 for OK and 2 for Cancel or the close box.
int MessageDlgCaption(const std::string& text, const std::string& caption, MessageKind kind,
                      DialogButtons buttons);
bool AskConfirmation(const std::string& text, const std::string& caption);
// A warning that does not wait: the window stays usable beside it.
void NotifyDlg(const std::string& text, QWidget* parent);
void ShowErrorMessage(const std::string& text, const std::string& caption);

// A folder chooser starting at the top of the prefix's drives; the chosen folder as a
// Windows path, empty when cancelled.
std::string BrowseForFolder(QWidget* owner, const std::string& title);

// The program's own window: reports the role of a window to assistive technology (a plain
// top-level widget would be an anonymous "filler"), and names the prefix it works on in its
// title, so that one of several prefixes is never edited by mistake.
void SetUpMainWindow(QWidget* window, const QString& title);

// Names a field for assistive technology after its caption (without the mnemonic '&'), and
// makes the caption's Alt+letter move the focus to it.
void NameAfterCaption(QWidget* field, QLabel* caption);

// The busy cursor while it lives, for what may take longer than a blink (a read or a write
// through a running Wine server takes a second). Nests.
class BusyCursor {
  public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// Texts between the program (code page 1252) and Qt.
QString toQt(const std::string& text);
// A message, which may quote host paths (UTF-8) beside the program's texts (messageToUtf8).
QString messageToQt(const std::string& text);
std::string fromQt(const QString& text);

} // namespace kvt
