// Every message box of the program goes through here, so that tests can answer them: a
// test installs a DialogScript, and no real modal box is ever shown while one is installed.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace kvt {

enum class MessageKind { Warning, Error, Information, Confirmation };

// Modal results, as the platform numbers them.
enum ModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrYes = 6,
    mrNo = 7,
};

struct MessageRequest {
    MessageKind kind = MessageKind::Information;
    QString caption;
    QString text;
    bool withCancel = false; // OK and Cancel instead of OK alone
};

class DialogScript {
  public:
    virtual ~DialogScript() = default;
    virtual int answerMessage(const MessageRequest& request) = 0;
};

class DialogService {
  public:
    // Shows the box (or asks the installed script) and returns the modal result.
    static int showMessage(const MessageRequest& request, QWidget* parent = nullptr);

    // Installs a script for tests; nullptr restores real dialogs.
    static void setScript(DialogScript* script);
    static DialogScript* script();
};

} // namespace kvt
