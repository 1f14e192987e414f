/*
 * Turns the program's code page 1252 texts into Qt strings and back, and builds the message
 * requests that DialogService shows. The confirmation and error calls go through MessageDlgCaption
 * and wait for an answer; NotifyDlg builds its own request and does not wait.
 */
#include "tools/form_tools.h"

#include "platform/application.h"
#include "platform/codepage.h"
#include "platform/prefix.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

namespace kvt {

BusyCursor::BusyCursor() {
    // Qt keeps override cursors on a stack and the destructor takes one off, so the end of an
    // inner guard leaves the outer one's cursor in place.
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::~BusyCursor() {
    QApplication::restoreOverrideCursor();
}

// Every 1252 byte is one UTF-16 unit: made straight, not through UTF-8.
QString toQt(const std::string& text) {
    // The string starts uninitialised, so the loop must fill each unit. The cast keeps bytes from
    // 128 up from turning negative: 0x80 gives U+20AC, the euro sign.
    QString out(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
    QChar* unit = out.data();
    for (const char c : text) {
        *unit++ = QChar(cp1252ToUnicode(static_cast<unsigned char>(c)));
    }
    return out;
}

QString messageToQt(const std::string& text) {
    return QString::fromStdString(messageToUtf8(text));
}

std::string fromQt(const QString& text) {
    return utf8ToCp1252(text.toStdString());
}

void SetUpMainWindow(QWidget* window, const QString& title) {
    SetAccessibleRole(window, QAccessible::Window);
    QString prefix;
    try {
        prefix = QString::fromStdString(currentPrefix().root().string());
    } catch (const std::exception&) {
        // A prefix that cannot be opened is reported where it is used; the title stays plain.
    }
    window->setWindowTitle(prefix.isEmpty() ? title : title + " - " + prefix);
}

void NameAfterCaption(QWidget* field, QLabel* caption) {
    caption->setBuddy(field);
    // "Save && &Close" becomes "Save & Close": the pair is parked as a private-use character while
    // the single '&' is removed.
    QString name = caption->text();
    // "&&" stands for a literal ampersand.
    name.replace("&&", QChar(0xE000)).remove('&').replace(QChar(0xE000), "&");
    field->setAccessibleName(name);
}

int MessageDlgCaption(const std::string& text, const std::string& caption, MessageKind kind,
                      DialogButtons buttons) {
    MessageRequest request;
    request.kind = kind;
    request.caption = toQt(caption.empty() ? ApplicationTitle() : caption);
    request.text = messageToQt(text);
    request.withCancel = buttons == DialogButtons::OkCancel;
    return DialogService::showMessage(request);
}

bool AskConfirmation(const std::string& text, const std::string& caption) {
    // Cancel, Escape and the close box all give false.
    return MessageDlgCaption(text, caption, MessageKind::Confirmation, DialogButtons::OkCancel) ==
           mrOk;
}

void NotifyDlg(const std::string& text, QWidget* parent) {
    MessageRequest request;
    request.kind = MessageKind::Warning;
    request.caption = toQt(ApplicationTitle());
    request.text = messageToQt(text);
    DialogService::notify(request, parent);
}

void ShowErrorMessage(const std::string& text, const std::string& caption) {
    MessageDlgCaption(text, caption, MessageKind::Error, DialogButtons::Ok);
}

std::string BrowseForFolder(QWidget* owner, const std::string& title) {
    return DialogService::browseFolder(toQt(title), owner);
}

} // namespace kvt
