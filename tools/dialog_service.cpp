#include "tools/dialog_service.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace kvt {

namespace {
DialogScript* gScript = nullptr;

QMessageBox::Icon iconFor(MessageKind kind) {
    switch (kind) {
    case MessageKind::Warning:
        return QMessageBox::Warning;
    case MessageKind::Error:
        return QMessageBox::Critical;
    case MessageKind::Confirmation:
        return QMessageBox::Question;
    case MessageKind::Information:
        break;
    }
    return QMessageBox::Information;
}
} // namespace

void DialogService::setScript(DialogScript* script) {
    gScript = script;
}

DialogScript* DialogService::script() {
    return gScript;
}

int DialogService::showMessage(const MessageRequest& request, QWidget* parent) {
    if (gScript) {
        return gScript->answerMessage(request);
    }
    QMessageBox box(iconFor(request.kind), request.caption, request.text, QMessageBox::NoButton,
                    parent ? parent : QApplication::activeWindow());
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    QPushButton* cancel = request.withCancel ? box.addButton(QMessageBox::Cancel) : nullptr;
    box.setDefaultButton(ok);
    box.setEscapeButton(cancel ? cancel : ok);
    box.exec();
    if (box.clickedButton() == ok) {
        return mrOk;
    }
    return mrCancel;
}

} // namespace kvt
