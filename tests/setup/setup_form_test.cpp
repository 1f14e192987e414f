/*
 * Drives the setup wizard through its real widgets, found by object name, and checks what a run
 * leaves in the progress log, in the registry and in the files under a temporary prefix. A test
 * first puts an engine and a compiler in that prefix, then opens the form, picks an environment
 * and options, and presses through to the run. Message boxes and file browsers are answered from
 * expectations that have to be queued before the click that raises them. Later tests add a fake
 * Wine, read-only registry files and larger fonts around the same steps.
 */
#include "setup/setup_form.h"

#include "setup/design_install.h"
#include "setup/setup_manifest_undo.h"
#include "tools/form_tools.h"

#include "platform/application.h"
#include "platform/registry/registry.h"
#include "platform/registry/wine_wait.h"
#include "tests/support/fake_wine.h"
#include "tests/support/fake_wine_server.h"
#include "tests/support/gui_wait.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/setup_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <filesystem>
#include <gtest/gtest.h>

namespace kvt {
namespace {

namespace fs = std::filesystem;

// Gives "<absent>" for a missing key as well as for a missing value, so neither can be confused
// with a stored empty string. The value is only asked for once the key is open.
std::string lastEnvironment() {
    TRegistry reg;
    if (!reg.OpenKey("\\Software\\Vorn\\TrevantLinks", false) ||
        !reg.ValueExists("LastEnvironment")) {
        return "<absent>";
    }
    return reg.ReadString("LastEnvironment");
}

// Members are destroyed in reverse order: the form goes first, while the scripted dialogs, the
// fixture and the prefix it works on still exist.
class SetupWizard : public ::testing::Test {
  protected:
    void SetUp() override { SetApplicationTitle("KVT Configuration Utility"); }
    // A second call in one test replaces the form. The new form is built and assigned before the
    // old one is destroyed, so it reads the registry as it is at that moment.
    void open() {
        form = std::make_unique<TFormSetup>();
        form->show();
    }
    // Uses EXPECT and not ASSERT, because a fatal assertion needs a function returning void. A
    // name the form doesn't know is reported and null goes back to the caller.
    template <typename T> T* get(const char* name) {
        T* w = form->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // An empty memo gives a list holding one empty string, not an empty list. Tests that want to
    // see that nothing ran therefore compare the plain text.
    QStringList log() { return get<QPlainTextEdit>("MemoProgress")->toPlainText().split('\n'); }
    // Presses Next up to "Setup Now", then once more to run.
    void run() {
        auto* pages = get<QTabWidget>("Pages");
        // Relies on each click moving one page on. If the last page is already showing, no click
        // happens here, so a test can call run() again after a refused run.
        while (pages->currentIndex() < pages->count() - 1) {
            get<QPushButton>("BtnNext")->click();
        }
        // This holds only before a completed run: afterwards the button reads "&Redo", so a repeat
        // has to click it directly instead of calling run().
        EXPECT_EQ(get<QPushButton>("BtnNext")->text(), pages->count() ? "&Setup" : "");
        get<QPushButton>("BtnNext")->click();
    }

    test::TempPrefix prefix;
    test::SetupFixture fixture{prefix};
    test::ScriptedDialogs dialogs;
    std::unique_ptr<TFormSetup> form;
};

// With no engine and no compiler in the prefix, no environment is chosen, and the tabs with index
// 1 to 4 stay hidden.
TEST_F(SetupWizard, StartsOnTheCompilerPageWithOnlyItsTab) {
    open();
    EXPECT_EQ(form->windowTitle(), "Vorn TrevantLinks 3 Setup Utility - " +
                                       QString::fromStdString(prefix.root().string()));
    auto* pages = get<QTabWidget>("Pages");
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_TRUE(pages->isTabVisible(0));
    for (int i = 1; i < 5; ++i) {
        EXPECT_FALSE(pages->isTabVisible(i)) << i;
    }
    EXPECT_EQ(get<QPushButton>("BtnNext")->text(), "&Next");
    EXPECT_EQ(get<QPushButton>("BtnCancel")->text(), "Exit");
    // Without an environment Next still steps through the pages, and a run only logs Done.
    run();
    EXPECT_EQ(log(), QStringList({"", "Done."}));
    EXPECT_EQ(get<QPushButton>("BtnNext")->text(), "&Redo");
    // A run without an environment ends normally but leaves nothing for the next start to
    // remember.
    EXPECT_EQ(lastEnvironment(), "<absent>");
}

TEST_F(SetupWizard, TheRememberedEnvironmentIsChosenOnlyWhenSpelledExactly) {
    fixture.installEngine();
    fixture.installCompiler(Environment::Delphi5);
    {
        // The value has to be stored before open(), and the scope closes this registry object
        // before the form is built.
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\Software\\Vorn\\TrevantLinks", true));
        reg.WriteString("LastEnvironment", "Delphi 5");
    }
    open();
    EXPECT_TRUE(get<QRadioButton>("RadDelphi50")->isChecked());
    // Index 4 is the last of the five pages, so a remembered choice reveals the tabs just as a
    // click would.
    EXPECT_TRUE(get<QTabWidget>("Pages")->isTabVisible(4));
    // The proposed output folder is the engine's Lib folder plus one subfolder for the
    // environment.
    EXPECT_EQ(get<QLineEdit>("EditPatched")->text(),
              "C:\\Program Files\\Vorn\\TrevantLinks\\Lib\\Delphi5");
    EXPECT_FALSE(get<QLineEdit>("EditQueryBuilderPath")->isEnabled());
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\Software\\Vorn\\TrevantLinks", true));
        // Differs from the radio button's caption only in the small "d". The comparison is
        // case-sensitive, so the new form starts with nothing chosen and its further tabs hidden.
        reg.WriteString("LastEnvironment", "delphi 5");
    }
    open();
    EXPECT_FALSE(get<QRadioButton>("RadDelphi50")->isChecked());
    EXPECT_FALSE(get<QTabWidget>("Pages")->isTabVisible(1));
}

// Inherits the wizard fixture, so the parameterized test has the same helpers. The environments
// come from the instantiation further down.
class FullRun : public SetupWizard, public ::testing::WithParamInterface<Environment> {};

// Install everything, then run again removing everything: the compiler is as it was.
TEST_P(FullRun, InstallsEverythingAndRemovesItAgain) {
    const Environment env = GetParam();
    fixture.installEngine();
    const test::CompilerInstall compiler = fixture.installCompiler(env);
    open();
    get<QRadioButton>(EnvironmentRadioName(env))->click();
    const std::string explorer = fromQt(get<QLineEdit>("EditExplorerPath")->text());
    // Taken before anything is patched. The removal at the end must bring back exactly this
    // content.
    const std::string explorerBefore = fixture.readWindowsFile(explorer);
    EXPECT_TRUE(get<QRadioButton>("ChkInstallDesign")->isChecked());
    get<QRadioButton>("ChkInstallTools")->click();
    run();
    const QStringList installed = log();
    EXPECT_EQ(installed.back(), "Done.");
    // A run closes its log with an empty line and then "Done.", hence the look at the last entry
    // but one.
    EXPECT_EQ(installed.at(installed.size() - 2), "");
    EXPECT_TRUE(installed.contains("Updating unit search path and component library..."));
    EXPECT_TRUE(installed.contains(QString::fromStdString(
        "The original Database Explorer has been saved to " + explorer + ".old.")));
    // Collects the log lines containing "Failed". A single one breaks the test, and the whole log
    // is printed to show where it happened.
    EXPECT_FALSE(installed.filter("Failed").size()) << installed.join('\n').toStdString();
    EXPECT_EQ(get<QPushButton>("BtnNext")->text(), "&Redo");
    EXPECT_EQ(lastEnvironment(), EnvironmentRadioCaption(env));
    EXPECT_TRUE(
        fixture.exists(form->profile().EngineRoot + form->profile().EngineLibDir + "\\BDE.dcu"));
    // The patched Explorer must no longer mention the original DLL anywhere in its content.
    EXPECT_EQ(fixture.readWindowsFile(explorer).find("IDAPI32.DLL"), std::string::npos);
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(form->profile().LibraryKey, false));
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test: the engine's folder has to come first in the search path.
        EXPECT_EQ(reg.ReadString(form->profile().SearchPathValue).rfind(test::kEngineRoot, 0), 0u);
    }

