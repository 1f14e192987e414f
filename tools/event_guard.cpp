/*
 * Runs a handler and turns whatever it throws into an error box; false comes back only after that
 * box has been answered.
 */
#include "tools/event_guard.h"

#include "platform/application.h"
#include "platform/codepage.h"
#include "tools/form_tools.h"

#include <exception>

namespace kvt {

void ShowErrorBox(const char* message) {
    ShowErrorMessage(message, ApplicationTitle());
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
