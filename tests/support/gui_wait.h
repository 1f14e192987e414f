// Waiting in window tests on a condition, with the events processed meanwhile; never a fixed
// sleep. What windows do while the program waits on Wine.
#pragma once

#include "platform/registry/wine_wait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace kvt::test {

// Whether `done` became true within `ms` milliseconds.
inline bool waitFor(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Counts the paints a widget gets while a wait on Wine is under way (install it as the
// widget's event filter).
class PaintsWhileWaiting : public QObject {
  public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && WaitingOnWine()) {
            ++count;
        }
        return false;
    }
};

} // namespace kvt::test