    // Redo: remove everything.
    get<QCheckBox>("ChkGenerate")->setChecked(false);
    // Generation is off by now, so this second run consists of the two removals alone.
    get<QRadioButton>("ChkRemoveDesign")->click();
    get<QRadioButton>("ChkRemoveTools")->click();
    // Clicked directly because the button reads "&Redo" here, while run() insists on "&Setup".
    get<QPushButton>("BtnNext")->click();
    const QStringList removed = log();
    EXPECT_EQ(removed.first(), "") << "the log starts empty";
    EXPECT_EQ(removed.back(), "Done.");
    EXPECT_FALSE(removed.filter("Failed").size()) << removed.join('\n').toStdString();
    EXPECT_EQ(fixture.readWindowsFile(explorer), explorerBefore);
    // Restoring uses up the saved copy. One left behind would make a later redirection ask whether
    // to overwrite it.
    EXPECT_FALSE(fixture.exists(explorer + ".old"));
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(form->profile().LibraryKey, false));
    const std::string path = reg.ReadString(form->profile().SearchPathValue);
    EXPECT_EQ(path.find(test::kEngineRoot), std::string::npos) << path;
    // Again a prefix test: the compiler's own path must lead once more, but text after it is
    // tolerated.
    EXPECT_EQ(path.rfind(compiler.searchPath, 0), 0u) << path;
    // The copy list is expanded from the profile the form still holds. For its marked items no
    // backup file may remain after the removal.
    for (const auto& item : ExpandCopyList(form->profile())) {
        if (item.Marked) {
            EXPECT_FALSE(fixture.exists(item.Backup)) << item.Backup;
        }
    }
}

