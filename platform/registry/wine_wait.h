// Waiting on Wine without freezing a window. Each run of a Wine program is one wait, and
// while it lasts the observer installed here is told of it at every turn (at least every
// 50 ms), so that a window can go on painting and say what Wine is doing. Without an
// observer (the command line) the waits are as before.
//
// Whatever a window does at a turn runs in the middle of the operation that waits, so no
// second wait and no registry operation may start then: they are refused.
#pragma once

#include "platform/errors.h"

#include <string>

namespace kvt {

class WineWaitObserver {
  public:
    virtual ~WineWaitObserver() = default;
    // `doing` says what Wine is doing, in words for the user ("reading the registry key ...").
    virtual void WaitBegins(const std::string& doing) = 0;
    // A turn of the wait. It must not raise.
    virtual void WaitGoesOn() = 0;
    virtual void WaitEnds() = 0;
};

// The observer of every wait from now on; nullptr for none. The caller keeps it alive.
void SetWineWaitObserver(WineWaitObserver* observer);

// An operation that would start while another one waits on Wine.
class WineBusyError : public PlatformError {
  public:
    using PlatformError::PlatformError;
};

// Whether a wait on Wine is under way, and what Wine is doing then (empty when none).
bool WaitingOnWine();
const std::string& WineDoing();

// Raises WineBusyError naming the operation under way, while one waits on Wine.
void RefuseWhileWaitingOnWine();

// One wait on Wine, told to the observer from construction to destruction. Raises
// WineBusyError when another is under way.
class WineWait {
  public:
    explicit WineWait(std::string doing);
    ~WineWait();
    WineWait(const WineWait&) = delete;
    WineWait& operator=(const WineWait&) = delete;
    void goesOn();
};

} // namespace kvt
