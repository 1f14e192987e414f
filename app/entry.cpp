/*
 * Starts Qt, settles the current prefix, then shows one main window and runs the event loop. The
 * command line has to be recorded first, because CreateMainWindow takes the mode from it, and a
 * chosen prefix is made current before the main window is constructed.
 */
#include "app/entry.h"

#include "app/mode.h"
#include "app/prefix_dialog.h"
#include "config/config_form.h"
#include "platform/application.h"
#include "platform/command_line.h"
#include "platform/errors.h"
#include "platform/prefix.h"
#include "setup/setup_form.h"
#include "tools/form_tools.h"

#include <QApplication>

namespace kvt {

std::unique_ptr<QWidget> CreateMainWindow() {
    if (ModeFromCommandLine() == ProgramMode::Setup) {
        return std::make_unique<TFormSetup>();
    }
    return std::make_unique<TFormConfig>();
}

int RunProgram(int argc, char** argv, bool choosePrefix) {
    // Taken before QApplication, which removes the options it knows from argv.
    setCommandLine(argc, argv);
    QApplication app(argc, argv);
    SetApplicationTitle(kApplicationTitle);
    QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
    QApplication::setQuitOnLastWindowClosed(true);

    if (choosePrefix) {
        const auto chosen = ChoosePrefix(UserFolders::fromEnvironment());
        if (!chosen) {
            return 0;
        }
        try {
            // The folder was checked when the user pressed OK, but may have gone since.
            setCurrentPrefix(WinePrefix::openExisting(*chosen));
        } catch (const PlatformError& error) {
            ShowErrorMessage(error.what(), {});
            return 1;
        }
    }

    // Declared after app, so the window is destroyed before the QApplication it depends on.
    std::unique_ptr<QWidget> mainWindow = CreateMainWindow();
    mainWindow->show();
    QApplication::exec();
    return 0;
}

} // namespace kvt
