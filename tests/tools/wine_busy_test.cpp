// The windows while a slow Wine program runs: they paint, run their timers and say what Wine
// does, but take no input and do not close.
#include "tools/wine_busy.h"

#include "platform/registry/wine_command.h"
#include "tests/support/fake_wine.h"
#include "tests/support/gui_wait.h"
#include "tests/support/test_env.h"

#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>

namespace kvt {
namespace {

// Wine takes 0.8 s; `during` runs from a timer 300 ms into the wait.
void runSlowly(const std::function<void()>& during) {
    WineBusy::instance(); // as every window makes it
    test::TempPrefix prefix;
    const test::FakeWine wine("sleep 0.8");
    QTimer::singleShot(300, during);
    WineCommand command(prefix.root());
    command.describe("reading the registry key HKEY_CURRENT_USER\\Software\\Demo");
    EXPECT_TRUE(command.runWine({}).succeeded());
}

TEST(WineBusy, WindowsPaintAndSayWhatWineDoesButTakeNoInput) {
    WineBusy& busy = WineBusy::instance();
    QStringList texts;
    const QMetaObject::Connection told = QObject::connect(
        &busy, &WineBusy::busyChanged, [&](const QString& text) { texts << text; });
    QWidget window;
    auto* button = new QPushButton("Apply", &window);
    (new QVBoxLayout(&window))->addWidget(button);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    test::PaintsWhileWaiting paints;
    button->installEventFilter(&paints);
    bool timerRanInside = false;
    bool closed = true;
    bool postedRan = false;
    bool postedRanInside = false;
    runSlowly([&] {
        timerRanInside = WaitingOnWine();
        QTest::mouseClick(button, Qt::LeftButton);
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        closed = window.close();
        button->update();
        busy.post(&window, [&] {
            postedRan = true;
            postedRanInside = WaitingOnWine();
        });
    });
    QObject::disconnect(told);
    EXPECT_TRUE(timerRanInside);
    EXPECT_GT(paints.count, 0) << "no paint while Wine worked";
    EXPECT_EQ(clicks, 0) << "input reached the window";
    EXPECT_FALSE(closed);
    EXPECT_TRUE(window.isVisible());
    // What was due while Wine worked runs after it.
    EXPECT_TRUE(test::waitFor([&] { return postedRan; }));
    EXPECT_FALSE(postedRanInside);
    ASSERT_GE(texts.size(), 2);
    EXPECT_EQ(texts.first(), "Waiting for Wine (0 s): reading the registry key "
                             "HKEY_CURRENT_USER\\Software\\Demo");
    EXPECT_EQ(texts.last(), "");
    // Once the wait is over the window takes input again.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

// A box that something opens during the wait (an error) is answered as usual.
TEST(WineBusy, ABoxOpenedDuringTheWaitTakesInput) {
    int result = -1;
    runSlowly([&] {
        QDialog box;
        auto* ok = new QPushButton("OK", &box);
        QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
        QTimer::singleShot(50, &box, [ok] { QTest::mouseClick(ok, Qt::LeftButton); });
        QTimer::singleShot(3000, &box, [&box] { box.done(-2); }); // never waits for ever
        result = box.exec();
    });
    EXPECT_EQ(result, QDialog::Accepted);
}

} // namespace
} // namespace kvt
