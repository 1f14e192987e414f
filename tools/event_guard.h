// The one guard that every event handler runs through: a platform error ends the handler,
// shows the default error box (application title, the error's message, OK) and the window
// goes on. Errors never cross Qt's event loop.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

namespace kvt {

// Runs the handler; an exception is shown in the default error box. True when the handler
// finished without one.
bool RunGuarded(const std::function<void()>& handler);

// Wraps a handler for connect(): Guarded([this] { BtnApplyClick(); }).
template <typename F> auto Guarded(F handler) {
    return [handler = std::move(handler)](auto&&... args) {
        RunGuarded([&] {
            // Signals may carry arguments that a handler does not take.
            if constexpr (std::is_invocable_v<const F&, decltype(args)...>) {
                handler(std::forward<decltype(args)>(args)...);
            } else {
                handler();
            }
        });
    };
}

// The default error box on its own, for errors caught elsewhere.
void ShowErrorBox(const char* message);

} // namespace kvt