// The wizard's run is recorded as the command line's is, and its record undoes it.
TEST_F(SetupWizard, ARunIsRecordedForAnUndo) {
    // The run goes through the form, but the undo below is called directly with the loaded record,
    // so the record alone has to carry enough to reverse it.
    fixture.installEngine();
    const test::CompilerInstall compiler = fixture.installCompiler(Environment::Delphi3);
    open();
    get<QRadioButton>("RadDelphi30")->click();
    get<QRadioButton>("ChkInstallTools")->click();
    const std::string explorer = fromQt(get<QLineEdit>("EditExplorerPath")->text());
    run();
    ASSERT_EQ(log().back(), "Done.");
    const auto record = LoadSetupRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Environment, "Delphi 3");
    EXPECT_EQ(record->Design, "install");
    EXPECT_EQ(record->Tools, "install");
    // The record keeps the folder as it stands in the edit field.
    EXPECT_EQ(record->GenerateFolder, fromQt(get<QLineEdit>("EditPatched")->text()));
    const auto patched = std::find_if(record->Files.begin(), record->Files.end(),
                                      [&](const FileChange& f) { return f.Path == explorer; });
    ASSERT_NE(patched, record->Files.end());
    // The Explorer existed on both sides of the run, so it is recorded as changed and not as newly
    // made.
    EXPECT_TRUE(patched->Before.Exists && patched->After.Exists);
    const auto path = std::find_if(record->Values.begin(), record->Values.end(),
                                   [&](const ValueChange& v) { return v.Name == "SearchPath"; });
    ASSERT_NE(path, record->Values.end());
    // Before holds the search path as the compiler's installation wrote it, without the engine's
    // folder. The undo needs this value to go back to.
    EXPECT_EQ(ValueText(path->Before), compiler.searchPath);

    const UndoResult undo = UndoSetupRun(*record, false);
    EXPECT_TRUE(undo.Applied);
    EXPECT_TRUE(undo.Conflicts.empty() && undo.Failures.empty());
    EXPECT_EQ(fixture.readWindowsFile(explorer), test::compilerFileContent("DBX"));
    // The value did not exist before the run, so undoing has to remove it and not leave an empty
    // one.
    EXPECT_EQ(lastEnvironment(), "<absent>");
}

// The suffix must be unique and hold only characters GoogleTest accepts in a name. Radio button
// names fit: Delphi 3 runs as "AllSeven/FullRun.InstallsEverythingAndRemovesItAgain/RadDelphi30".
INSTANTIATE_TEST_SUITE_P(AllSeven, FullRun, ::testing::ValuesIn(kAllEnvironments),
                         [](const auto& info) {
                             std::string name = EnvironmentRadioName(info.param);
                             return name;
                         });

