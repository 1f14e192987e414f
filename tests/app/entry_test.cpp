/*
 * Runs the program's start without its main function: setCommandLine supplies the arguments,
 * CreateMainWindow picks and builds the window, and the tests look at its name, caption and
 * picture, or close it. The command line is shared state, so each case sets it before asking for a
 * window.
 */
#include "app/entry.h"

#include "platform/command_line.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

namespace kvt {
namespace {

TEST(Entry, EachModeOpensItsOneWindow) {
    struct Case {
        std::vector<const char*> argv;
        const char* objectName;
        const char* caption;
    } cases[] = {
        {{"kvtconfig"}, "FormConfig", "Vorn TrevantLinks 3 Alias Configuration Utility"},
        {{"kvtconfig", "/SETUP"}, "FormSetup", "Vorn TrevantLinks 3 Setup Utility"},
        {{"kvtconfig", "other", "/setup"},
         "FormConfig",
         "Vorn TrevantLinks 3 Alias Configuration Utility"},
    };
    for (const auto& c : cases) {
        setCommandLine(static_cast<int>(c.argv.size()), c.argv.data());
        auto window = CreateMainWindow();
        ASSERT_TRUE(window);
        EXPECT_EQ(window->objectName(), c.objectName);
        // The prefix in use follows the caption.
        EXPECT_TRUE(window->windowTitle().startsWith(QString(c.caption) + " - "))
            << window->windowTitle().toStdString();
        window->show();
        // Grabbing paints the whole window, so a failure while drawing shows up here too.
        const QImage shot = window->grab().toImage();
        EXPECT_FALSE(shot.isNull());
        EXPECT_GT(shot.width(), 0);
    }
}

TEST(Entry, ClosingTheMainWindowEndsTheLoop) {
    const char* argv[] = {"kvtconfig"};
    setCommandLine(1, argv);
    auto window = CreateMainWindow();
    window->show();
    // The timer fires only once exec() is running, so the window closes inside the loop. Closing
    // the last window is what makes exec() return.
    QTimer::singleShot(0, window.get(), [&] { window->close(); });
    EXPECT_EQ(QApplication::exec(), 0);
}

} // namespace
} // namespace kvt
