/*
 * Keeps one record of the wait on Wine under way and passes its beginning, turns and end to the
 * installed observer. A WineWait fills the record when constructed and clears it when destroyed;
 * RefuseWhileWaitingOnWine reads it, so a second wait raises.
 */
#include "platform/registry/wine_wait.h"

#include <utility>

namespace kvt {

namespace {

// The program waits on Wine from its one thread that runs operations; this is its state.
struct WaitState {
    WineWaitObserver* observer = nullptr;
    bool waiting = false;
    std::string doing;
};

WaitState& state() {
    static WaitState s;
    return s;
}

} // namespace

void SetWineWaitObserver(WineWaitObserver* observer) {
    state().observer = observer;
}

bool WaitingOnWine() {
    return state().waiting;
}

const std::string& WineDoing() {
    return state().doing;
}

void RefuseWhileWaitingOnWine() {
    if (WaitingOnWine()) {
        throw WineBusyError("Another operation is under way: Wine is " + WineDoing() +
                            ". Try again when it has finished.");
    }
}

WineWait::WineWait(std::string doing) {
    RefuseWhileWaitingOnWine();
    WaitState& s = state();
    s.waiting = true;
    s.doing = std::move(doing);
    if (s.observer) {
        // A constructor that raises gets no destructor call, so the record is cleared here;
        // otherwise every later wait would be refused.
        try {
            s.observer->WaitBegins(s.doing);
        } catch (...) {
            s.waiting = false;
            s.doing.clear();
            throw;
        }
    }
}

WineWait::~WineWait() {
    WaitState& s = state();
    // WaitEnds runs while `waiting` is still set, so a wait started from it is refused.
    if (s.observer) {
        s.observer->WaitEnds();
    }
    s.waiting = false;
    s.doing.clear();
}

void WineWait::goesOn() {
    if (WineWaitObserver* observer = state().observer) {
        observer->WaitGoesOn();
    }
}

} // namespace kvt