TEST_F(SetupWizard, AMissingOriginalFileEndsTheRun) {
    fixture.installEngine();
    fixture.installCompiler(Environment::Delphi3);
    open();
    get<QRadioButton>("RadDelphi30")->click();
    get<QRadioButton>("ChkInstallTools")->click();
    // Both files are missing, yet the log and the single message name only the first: the run
    // stops there and never gets to C:\other.dcu.
    get<QPlainTextEdit>("MemoOriginal")->setPlainText("C:\\nowhere\\BDE.dcu\nC:\\other.dcu");
    dialogs.expectMessage(mrOk);
    run();
    // The error that ended the run stays in the log, for a saved log to be honest.
    EXPECT_EQ(log(), QStringList({"", "Reading original BDE.dcu...",
                                  "Cannot open file C:\\nowhere\\BDE.dcu", "", "Done."}));
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, "Cannot open file C:\\nowhere\\BDE.dcu");
    EXPECT_EQ(dialogs.shown()[0].caption, "KVT Configuration Utility");
    // A run that ended in an error does not count as done: the button keeps "&Setup" and the
    // environment is not remembered.
    EXPECT_EQ(get<QPushButton>("BtnNext")->text(), "&Setup");
    EXPECT_EQ(lastEnvironment(), "<absent>");
}

TEST_F(SetupWizard, BrowsingForTheFolderAndFiles) {
    open();
    // The empty string plays a cancelled folder browser. The field takes over whatever comes back,
    // so cancelling clears it.
    dialogs.expectBrowseFolder("");
    get<QPushButton>("BtnPatchedDlg")->click();
    EXPECT_EQ(get<QLineEdit>("EditPatched")->text(), "") << "a cancelled browser empties it";
    dialogs.expectBrowseFolder("C:\\Out");
    get<QPushButton>("BtnPatchedDlg")->click();
    EXPECT_EQ(get<QLineEdit>("EditPatched")->text(), "C:\\Out");
    get<QPlainTextEdit>("MemoOriginal")->setPlainText("C:\\a.dcu");
    // A chosen original file is added on a new line below those already listed, whereas the
    // component library further down replaces the content of its field.
    dialogs.expectOpenFile(std::string("C:\\b.dcu"));
    get<QPushButton>("BtnOriginalDlg")->click();
    EXPECT_EQ(get<QPlainTextEdit>("MemoOriginal")->toPlainText(), "C:\\a.dcu\nC:\\b.dcu");
    EXPECT_EQ(dialogs.fileRequests().back().title, "Choose a File");
    dialogs.expectOpenFile(std::string("C:\\lib\\x.dcl"));
    get<QPushButton>("BtnComplib")->click();
    EXPECT_EQ(dialogs.fileRequests().back().title, "Select Component Library");
    EXPECT_EQ(dialogs.fileRequests().back().initialFile,
              "C:\\Program Files\\Vorn\\TrevantLinks\\Lib\\CmpLib32.dcl");
    EXPECT_EQ(get<QLineEdit>("EditComplib")->text(), "C:\\lib\\x.dcl");
}

TEST_F(SetupWizard, RemovingToolsWithoutAQueryBuilderStillReportsIt) {
    fixture.installEngine();
    fixture.installCompiler(Environment::Delphi4);
    open();
    get<QRadioButton>("RadDelphi40")->click();
    // With generation off and the design step skipped, removing the tools is the only step left to
    // write to the log.
    get<QCheckBox>("ChkGenerate")->setChecked(false);
    get<QRadioButton>("ChkSkipDesign")->click();
    get<QRadioButton>("ChkRemoveTools")->click();
    run();
    // The message is built from the tool's path plus ".old". An empty path leaves the bare ".old"
    // seen here.
    EXPECT_TRUE(log().contains("The .old was never converted,"));
}

} // namespace
} // namespace kvt

