// The windows while the program waits on Wine: they go on painting and say what Wine is doing,
// and nothing the user does in them meanwhile starts a second operation.
#pragma once

#include "platform/registry/wine_wait.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

class QWidget;

namespace kvt {

// The application's observer of the waits on Wine (one, made on first use). A wait shorter
// than kShowAfter shows nothing and handles no event. After that, every turn of the wait
// handles the pending events: windows repaint and timers run, but keys, mouse clicks,
// shortcuts and drops are dropped (as a modal box would), and no window closes. A box
// opened meanwhile (an error of something refused) takes its input as usual.
class WineBusy : public QObject, public WineWaitObserver {
    Q_OBJECT
  public:
    static constexpr std::chrono::milliseconds kShowAfter{150};

    static WineBusy& instance();
    ~WineBusy() override;

    // Runs `handler` later from the event loop while `context` lives, never from a turn of a
    // wait: due during one, it runs once the wait has ended.
    void post(QObject* context, std::function<void()> handler);

    void WaitBegins(const std::string& doing) override;
    void WaitGoesOn() override;
    void WaitEnds() override;

  signals:
    // What Wine is doing, with the seconds waited so far; empty when the wait has ended.
    void busyChanged(const QString& text);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    explicit WineBusy(QObject* parent);
    QString text() const;

    QElapsedTimer FClock;
    QString FDoing;
    bool FShown = false;
    qint64 FSecondsShown = -1;
    QPointer<QWidget> FModalBefore; // the modal window when the wait began
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> FDeferred;
};

} // namespace kvt
