/*
 * Keeps the windows painting while a Wine call blocks, by running the event loop from inside the
 * wait. WaitBegins resets the state that WaitGoesOn works on and WaitEnds clears. Once the wait
 * has lasted kShowAfter, a filter on the whole application holds back input. Handlers given to
 * post() run from the event loop, or sit in FDeferred until the wait is over.
 */
#include "tools/wine_busy.h"

#include "tools/form_tools.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace kvt {

namespace {

// What could start something: input, and a window asked to close (which may ask to save).
bool startsSomething(const QEvent* event) {
    switch (event->type()) {
    // Qt counts these as input events too, so they are let through ahead of the default; a lost
    // Leave could leave a button looking hovered.
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::HoverMove:
    case QEvent::Enter:
    case QEvent::Leave:
        return false;
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::Close:
        return true;
    default:
        return event->isInputEvent();
    }
}

// The widget an event goes to: input reaches a window's QWindow first.
QWidget* widgetOf(QObject* receiver) {
    if (auto* widget = qobject_cast<QWidget*>(receiver)) {
        return widget;
    }
    if (auto* window = qobject_cast<QWindow*>(receiver)) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->windowHandle() == window) {
                return top;
            }
        }
    }
    return nullptr;
}

} // namespace

WineBusy& WineBusy::instance() {
    // The QPointer turns null when the application deletes the object, so a later application gets
    // a new one.
    static QPointer<WineBusy> busy;
    if (!busy) {
        busy = new WineBusy(qApp); // goes with the application
    }
    return *busy;
}

WineBusy::WineBusy(QObject* parent) : QObject(parent) {
    SetWineWaitObserver(this);
}

WineBusy::~WineBusy() {
    SetWineWaitObserver(nullptr);
}

void WineBusy::post(QObject* context, std::function<void()> handler) {
    QMetaObject::invokeMethod(
        context,
        [this, context, handler = std::move(handler)] {
            if (WaitingOnWine()) {
                FDeferred.emplace_back(context, handler);
                return;
            }
            handler();
        },
        Qt::QueuedConnection);
}

void WineBusy::WaitBegins(const std::string& doing) {
    FDoing = toQt(doing);
    FShown = false;
    // No elapsed second equals -1, so the first text goes out even at 0 s.
    FSecondsShown = -1;
    // A modal box already up now is blocked with the rest; only a different one counts later as
    // opened during the wait.
    FModalBefore = QApplication::activeModalWidget();
    FClock.start();
}

QString WineBusy::text() const {
    return QStringLiteral("Waiting for Wine (%1 s): %2").arg(FClock.elapsed() / 1000).arg(FDoing);
}

void WineBusy::WaitGoesOn() {
    if (FClock.elapsed() < kShowAfter.count()) {
        return;
    }
    if (!FShown) {
        FShown = true;
        // The filter has to be in place before processEvents below, or a click would reach its
        // window.
        qApp->installEventFilter(this);
    }
    if (const qint64 seconds = FClock.elapsed() / 1000; seconds != FSecondsShown) {
        FSecondsShown = seconds;
        emit busyChanged(text());
    }
    QApplication::processEvents(QEventLoop::AllEvents);
}

void WineBusy::WaitEnds() {
    if (FShown) {
        qApp->removeEventFilter(this);
        emit busyChanged(QString());
    }
    FShown = false;
    for (auto& [context, handler] : FDeferred) {
        if (context) {
            // Queued again rather than called here, so the handler checks WaitingOnWine() afresh
            // and is put back if another wait runs by then.
            post(context, std::move(handler));
        }
    }
    FDeferred.clear();
}

bool WineBusy::eventFilter(QObject* watched, QEvent* event) {
    if (!startsSomething(event)) {
        return false;
    }
    // A box opened during the wait is answered as usual.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != FModalBefore) {
        QWidget* target = widgetOf(watched);
        if (target && (target == modal || modal->isAncestorOf(target))) {
            return false;
        }
    }
    event->ignore(); // a close refused
    return true;
}

} // namespace kvt