namespace kvt {
namespace {

// A run through a running Wine server: while its steps wait on Wine, the progress page
// repaints, its log shows the steps so far and a line says what Wine does.
TEST_F(SetupWizard, WhileStepsWaitOnWineTheProgressPageGoesOn) {
    fixture.installEngine();
    fixture.installCompiler(Environment::Delphi3);
    // The server has to be made first. The fake Wine saves the WINE setting it finds and, being
    // destroyed earlier, puts that back before the server goes.
    test::FakeWineServer server(prefix.root());
    // Each call takes at least 250 ms, which leaves room for about five ticks of the 50 ms timer
    // below, and then answers that the key exists and is empty.
    const test::FakeWine wine(std::string("sleep 0.25\n") + test::FakeWine::kEmptyKey);
    dialogs.expectMessage(mrOk); // the notice when the wizard opens
    open();
    get<QRadioButton>("RadDelphi30")->click();
    auto* memo = get<QPlainTextEdit>("MemoProgress");
    test::PaintsWhileWaiting paints;
    // A text edit paints on its viewport, so a filter on the memo itself would miss those paint
    // events. It goes in after open(), which keeps the first painting out of the count.
    memo->viewport()->installEventFilter(&paints);
    QStringList busyTexts;
    QStringList logs;
    QTimer watch;
    // The timer can only fire while events are processed, so each sample also shows that the wait
    // does not block the form. Ticks outside a wait are ignored.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (WaitingOnWine()) {
            busyTexts << get<QLabel>("LblBusy")->text();
            logs << memo->toPlainText();
        }
    });
    watch.start(50);
    // Answers the missing-file box. The compiler's root reads as empty, so the path shrinks to its
    // fixed tail, "\Lib\BDE.dcu".
    dialogs.expectMessage(mrOk);
    run();
    watch.stop();
    // The run reads the compiler's keys through Wine, which says they hold nothing: the
    // original file it names is not found, and the run goes on to its end.
    EXPECT_EQ(dialogs.shown().back().text, "Cannot open file \\Lib\\BDE.dcu");
    EXPECT_EQ(log().last(), "Done.");
    EXPECT_GT(paints.count, 0) << "the progress page did not paint while Wine worked";
    // Without a sample the loop below would pass unchecked and logs.last() would have nothing to
    // return, so the test stops here.
    ASSERT_FALSE(busyTexts.isEmpty());
    for (const QString& text : busyTexts) {
        EXPECT_TRUE(text.startsWith("Waiting for Wine (")) << text.toStdString();
        EXPECT_TRUE(text.contains("the registry key HKEY_CURRENT_USER\\Software\\"))
            << text.toStdString();
    }
    EXPECT_TRUE(logs.last().contains("Reading original BDE.dcu..."))
        << "the log did not show the steps so far while later ones waited on Wine";
    // The waiting notice must be cleared when the run is over.
    EXPECT_EQ(get<QLabel>("LblBusy")->text(), "");
}

TEST_F(SetupWizard, NoRunStartsWhileAServerRunsThatNoWineCanReach) {
    fixture.installEngine();
    fixture.installCompiler(Environment::Delphi3);
    // No FakeWine follows here, so a server runs but no Wine answers for it.
    test::FakeWineServer server(prefix.root());
    dialogs.expectMessage(mrOk); // the notice when the wizard opens
    open();
    get<QRadioButton>("RadDelphi30")->click();
    // The second box comes from pressing Setup: the run is refused with advice that mentions
    // "wineserver -k", and neither a log line nor a generated file appears.
    dialogs.expectMessage(mrOk);
    run();
    EXPECT_TRUE(dialogs.shown().back().text.contains("wineserver -k"));
    EXPECT_EQ(get<QPlainTextEdit>("MemoProgress")->toPlainText(), "") << "nothing ran";
    EXPECT_FALSE(fixture.exists(test::kEngineRoot + "\\Lib\\Delphi3\\BDE.dcu"));
}

} // namespace
} // namespace kvt

