/*
 * Keeps the process's one title in a function-local static, empty until set, and returns it by
 * reference.
 */
#include "platform/application.h"

namespace kvt {

namespace {
std::string& titleSlot() {
    static std::string title;
    return title;
}
} // namespace

const std::string& ApplicationTitle() {
    return titleSlot();
}

void SetApplicationTitle(std::string title) {
    titleSlot() = std::move(title);
}

} // namespace kvt
