// Every dialog of the program goes through here, so that tests can answer them: a test
// installs a DialogScript, and no real modal dialog is ever shown while one is installed.
#pragma once

#include <QAccessible>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

class QWidget;

namespace kvt {

enum class MessageKind { Warning, Error, Information, Confirmation, Custom };

// Modal results, as the platform numbers them.
enum ModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
};

struct MessageRequest {
    MessageKind kind = MessageKind::Information;
    QString caption;
    QString text;
    bool withCancel = false; // OK and Cancel instead of OK alone
};

// A file-open dialog. Paths are Windows paths of the prefix.
struct OpenFileRequest {
    QString title;
    QString filter;      // "Name (*.x)|*.x|..." pairs
    int filterIndex = 1; // 1-based
    std::string initialFile;
    QString defaultExt;
};

class DialogScript {
  public:
    virtual ~DialogScript() = default;
    virtual int answerMessage(const MessageRequest& request) = 0;
    // The chosen file, or nothing for Cancel.
    virtual std::optional<std::string> answerOpenFile(const OpenFileRequest& request) = 0;
    // The chosen folder, or an empty text for Cancel.
    virtual std::string answerBrowseFolder(const QString& title) = 0;
};

// The role a widget reports to assistive technology, where Qt's own would mislead: a plain
// top-level widget is an anonymous "filler", a message box an alert rather than a dialog.
// Set before the widget is first asked for its interface.
void SetAccessibleRole(QWidget* widget, QAccessible::Role role);

class DialogService {
  public:
    // Shows the box (or asks the installed script) and returns the modal result.
    static int showMessage(const MessageRequest& request, QWidget* parent = nullptr);
    // Shows a box without waiting for it (a notice the window can be used beside).
    static void notify(const MessageRequest& request, QWidget* parent = nullptr);
    static std::optional<std::string> openFile(const OpenFileRequest& request,
                                               QWidget* parent = nullptr);
    static std::string browseFolder(const QString& title, QWidget* parent = nullptr);

    // Installs a script for tests; nullptr restores real dialogs.
    static void setScript(DialogScript* script);
    static DialogScript* script();
};

} // namespace kvt