namespace kvt {
namespace {

// The texts on a page that are not shown whole: cut by the page's edge, or given less room
// than they need.
QStringList cutTexts(QWidget* page) {
    QStringList cut;
    const QRect area = page->rect();
    // Searches all levels below the page, so labels and buttons inside group boxes are measured
    // too. Other widgets are skipped, as are those hidden within the page.
    for (QWidget* w : page->findChildren<QWidget*>()) {
        auto* label = qobject_cast<QLabel*>(w);
        auto* button = qobject_cast<QAbstractButton*>(w);
        if ((!label && !button) || !w->isVisibleTo(page)) {
            continue;
        }
        const QString text = label ? label->text() : button->text();
        // A nested widget's position is relative to its own parent, so it is mapped to the page
        // before being compared with the page's area.
        const QRect at(w->mapTo(page, QPoint(0, 0)), w->size());
        // A wrapping label's size hint assumes a width of its own choosing. What counts is the
        // height its text needs at the width it really has.
        const int needed =
            label && label->wordWrap() ? label->heightForWidth(w->width()) : w->sizeHint().height();
        // A push button's hint holds a minimum width beyond its text ("...").
        auto* push = qobject_cast<QPushButton*>(w);
        // The "&" only marks the shortcut letter and takes no room: "&Setup" is measured as
        // "Setup".
        const int width = push ? push->fontMetrics().horizontalAdvance(QString(text).remove('&'))
                               : w->sizeHint().width();
        // A wrapping label can't be too narrow in this sense, because less width only makes it
        // taller, which the height check catches.
        const bool wide = (label && label->wordWrap()) || width <= w->width();
        if (!area.contains(at) || needed > w->height() || !wide) {
            cut << text;
        }
    }
    return cut;
}

// The root is set before the lookup because the key is searched for below it.
bool keyExists(HKEY root, const std::string& key) {
    TRegistry reg;
    reg.SetRootKey(root);
    return reg.KeyExists(key);
}

// The design step writes into the chosen compiler's keys: without one it would write into
// the root of HKEY_CURRENT_USER. The run is refused before anything is written.
TEST_F(SetupWizard, NoDesignStepRunsWithoutAnEnvironment) {
    // Neither engine nor compiler is installed. This file serves as input for the last run, the
    // only one that is allowed through.
    fixture.writeWindowsFile("C:\\Lib\\BDE.dcu", "uses IDAPI32.DLL");
    open();
    get<QPlainTextEdit>("MemoOriginal")->setPlainText("C:\\Lib\\BDE.dcu");
    get<QLineEdit>("EditPatched")->setText("C:\\Out");
    for (const char* choice : {"ChkInstallDesign", "ChkRemoveDesign"}) {
        SCOPED_TRACE(choice);
        get<QRadioButton>(choice)->setChecked(true);
        dialogs.expectMessage(mrOk);
        // The second pass starts on the last page with "&Setup" still on the button, because the
        // refused run changed neither.
        run();
        ASSERT_FALSE(dialogs.shown().empty());
        EXPECT_TRUE(dialogs.shown().back().text.startsWith("Choose your compiler"))
            << dialogs.shown().back().text.toStdString();
        EXPECT_EQ(get<QPlainTextEdit>("MemoProgress")->toPlainText(), "") << "nothing ran";
        EXPECT_EQ(get<QPushButton>("BtnNext")->text(), "&Setup");
        EXPECT_FALSE(fixture.exists("C:\\Out\\BDE.dcu"));
        // An empty compiler key plus "\Session" would land here, directly below the root.
        EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, "\\Session"));
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\", false));
        // The empty name stands for a key's default value.
        EXPECT_FALSE(reg.ValueExists("")) << "nothing written into the root";
    }
    // Without the design step the files are generated, with the engine's names.
    get<QRadioButton>("ChkSkipDesign")->setChecked(true);
    run();
    // Both DLL names are 11 characters long, so replacing one by the other shifts nothing that
    // follows it.
    EXPECT_EQ(fixture.readWindowsFile("C:\\Out\\BDE.dcu"), "uses KVT323x.DLL");
}

