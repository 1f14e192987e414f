#include "tools/event_guard.h"

#include "platform/application.h"
#include "platform/codepage.h"
#include "tools/dialog_service.h"

#include <exception>

namespace kvt {

void ShowErrorBox(const char* message) {
    MessageRequest request;
    request.kind = MessageKind::Error;
    request.caption = QString::fromStdString(cp1252ToUtf8(ApplicationTitle()));
    request.text = QString::fromStdString(cp1252ToUtf8(message));
    DialogService::showMessage(request);
}

bool RunGuarded(const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (const std::exception& error) {
        ShowErrorBox(error.what());
    } catch (...) {
        ShowErrorBox("Unexpected error");
    }
    return false;
}

} // namespace kvt