// At the default size with the fonts installed here; a larger font makes the window taller
// instead of cutting texts.
TEST_F(SetupWizard, EveryTextIsShownWholeAtTheDefaultSize) {
    fixture.installEngine();
    fixture.installCompiler(Environment::CPP1); // the longest proposals
    // The font belongs to the whole application, so it is kept here and put back at the end.
    // Otherwise later tests would run with the larger one.
    const QFont normal = QApplication::font();
    for (int larger : {0, 1}) {
        SCOPED_TRACE(larger);
        QFont font = normal;
        font.setPointSizeF(normal.pointSizeF() + larger);
        // Set before open(), so that the form is built and laid out with this font.
        QApplication::setFont(font);
        open();
        get<QRadioButton>("RadCPP10")->click();
        auto* pages = get<QTabWidget>("Pages");
        for (int i = 0; i < pages->count(); ++i) {
            pages->setCurrentIndex(i);
            // Lets the newly shown page finish its layout. Measured earlier, the widgets could
            // still have their old sizes.
            QApplication::processEvents();
            const QStringList cut = cutTexts(pages->widget(i));
            EXPECT_TRUE(cut.isEmpty())
                << pages->tabText(i).toStdString() << ": " << cut.join(" | ").toStdString();
            // The row of tabs has to fit only at the normal font size.
            if (larger == 0) {
                EXPECT_TRUE(pages->tabBar()->rect().contains(pages->tabBar()->tabRect(i)))
                    << pages->tabText(i).toStdString();
            }
        }
        // Next and Cancel belong to no page, so cutTexts() doesn't see them and they are checked
        // against the form itself.
        for (auto* button : {get<QPushButton>("BtnNext"), get<QPushButton>("BtnCancel")}) {
            EXPECT_TRUE(
                form->rect().contains(QRect(button->mapTo(form.get(), QPoint()), button->size())));
        }
        // Tests both directions: with the normal font the height must not exceed 470, and one
        // point more must push it above that.
        EXPECT_EQ(form->height() > 470, larger > 0) << form->height();
    }
    QApplication::setFont(normal);
}

TEST_F(SetupWizard, RemovingTheEngineRegistersNoDemoProject) {
    fixture.installEngine();
    fixture.installCompiler(Environment::Delphi3);
    open();
    get<QRadioButton>("RadDelphi30")->click();
    auto* demo = get<QCheckBox>("ChkInstallDemo");
    // The demo option is on from the start, so choosing removal has to disable it and the run must
    // create no Session key.
    EXPECT_TRUE(demo->isChecked());
    get<QRadioButton>("ChkRemoveDesign")->click();
    EXPECT_FALSE(demo->isEnabled());
    get<QCheckBox>("ChkGenerate")->setChecked(false);
    run();
    EXPECT_EQ(log().back(), "Done.");
    EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, "\\Software\\Borland\\Delphi\\3.0\\Session"));
    // Going back to installing makes the option available again, even after a completed run.
    get<QRadioButton>("ChkInstallDesign")->click();
    EXPECT_TRUE(demo->isEnabled());
}

// A registry file that cannot be used is named when the wizard opens, and the environments
// are not called missing because of it.
TEST_F(SetupWizard, AnUnusableRegistryFileIsNamedAtOpening) {
    fixture.installEngine();
    fixture.installCompiler(Environment::Delphi3);
    // Each file is made read-only on its own, so the message has to name the one actually
    // affected.
    for (const char* file : {"user.reg", "system.reg"}) {
        SCOPED_TRACE(file);
        const fs::path path = prefix.root() / file;
        const QString named = QString::fromStdString(path.string());
        fs::permissions(path, fs::perms(0444));
        // The list of shown boxes grows over both passes. The first pass shows three, so in the
        // second one seen is 3 and shown(0) reads entry 3.
        const size_t seen = dialogs.shown().size();
        auto shown = [&](size_t i) { return dialogs.shown().at(seen + i).text; };
        dialogs.expectMessage(mrOk);
        open();
        ASSERT_EQ(dialogs.shown().size(), seen + 1);
        EXPECT_TRUE(shown(0).contains(named)) << shown(0).toStdString();
        EXPECT_TRUE(shown(0).contains("cannot be written"));
        get<QRadioButton>("RadDelphi30")->click(); // and no "not installed properly" box
        // With the registry unusable the design step is not proposed, so the skip option is
        // preselected.
        EXPECT_TRUE(get<QRadioButton>("ChkSkipDesign")->isChecked());
        // Choosing the design step says why it cannot be proposed, and the run refuses it.
        dialogs.expectMessage(mrOk);
        get<QRadioButton>("ChkInstallDesign")->click();
        dialogs.expectMessage(mrOk);
        run();
        ASSERT_EQ(dialogs.shown().size(), seen + 3);
        EXPECT_TRUE(shown(1).contains(named));
        EXPECT_TRUE(shown(2).contains(named));
        EXPECT_EQ(get<QPlainTextEdit>("MemoProgress")->toPlainText(), "") << "nothing ran";
        // Without this the old form would live on until the next open() had built its successor.
        // The file is made writable again so that the next pass has just one unusable file.
        form.reset();
        fs::permissions(path, fs::perms(0644));
    }
}

} // namespace
} // namespace kvt
