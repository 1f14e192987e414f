/*
 * Drives the alias configuration window through its widgets and checks the outcome in three
 * places: the widgets, the registry read back separately, and the message boxes recorded by
 * scripted dialogs. A test usually stores aliases in a temporary prefix, opens the window, selects
 * a row, edits, and then applies or triggers an action. Answers to dialogs have to be queued
 * before the step that raises them, because that step does not return until the dialog is
 * answered. Starting a fake Wine server in the middle of a test moves the window from the registry
 * files to Wine, which is how waiting, timeouts and refused writes are produced.
 */
#include "config/config_form.h"

#include "config/doctor_report.h"

#include "platform/application.h"
#include "platform/registry/registry.h"
#include "platform/registry/wine_command.h"
#include "platform/registry/wine_wait.h"
#include "tests/cli/run_command.h"
#include "tests/support/fake_wine.h"
#include "tests/support/fake_wine_server.h"
#include "tests/support/gui_wait.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_env.h"
#include "tools/form_tools.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

// Readable QStrings in failure messages.
static void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace kvt {
namespace {

namespace fs = std::filesystem;
using test::waitFor;
const std::string kAliases = "\\Software\\Vorn\\TrevantLinks\\Configuration\\Aliases\\";

// Creates the alias key if needed and adds one value, so repeated calls with one name build up a
// single alias. The TRegistry lives for this call alone, which leaves no key open when the window
// reads.
void putAlias(HKEY root, const std::string& name, const std::string& value,
              const std::string& data) {
    TRegistry reg;
    reg.SetRootKey(root);
    ASSERT_TRUE(reg.OpenKey(kAliases + name, true));
    reg.WriteString(value, data);
}

// Opens the key without creating it, so that checking for an alias cannot bring it into being. The
// marker "<absent>" covers a missing key and a missing value, and keeps both apart from a value
// stored as an empty string.
std::string readValue(HKEY root, const std::string& name, const std::string& value) {
    TRegistry reg;
    reg.SetRootKey(root);
    if (!reg.OpenKey(kAliases + name, false) || !reg.ValueExists(value)) {
        return "<absent>";
    }
    return reg.ReadString(value);
}

// Gives a test its own prefix, a script of dialog answers and the window. The window is not opened
// in SetUp, because most tests first have to put something into the registry for it to find.
class ConfigWindow : public ::testing::Test {
  protected:
    void SetUp() override { SetApplicationTitle("KVT Configuration Utility"); }
    // May be called again to stand for the next start of the program. The new window is built
    // before the assignment destroys the old one, so both exist for a moment.
    void open() {
        form = std::make_unique<TFormConfig>();
        form->show();
    }
    // Finds a child by object name and class. A base class will do for T, as with get<QWidget>,
    // where the kind of widget differs from case to case.
    template <typename T> T* get(const char* name) {
        T* w = form->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QTreeWidget* list() { return get<QTreeWidget>("LstAliases"); }
    // Reads the names from top to bottom as displayed, so comparisons check the order too. A row
    // without a name gives an empty string.
    QStringList names() {
        QStringList out;
        for (int i = 0; i < list()->topLevelItemCount(); ++i) {
            out << list()->topLevelItem(i)->text(0);
        }
        return out;
    }
    // Clears the selection first, so that choosing the row that is already selected still goes
    // through a change of selection. The name has to match in letter case.
    void select(const QString& name) {
        for (int i = 0; i < list()->topLevelItemCount(); ++i) {
            if (list()->topLevelItem(i)->text(0) == name) {
                list()->clearSelection();
                list()->topLevelItem(i)->setSelected(true);
                return;
            }
        }
        ADD_FAILURE() << "no row " << name.toStdString();
    }
    // The action's slots run inside this call, including a wait for Wine or a message box, so
    // whatever they need must be set up beforehand.
    void trigger(const char* action) {
        QAction* a = form->findChild<QAction*>(action);
        ASSERT_NE(a, nullptr) << action;
        a->trigger();
    }
    // The in-place editor is a child of the list's viewport while it is open; null means that no
    // name is being edited.
    QLineEdit* nameEditor() { return list()->viewport()->findChild<QLineEdit*>(); }
    // Ends in-place editing of a name with Enter (or Esc) after typing `text`.
    void finishEdit(const QString& text, int key = Qt::Key_Return) {
        // Lets pending events run first, so that an editor opened through the event queue exists
        // by now.
        QApplication::processEvents();
        QLineEdit* editor = nameEditor();
        ASSERT_NE(editor, nullptr) << "no name editor open";
        editor->setText(text);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(editor, &press);
        // The item delegate handles Enter through the event queue rather than inside sendEvent.
        // The second round deals with what the first one queues, such as an editor that opens
        // again after a refused name.
        QApplication::processEvents();
        QApplication::processEvents();
    }
    // The path field speaks for the whole group of detail fields.
    bool detailsEnabled() { return get<QLineEdit>("EditPath")->isEnabled(); }
    bool applyEnabled() { return get<QPushButton>("BtnApply")->isEnabled(); }
    QTreeWidgetItem* row(const QString& name) {
        const auto found = list()->findItems(name, Qt::MatchExactly, 0);
        return found.isEmpty() ? nullptr : found.first();
    }
    // Where a row's cell lies in the list's viewport.
    QRect cell(const QString& name, int column) {
        // The row has to exist, since the result of row() is used without a check.
        const int at = list()->indexOfTopLevelItem(row(name));
        return list()->visualRect(list()->model()->index(at, column));
    }

    // Focus only moves in the active window.
    void activate() {
        form->activateWindow();
        QApplication::setActiveWindow(form.get());
        // Activation can arrive through the event loop, so it is waited for rather than tested at
        // once.
        EXPECT_TRUE(waitFor([&] { return form->isActiveWindow(); }));
    }
    // A press and a release, as the mouse gives them: the press moves the focus first.
    static void click(QWidget* widget, QPoint at) {
        const QPointF global = widget->mapToGlobal(QPointF(at));
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        // The buttons argument tells what is still held after the event: the left button for the
        // press, nothing for the release.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &release);
        QApplication::processEvents();
    }
    static void key(QWidget* widget, int code) {
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier);
        QApplication::sendEvent(widget, &release);
        // Two rounds, as in finishEdit, for work that is queued by queued work.
        QApplication::processEvents();
        QApplication::processEvents();
    }
    // Puts a value that code page 1252 cannot hold into the registry file, as a Unicode
    // program writes it: `marker` in the file becomes the two characters 数据.
    void unicodeInFile(const fs::path& file, const std::string& marker) {
        // Works on the file's text, so the alias has to be stored before this call and the window
        // opened after it. The first occurrence of the marker is replaced, so the marker must not
        // appear earlier in the file.
        std::string bytes = test::slurp(file);
        const size_t at = bytes.find(marker);
        ASSERT_NE(at, std::string::npos);
        // The doubled backslashes put the escapes into the file as text, a backslash followed by
        // x6570 and then x636e, and not as encoded characters.
        bytes.replace(at, marker.size(), "\\x6570\\x636e");
        test::spit(file, bytes);
    }

    // The order of the members matters: they are destroyed from last to first, so the window goes
    // before the dialog script and the prefix it works with.
    test::TempPrefix prefix;
    test::ScriptedDialogs dialogs;
    std::unique_ptr<TFormConfig> form;
};

TEST_F(ConfigWindow, AnEmptyRegistryOpensOnConnectionWithNothingToEdit) {
    open();
    // The prefix in use is named, so that one of several is never edited by mistake.
    EXPECT_EQ(form->windowTitle(), "Vorn TrevantLinks 3 Alias Configuration Utility - " +
                                       QString::fromStdString(prefix.root().string()));
    EXPECT_EQ(get<QTabWidget>("Pages")->currentIndex(), 0);
    EXPECT_EQ(get<QTabWidget>("Pages")->tabText(0), "Connection");
    EXPECT_EQ(list()->topLevelItemCount(), 0);
    EXPECT_FALSE(detailsEnabled());
    EXPECT_FALSE(applyEnabled());
    // Always in view beside the hints: which way the registry went (no Wine runs here).
    EXPECT_EQ(get<QLabel>("LblRoute")->text(), "Registry: files");
    // A separate TRegistry looks at the stored keys, not at what the window believes.
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(reg.KeyExists(kAliases)) << "the global aliases key is created";
}

TEST_F(ConfigWindow, SelectTickAndApplyWritesAllValues) {
    putAlias(HKEY_LOCAL_MACHINE, "DBDemos", "Path", "C:\\Data\\dbdemos.mdb");
    putAlias(HKEY_LOCAL_MACHINE, "DBDemos", "Read Only", "True");
    putAlias(HKEY_LOCAL_MACHINE, "alpha", "Path", "C:\\a.mdb");
    open();
    // The order ignores letter case: by character code the capital D would come before the small
    // a.
    EXPECT_EQ(names(), QStringList({"alpha", "DBDemos"}));
    select("DBDemos");
    EXPECT_TRUE(detailsEnabled());
    EXPECT_FALSE(applyEnabled());
    EXPECT_EQ(get<QLineEdit>("EditPath")->text(), "C:\\Data\\dbdemos.mdb");
    EXPECT_TRUE(get<QCheckBox>("ChkReadOnly")->isChecked());
    EXPECT_TRUE(get<QCheckBox>("ChkSeeChanges")->isChecked()) << "Disable SeeChanges absent";

    // The three boxes cover three ways of storing a tick. Exclusive goes from off to on and is
    // stored as "True". SeeChanges goes from on to off, and since its value is worded the other
    // way round, "Disable SeeChanges" becomes "True". Read Only goes from on to off and its value
    // is removed, not set to "False".
    get<QCheckBox>("ChkExclusive")->click();
    get<QCheckBox>("ChkSeeChanges")->click();
    get<QCheckBox>("ChkReadOnly")->click();
    get<QLineEdit>("EditPreThreshold")->setText("40");
    EXPECT_TRUE(applyEnabled());
    get<QPushButton>("BtnApply")->click();
    EXPECT_FALSE(applyEnabled());
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "DBDemos", "Exclusive"), "True");
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "DBDemos", "Disable SeeChanges"), "True");
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "DBDemos", "Read Only"), "<absent>");
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "DBDemos", "Prefetch Threshold"), "40");
}

TEST_F(ConfigWindow, SelectingAnotherAliasDropsUnappliedChanges) {
    putAlias(HKEY_LOCAL_MACHINE, "One", "Path", "C:\\one.mdb");
    putAlias(HKEY_LOCAL_MACHINE, "Two", "Path", "C:\\two.mdb");
    open();
    select("One");
    // Changed but not applied, so the stored path is still one.mdb when the row is selected again.
    get<QLineEdit>("EditPath")->setText("C:\\changed.mdb");
    EXPECT_TRUE(applyEnabled());
    select("Two");
    EXPECT_FALSE(applyEnabled());
    select("One");
    EXPECT_EQ(get<QLineEdit>("EditPath")->text(), "C:\\one.mdb");
}

TEST_F(ConfigWindow, NewAliasIsNamedAndOnlyWrittenOnApply) {
    putAlias(HKEY_LOCAL_MACHINE, "Shown", "Path", "C:\\shown.mdb");
    open();
    select("Shown");
    // Started while Shown is selected, so the fields already hold a path that the new alias takes
    // over.
    trigger("ItmNew");
    // An empty name is not refused here: the row gets the name "New Alias".
    finishEdit("");
    EXPECT_EQ(names(), QStringList({"New Alias", "Shown"}));
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "New Alias", "Path"), "<absent>") << "no key yet";
    EXPECT_EQ(get<QLineEdit>("EditPath")->text(), "C:\\shown.mdb") << "keeps what it showed";
    EXPECT_FALSE(applyEnabled());
    // A single tick enables Apply, yet the path is written too, although nobody typed it. A new
    // alias has nothing stored, so what the fields show has to be saved with it.
    get<QCheckBox>("ChkShowGUID")->click();
    get<QPushButton>("BtnApply")->click();
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "New Alias", "Path"), "C:\\shown.mdb");
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "New Alias", "Show GUIDs"), "True");
}

TEST_F(ConfigWindow, NewAliasCancelledWithEscapeLeavesAnUnnamedRowThatDeleteDrops) {
    open();
    trigger("ItmNew");
    // Escape discards "typed" and leaves the row in place with an empty name, and with nothing to
    // edit in the details.
    finishEdit("typed", Qt::Key_Escape);
    EXPECT_EQ(names(), QStringList({""}));
    EXPECT_FALSE(detailsEnabled());
    dialogs.expectMessage(mrOk);
    trigger("ItmDelete");
    ASSERT_EQ(dialogs.shown().size(), 1u);
    // The empty name stands between "alias" and the question mark, which accounts for the blank
    // there.
    EXPECT_EQ(dialogs.shown()[0].text, "Are you sure you want to permanently delete the alias ?");
    EXPECT_EQ(dialogs.shown()[0].caption, "KVT Configuration Utility");
    EXPECT_TRUE(dialogs.shown()[0].withCancel);
    EXPECT_TRUE(names().isEmpty());
}

TEST_F(ConfigWindow, RenameCarriesValuesAndResorts) {
    putAlias(HKEY_LOCAL_MACHINE, "Alpha", "Path", "C:\\a.mdb");
    // A value other than the path shows that a rename takes along the contents of the key.
    putAlias(HKEY_LOCAL_MACHINE, "Alpha", "Engine Private", "kept");
    putAlias(HKEY_LOCAL_MACHINE, "Beta", "Path", "C:\\b.mdb");
    open();
    select("Alpha");
    trigger("ItmRename");
    finishEdit("Zulu");
    // The renamed row moves from the first place to the last, since Zulu sorts after Beta.
    EXPECT_EQ(names(), QStringList({"Beta", "Zulu"}));
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "Zulu", "Engine Private"), "kept");
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "Alpha", "Path"), "<absent>");
    EXPECT_EQ(get<QLineEdit>("EditPath")->text(), "C:\\a.mdb");
}

// Word sort, whatever order the registry keeps: symbols, then digits, then letters without
// case or accents, hyphens weighing last.
TEST_F(ConfigWindow, AliasesAreListedInWordSortOrder) {
    // \xC9t\xE9 is "Été" in code page 1252.
    for (const char* name : {"Zed", "\xC9t\xE9", "_x", "a-c", "B", "ecole", "ab", "10"}) {
        // Stored in an order that differs from the expected one, so a list that merely kept this
        // order would fail.
        putAlias(HKEY_LOCAL_MACHINE, name, "Path", "C:\\x.mdb");
    }
    open();
    // "ab" precedes "a-c" because the hyphen is passed over at first, which leaves b against c.
    // The accented name is compared as "ete" and follows "ecole", since t comes after c.
    const QStringList sorted = {
        "_x", "10", "ab", "a-c", "B", "ecole", QString::fromUtf8("\xC3\x89t\xC3\xA9"), "Zed"};
    EXPECT_EQ(names(), sorted);
    // Reading the list again has to give the same order as opening the window did.
    trigger("ItmRefresh");
    EXPECT_EQ(names(), sorted);
}

// The window and "alias list" show one order, from one table of names: symbols, digits,
// accents, case, hyphens and apostrophes, blanks.
TEST_F(ConfigWindow, RowsComeInTheOrderOfAliasList) {
    // One name is split into two literals because a hex escape takes in as many hex digits as
    // follow: in \xE9cole the c would become part of the number. Pairs such as "coop" and "co-op",
    // or "ecole" with and without its accent, differ only in what the sort weighs last.
    const char* const table[] = {"Zed",
                                 "\xC9t\xE9",
                                 "_x",
                                 "a-c",
                                 "B",
                                 "ecole",
                                 "ab",
                                 "10",
                                 "a b",
                                 "'quoted'",
                                 "x\xA0y",
                                 "\xE9"
                                 "cole",
                                 "co-op",
                                 "coop",
                                 "\xC6ther",
                                 "9lives",
                                 "~tilde"};
    for (const char* name : table) {
        putAlias(HKEY_LOCAL_MACHINE, name, "Path", "C:\\x.mdb");
    }
    // Lists the same aliases by way of the command line; its output is the expected order, so the
    // test holds no second copy of the sorting rule.
    const cli::Result listed = cli::run({"alias", "list", "--global", "--names"});
    ASSERT_EQ(listed.code, 0) << listed.err;
    // One name stands on each line, and skipping empty parts drops the piece after the last line
    // break.
    QStringList expected = QString::fromStdString(listed.out).split('\n', Qt::SkipEmptyParts);
    // Checks that no name was lost or split before the order is compared. Otherwise the window and
    // the command could agree on a list that is too short.
    ASSERT_EQ(expected.size(), static_cast<qsizetype>(std::size(table)));
    open();
    EXPECT_EQ(names(), expected);
}

// A name holds any code page 1252 byte, the five that 1252 leaves undefined too: its row
// stands for exactly that alias when it is read, applied and renamed.
TEST_F(ConfigWindow, NamesOfAnyCodePageByteStandForExactlyTheirAlias) {
    // \x80 is the euro sign in 1252, and \x81, \x8D, \x8F, \x90 and \x9D are the five bytes
    // without a character. \xA0 is the no-break space, which must not turn into an ordinary blank.
    const std::string odd[] = {"Euro \x80 sign", "Undefined \x81\x8D\x8F\x90\x9D", "Nbsp\xA0y\xFF"};
    for (size_t i = 0; i < std::size(odd); ++i) {
        // A different path for each alias, db0 to db2, gives away a row that reads or writes
        // another alias's key.
        putAlias(HKEY_LOCAL_MACHINE, odd[i], "Path", "C:\\db" + std::to_string(i) + ".mdb");
    }
    open();
    for (size_t i = 0; i < std::size(odd); ++i) {
        select(toQt(odd[i]));
        EXPECT_EQ(get<QLineEdit>("EditPath")->text().toStdString(),
                  "C:\\db" + std::to_string(i) + ".mdb");
        get<QLineEdit>("EditPath")->setText(QString("C:\\new%1.mdb").arg(i));
        get<QPushButton>("BtnApply")->click();
        EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, odd[i], "Path"),
                  "C:\\new" + std::to_string(i) + ".mdb");
    }
    const std::string renamed = "Renamed \x81\x9D";
    select(toQt(odd[1]));
    trigger("ItmRename");
    finishEdit(toQt(renamed));
    // The second alias, index 1, was given C:\new1.mdb in the loop, and that value has to arrive
    // under the new name.
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, renamed, "Path"), "C:\\new1.mdb");
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, odd[1], "Path"), "<absent>");
}

TEST_F(ConfigWindow, NamesThatCannotBeTakenAreRefusedAndKeptInTheEditor) {
    putAlias(HKEY_LOCAL_MACHINE, "Alpha", "Path", "C:\\a.mdb");
    putAlias(HKEY_LOCAL_MACHINE, "Beta", "Path", "C:\\b.mdb");
    open();
    // Another instance adds an alias after the list was read.
    putAlias(HKEY_LOCAL_MACHINE, "Gamma", "Path", "C:\\g.mdb");
    // Each name is refused for a different reason: equal to another alias apart from letter case,
    // a character that separates keys, one character more than the 255 that Windows allows in a
    // key name, and equal to an alias the list does not show yet.
    const struct {
        QString name;
        const char* why;
    } cases[] = {{"BETA", "exists already"},
                 {"a\\b", "backslash"},
                 {QString(256, 'x'), "256 characters long"},
                 {"gamma", "added since the list was read"}};
    for (const auto& c : cases) {
        select("Alpha");
        trigger("ItmRename");
        // Answers the refusal, which is raised while finishEdit processes the Enter key.
        dialogs.expectMessage(mrOk);
        finishEdit(c.name);
        EXPECT_EQ(dialogs.shown().back().kind, MessageKind::Error);
        EXPECT_TRUE(dialogs.shown().back().text.contains(c.why))
            << dialogs.shown().back().text.toStdString();
        // Gamma is in the registry but not in the list: a refused rename does not read the list
        // again.
        EXPECT_EQ(names(), QStringList({"Alpha", "Beta"})) << c.why;
        ASSERT_NE(nameEditor(), nullptr) << "the editor opens again";
        EXPECT_EQ(nameEditor()->text(), c.name) << "with the typed text";
        finishEdit("Alpha"); // its own name again: nothing changes
    }
    // A new alias is checked the same way.
    trigger("ItmNew");
    dialogs.expectMessage(mrOk);
    finishEdit(QString(256, 'x'));
    EXPECT_TRUE(dialogs.shown().back().text.contains("256 characters long"));
    // Leaves the refused name through Escape, which keeps the new row but without a name.
    finishEdit("", Qt::Key_Escape);
    // The row without a name stays at the end; it is not sorted in, as an empty name would then
    // come first.
    EXPECT_EQ(names(), QStringList({"Alpha", "Beta", ""}));
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "Beta", "Path"), "C:\\b.mdb");
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "Alpha", "Path"), "C:\\a.mdb");
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "Gamma", "Path"), "C:\\g.mdb");
}

// The new name equals an existing one if letter case is ignored, namely the alias's own. It must
// not be refused as a duplicate, and the key has to keep its values.
TEST_F(ConfigWindow, RenamingToAnotherLetterCaseRenamesTheKey) {
    putAlias(HKEY_LOCAL_MACHINE, "alpha", "Path", "C:\\a.mdb");
    open();
    select("alpha");
    trigger("ItmRename");
    finishEdit("ALPHA");
    EXPECT_EQ(names(), QStringList({"ALPHA"}));
    // Read again from the registry, since the row alone could show the new spelling while the key
    // kept the old one.
    trigger("ItmRefresh");
    EXPECT_EQ(names(), QStringList({"ALPHA"})) << "as the registry has it now";
    select("ALPHA");
    EXPECT_EQ(get<QLineEdit>("EditPath")->text(), "C:\\a.mdb");
}

TEST_F(ConfigWindow, CancelAndTheCloseBoxDropARefusedNameAndClose) {
    putAlias(HKEY_LOCAL_MACHINE, "Alpha", "Path", "C:\\a.mdb");
    putAlias(HKEY_LOCAL_MACHINE, "Beta", "Path", "C:\\b.mdb");
    // Both ways out start from the same state, and as nothing is renamed, the second round finds
    // the registry as the first did.
    for (const bool cancelButton : {true, false}) {
        open();
        activate();
        select("Alpha");
        trigger("ItmRename");
        dialogs.expectMessage(mrOk);
        finishEdit("Beta");
        ASSERT_NE(nameEditor(), nullptr);
        // The editor must have the focus for the test to mean anything: losing it is what would
        // commit the refused name once more on the way out.
        ASSERT_TRUE(waitFor([&] { return nameEditor()->hasFocus(); }));
        // Counted after the refusal above, so that a further box during closing shows up as a
        // difference.
        const size_t boxes = dialogs.shown().size();
        if (cancelButton) {
            auto* cancel = get<QPushButton>("BtnCancel");
            // A mouse click and not QPushButton::click(), because the press has to take the focus
            // from the editor, as it does for a user.
            click(cancel, cancel->rect().center());
        } else {
            form->close(); // what the close box does
        }
        QApplication::processEvents();
        QApplication::processEvents();
        EXPECT_FALSE(form->isVisible()) << (cancelButton ? "Cancel" : "close box");
        EXPECT_EQ(dialogs.shown().size(), boxes) << "no refusal on the way out";
        EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "Alpha", "Path"), "C:\\a.mdb");
        EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "Beta", "Path"), "C:\\b.mdb");
    }
}

TEST_F(ConfigWindow, F2OrAClickOnTheSelectedNameEditsItInPlace) {
    putAlias(HKEY_LOCAL_MACHINE, "Alpha", "Path", "C:\\a.mdb");
    putAlias(HKEY_LOCAL_MACHINE, "Beta", "Path", "C:\\b.mdb");
    open();
    activate();
    list()->setFocus();
    select("Alpha");
    // Makes the path column current, so F2 has to turn to the name instead of the cell it was
    // pressed on.
    list()->setCurrentItem(row("Alpha"), 1); // F2 on the path edits the name too
    key(list(), Qt::Key_F2);
    ASSERT_NE(nameEditor(), nullptr);
    EXPECT_EQ(nameEditor()->text(), "Alpha");
    finishEdit("Gamma");
    EXPECT_EQ(names(), QStringList({"Beta", "Gamma"}));
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "Gamma", "Path"), "C:\\a.mdb");

    select("Beta");
    // The row is selected already, so this click asks for an edit. The view holds back for the
    // double-click interval before it opens the editor, so the editor is waited for.
    click(list()->viewport(), cell("Beta", 0).center());
    ASSERT_TRUE(waitFor([&] { return nameEditor() != nullptr; })) << "a click on the name";
    EXPECT_EQ(nameEditor()->text(), "Beta");
    finishEdit("Delta");
    EXPECT_EQ(names(), QStringList({"Delta", "Gamma"}));

    // A click on a path is no edit.
    select("Gamma");
    click(list()->viewport(), cell("Gamma", 1).center());
    // The condition is never met, so this simply runs the event loop for the double-click interval
    // and 200 ms more. An edit started by the click would have opened by then.
    waitFor([] { return false; }, QApplication::doubleClickInterval() + 200);
    EXPECT_EQ(nameEditor(), nullptr);
}

TEST_F(ConfigWindow, EnterPressesTheFocusedButtonAndElseApply) {
    // With the focus on the edit or the check box, Enter applies and the window stays. On Cancel
    // the stored name remains "old" and the window closes; on OK "typed" is saved and the window
    // closes.
    const struct {
        const char* focus;
        const char* stored; // the user name afterwards
        bool closed;
    } cases[] = {{"EditUsername", "typed", false},
                 {"ChkReadOnly", "typed", false},
                 {"BtnCancel", "old", true},
                 {"BtnOk", "typed", true}};
    for (const auto& c : cases) {
        // Puts "old" back for each round, as an earlier round may have stored "typed".
        putAlias(HKEY_LOCAL_MACHINE, "A", "User Name", "old");
        open();
        activate();
        select("A");
        get<QLineEdit>("EditUsername")->setText("typed");
        QWidget* focus = get<QWidget>(c.focus);
        focus->setFocus();
        ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == focus; })) << c.focus;
        // The cast gives null for the line edit and also for the check box, which is a button but
        // not a push button. Apply is therefore expected to be the default for those two and not
        // for Cancel or OK.
        EXPECT_EQ(get<QPushButton>("BtnApply")->isDefault(),
                  qobject_cast<QPushButton*>(focus) == nullptr)
            << c.focus << ": Apply is the default only while no other button has the focus";
        key(focus, Qt::Key_Return);
        EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "A", "User Name"), c.stored) << c.focus;
        EXPECT_EQ(!form->isVisible(), c.closed) << c.focus;
    }
}

TEST_F(ConfigWindow, AnAliasReadInPartShowsWhatCouldBeReadAndApplyKeepsTheRest) {
    putAlias(HKEY_LOCAL_MACHINE, "A", "User Name", "alice");
    putAlias(HKEY_LOCAL_MACHINE, "B", "User Name", "bob");
    {
        // The inner scope ends this TRegistry before the window opens and reads the key.
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(kAliases + "B", false));
        // Stored as an integer where the window expects text such as "True", so this one value
        // cannot be read while the others can.
        reg.WriteInteger("Exclusive", 1); // by another tool
    }
    open();
    select("A");
    // Left unapplied, so that text from A would be noticed if it stayed in the field after B is
    // selected.
    get<QLineEdit>("EditUsername")->setText("changed");
    dialogs.expectMessage(mrOk);
    select("B");
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_TRUE(dialogs.shown()[0].text.contains("Invalid data type for 'Exclusive'"))
        << dialogs.shown()[0].text.toStdString();
    EXPECT_EQ(get<QLineEdit>("EditUsername")->text(), "bob") << "nothing of A stays";
    EXPECT_FALSE(get<QCheckBox>("ChkExclusive")->isChecked());
    EXPECT_TRUE(detailsEnabled());
    EXPECT_FALSE(applyEnabled());
    // A change to another field enables Apply. The save must leave Exclusive alone, although its
    // box shows no tick.
    get<QCheckBox>("ChkReadOnly")->click();
    get<QPushButton>("BtnApply")->click();
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "B", "Read Only"), "True");
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "B", "User Name"), "bob");
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "A", "User Name"), "alice");
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(kAliases + "B", false));
    // Read as an integer: had the save replaced it with text or removed it, this would not give 1.
    EXPECT_EQ(reg.ReadInteger("Exclusive"), 1) << "untouched, as the other tool stored it";
}

TEST_F(ConfigWindow, AliasesThatCannotBeReadAreListedAndMarkedBesideTheOthers) {
    putAlias(HKEY_LOCAL_MACHINE, "Good", "Path", "C:\\good.mdb");
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(kAliases + "Typed", true));
        reg.WriteInteger("Path", 7);
    }
    // A name longer than the registry keeps, written into the file by another tool.
    const std::string marker(20, 'm');
    // Stored under a short name first and lengthened in the file afterwards: the 20 letters m are
    // found and replaced by 300. The path "long.mdb" contains no such run, so the match is the
    // key's name.
    putAlias(HKEY_LOCAL_MACHINE, marker, "Path", "C:\\long.mdb");
    std::string file = test::slurp(prefix.root() / "system.reg");
    file.replace(file.find(marker), marker.size(), std::string(300, 'm'));
    test::spit(prefix.root() / "system.reg", file);
    const QString longName(300, 'm');

    open();
    // The two aliases that cannot be read are sorted among the others by name, not gathered at the
    // end.
    EXPECT_EQ(names(), QStringList({"Good", longName, "Typed"}));
    EXPECT_EQ(row("Good")->text(1), "C:\\good.mdb");
    EXPECT_EQ(row("Typed")->toolTip(0), "Invalid data type for 'Path'");
    EXPECT_TRUE(row("Typed")->text(1).contains("Invalid data type for 'Path'"));
    EXPECT_TRUE(row(longName)->toolTip(0).contains("300 characters long"))
        << row(longName)->toolTip(0).toStdString();
    EXPECT_TRUE(
        get<QStatusBar>("Status")->currentMessage().contains("The alias Typed cannot be read"))
        << get<QStatusBar>("Status")->currentMessage().toStdString();
    // Nothing is selected yet, so there are no details to edit.
    EXPECT_FALSE(detailsEnabled());

    select("Good");
    EXPECT_EQ(get<QLineEdit>("EditPath")->text(), "C:\\good.mdb");
    // Opening the window marked the rows without a box; the box comes when such a row is selected.
    dialogs.expectMessage(mrOk);
    select(longName);
    EXPECT_TRUE(dialogs.shown().back().text.contains("300 characters long"));
    EXPECT_EQ(get<QLineEdit>("EditPath")->text(), "") << "nothing of Good stays";
    EXPECT_FALSE(detailsEnabled());
}

TEST_F(ConfigWindow, ARegistryFileThatCannotBeUsedIsReportedAtOpeningAndOnRefresh) {
    const fs::path file = prefix.root() / "system.reg";
    // Kept so that the bad header case can put the original text back.
    const std::string good = test::slurp(file);
    // Each case damages the prefix in one way and undoes it again. The folder case leaves the file
    // itself writable, so the file's own permissions are not enough for it to count as usable. The
    // empty reason of the last case matches whatever text comes, which leaves the file's path as
    // the thing checked there.
    const struct {
        const char* what;
        std::function<void()> spoil;
        std::function<void()> mend;
        const char* reason;
    } cases[] = {
        {"read-only file", [&] { fs::permissions(file, fs::perms(0444)); },
         [&] { fs::permissions(file, fs::perms(0644)); }, "cannot be written"},
        {"read-only folder", [&] { fs::permissions(prefix.root(), fs::perms(0555)); },
         [&] { fs::permissions(prefix.root(), fs::perms(0755)); }, "cannot be written"},
        {"bad header", [&] { test::spit(file, "not a registry file\n"); },
         [&] { test::spit(file, good); }, ""},
    };
    for (const auto& c : cases) {
        c.spoil();
        // Queued before open(), because the box appears while the window is opening.
        dialogs.expectMessage(mrOk);
        open();
        ASSERT_FALSE(dialogs.shown().empty()) << c.what;
        // The first pass checks the box from opening and then refreshes; the second checks the box
        // that the refresh raised.
        for (int pass = 0; pass < 2; ++pass) {
            const QString text = dialogs.shown().back().text;
            EXPECT_TRUE(text.contains(QString::fromStdString(file.string()))) << text.toStdString();
            EXPECT_TRUE(text.contains(c.reason)) << text.toStdString();
            if (pass == 0) {
                dialogs.expectMessage(mrOk);
                trigger("ItmRefresh");
            }
        }
        form.reset();
        c.mend();
    }
    // The other root is reported when its tab is chosen.
    const fs::path user = prefix.root() / "user.reg";
    fs::permissions(user, fs::perms(0444));
    open(); // no box: the machine's file is fine
    dialogs.expectMessage(mrOk);
    // The second tab reads user.reg, which is the first time this window has a reason to complain
    // about it.
    get<QTabBar>("TabRoot")->setCurrentIndex(1);
    EXPECT_TRUE(dialogs.shown().back().text.contains(QString::fromStdString(user.string())))
        << dialogs.shown().back().text.toStdString();
}

// While Wine reads for the window, the window repaints and says what Wine does; a second
// operation started meanwhile (here by a timer) is refused, a click is dropped and the window
// does not close.
TEST_F(ConfigWindow, WhileWineWorksTheWindowPaintsAndStartsNothingElse) {
    open();
    // With a server running for the prefix the window no longer reads the files but asks Wine,
    // here a script that takes half a second and then prints an empty key.
    test::FakeWineServer server(prefix.root());
    const test::FakeWine wine(std::string("sleep 0.5\n") + test::FakeWine::kEmptyKey);
    auto* route = get<QLabel>("LblRoute");
    test::PaintsWhileWaiting paints;
    route->installEventFilter(&paints);
    // Both start values would fail the checks below, so a timer that did not fire during the wait
    // cannot go unnoticed.
    QString during;
    bool closed = true;
    dialogs.expectMessage(mrOk); // the second operation, refused
    // Set before the refresh, which returns once Wine is done. At 300 ms the callback falls inside
    // the 500 ms that the script sleeps.
    QTimer::singleShot(300, form.get(), [&] {
        during = route->text();
        // Refused with the message queued above, instead of starting a second read inside the
        // first.
        trigger("ItmRefresh");
        click(get<QPushButton>("BtnCancel"), QPoint(4, 4));
        // close() returns false when the window declines to close.
        closed = form->close();
    });
    trigger("ItmRefresh");
    EXPECT_TRUE(during.startsWith(
        "Waiting for Wine (0 s): reading the registry key HKEY_LOCAL_MACHINE\\Software\\"))
        << during.toStdString();
    // Counted by the event filter during the wait; zero would mean a frozen window.
    EXPECT_GT(paints.count, 0);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_TRUE(dialogs.shown()[0].text.startsWith(
        "Another operation is under way: Wine is reading the registry key "))
        << dialogs.shown()[0].text.toStdString();
    EXPECT_FALSE(closed);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(route->text().startsWith("Registry: live through ")) << route->text().toStdString();
}

// A Wine that never answers (a prefix being updated, a dialog nobody sees) is stopped at the
// timeout; the error names the time and what Wine was doing, and the window goes on.
TEST_F(ConfigWindow, AWineThatHangsEndsInAnErrorNamingIt) {
    open();
    test::FakeWineServer server(prefix.root());
    // The script would sleep for 60 seconds against a timeout of one. exec replaces the shell with
    // sleep, so stopping the process stops the sleep itself and leaves no child behind.
    const test::FakeWine wine("exec sleep 60", "1");
    bool responsive = false;
    // Runs halfway through the timeout, which shows that events are still handled while Wine is
    // being waited for.
    QTimer::singleShot(500, form.get(), [&] { responsive = WaitingOnWine(); });
    dialogs.expectMessage(mrOk);
    trigger("ItmRefresh");
    EXPECT_TRUE(responsive);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_TRUE(dialogs.shown()[0].text.contains(
        "Wine did not answer within 1 s while reading the registry key HKEY_LOCAL_MACHINE\\"))
        << dialogs.shown()[0].text.toStdString();
    // The timeout ends the operation: Wine is not started a second time for it.
    EXPECT_EQ(wine.calls(), 1);
    EXPECT_TRUE(form->isVisible());
}

// An alias name whose editor closes while Wine works (the focus moved on) is renamed once Wine
// is done, not in the middle of the operation that waits, where it would be refused.
TEST_F(ConfigWindow, ANameEditedWhileWineWorksIsRenamedAfterIt) {
    putAlias(HKEY_LOCAL_MACHINE, "Alpha", "Path", "C:\\a.mdb");
    open();
    activate();
    select("Alpha");
    trigger("ItmRename");
    QApplication::processEvents();
    ASSERT_NE(nameEditor(), nullptr);
    const test::FakeWine wine("sleep 0.6");
    // Fires at 300 ms, halfway through the 0.6 s wait. Moving the focus to the path field closes
    // the editor and so commits "Zulu" in the middle of the operation.
    QTimer::singleShot(300, form.get(), [&] {
        nameEditor()->setText("Zulu");
        get<QLineEdit>("EditPath")->setFocus();
    });
    // Waits on Wine directly, so that no action of the window itself is under way.
    EXPECT_TRUE(WineCommand(prefix.root()).runWine({}).succeeded()); // as an operation waits
    EXPECT_EQ(nameEditor(), nullptr);
    EXPECT_EQ(names(), QStringList({"Alpha"})) << "renamed inside the wait";
    // The rename was put off to the event loop, so it happens here, once the wait is over.
    EXPECT_TRUE(waitFor([&] { return names() == QStringList({"Zulu"}); }));
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "Zulu", "Path"), "C:\\a.mdb");
}

TEST_F(ConfigWindow, ClosingWhileAWineServerRunsShowsNoError) {
    open();
    test::FakeWineServer server(prefix.root());
    // Closing the window saves its placement for the user, so this is the file that a write would
    // change.
    const std::string before = test::slurp(prefix.root() / "user.reg");
    // A size other than the first one gives the window something new to save on closing.
    form->resize(700, 500);
    get<QPushButton>("BtnCancel")->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(test::slurp(prefix.root() / "user.reg"), before);
}

TEST_F(ConfigWindow, ADeletionThatCannotBeSavedSaysSoAndKeepsTheAlias) {
    putAlias(HKEY_LOCAL_MACHINE, "Kept", "Path", "C:\\kept.mdb");
    open();
    select("Kept");
    // Started after the selection, so opening and reading work as usual and the deletion is the
    // first step to meet the server.
    test::FakeWineServer server(prefix.root());
    dialogs.expectMessage(mrOk); // the question
    dialogs.expectMessage(mrOk); // why it failed
    trigger("ItmDelete");
    ASSERT_EQ(dialogs.shown().size(), 2u);
    EXPECT_TRUE(dialogs.shown()[1].text.contains("The alias Kept could not be deleted."))
        << dialogs.shown()[1].text.toStdString();
    EXPECT_EQ(names(), QStringList({"Kept"}));
    // Stopped before the registry is read back, so that readValue goes to the files again.
    server.stop();
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "Kept", "Path"), "C:\\kept.mdb");
}

TEST_F(ConfigWindow, ApplyWritesOnlyWhatTheUserChanged) {
    putAlias(HKEY_LOCAL_MACHINE, "Foreign", "Path", "C:\\MARK\\x.mdb");
    putAlias(HKEY_LOCAL_MACHINE, "Foreign", "User Name", "old");
    // The stored path becomes one that code page 1252 cannot express, as another program could
    // have left it.
    unicodeInFile(prefix.root() / "system.reg", "MARK");
    // In the file this reads C: with a doubled backslash, the two escapes, another doubled
    // backslash and x.mdb. The registry file doubles its backslashes, and C++ doubles each of
    // those once more.
    const std::string storedPath = "\"Path\"=\"C:\\\\\\x6570\\x636e\\\\x.mdb\"";
    open();
    select("Foreign");
    // Each of the two characters is shown as a question mark. Writing the shown text back would
    // destroy the stored path, so Apply has to leave out fields that were not edited.
    EXPECT_EQ(get<QLineEdit>("EditPath")->text(), "C:\\??\\x.mdb");
    get<QLineEdit>("EditUsername")->setText("new");
    get<QPushButton>("BtnApply")->click();
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "Foreign", "User Name"), "new");
    EXPECT_NE(test::slurp(prefix.root() / "system.reg").find(storedPath), std::string::npos)
        << "the path nobody touched";

    // A typed character that the value cannot keep is refused, naming the field.
    get<QLineEdit>("EditPath")->setText(QString::fromUtf8("C:\\数据\\y.mdb"));
    dialogs.expectMessage(mrOk);
    get<QPushButton>("BtnApply")->click();
    EXPECT_TRUE(dialogs.shown().back().text.contains("Database File"));
    // The message names the characters by code: U+6570 and U+636E are the two that were typed.
    EXPECT_TRUE(dialogs.shown().back().text.contains("U+6570, U+636E"))
        << dialogs.shown().back().text.toStdString();
    EXPECT_TRUE(applyEnabled()) << "still marked changed";
    EXPECT_NE(test::slurp(prefix.root() / "system.reg").find(storedPath), std::string::npos);
}

TEST_F(ConfigWindow, EveryTabAndEveryTextIsVisibleAtTheFirstSize) {
    open();
    QApplication::processEvents();
    // The checks below hold for this size, which a fresh prefix gives because no placement is
    // saved in it.
    ASSERT_EQ(form->size(), QSize(688, 460));
    auto* pages = get<QTabWidget>("Pages");
    for (QTabBar* bar : {get<QTabBar>("TabRoot"), pages->tabBar()}) {
        for (int i = 0; i < bar->count(); ++i) {
            // A tab that reaches beyond its bar is cut off or has to be scrolled to.
            EXPECT_TRUE(bar->rect().contains(bar->tabRect(i))) << bar->tabText(i).toStdString();
        }
        // A tab bar's scroll arrows are tool buttons among its children; they become visible when
        // the tabs do not fit.
        for (QToolButton* arrow : bar->findChildren<QToolButton*>()) {
            EXPECT_FALSE(arrow->isVisible()) << "no scroll arrows";
        }
    }
    for (int i = 0; i < pages->count(); ++i) {
        // A page is laid out once it is shown, so each one is brought to the front before it is
        // measured.
        pages->setCurrentIndex(i);
        QApplication::processEvents();
        const std::string page = pages->tabText(i).toStdString();
        auto* scroll = qobject_cast<QScrollArea*>(pages->widget(i));
        ASSERT_NE(scroll, nullptr);
        // A maximum of 0 means that the content is no taller than the view.
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << page << " needs no scrolling";
        const QRect shown = scroll->viewport()->rect();
        for (QWidget* w : scroll->widget()->findChildren<QWidget*>()) {
            if (!w->isVisible()) {
                continue;
            }
            // Translated from the widget's own coordinates to the view's, since nested widgets
            // count their position from their parent.
            const QRect at(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
            EXPECT_TRUE(shown.contains(at)) << page << ": " << w->metaObject()->className();
            if (auto* label = qobject_cast<QLabel*>(w)) {
                const std::string text = label->text().toStdString();
                // Text that wraps can run out of height, so the height it needs at its present
                // width is compared. Text on one line can run out of width, which the size hint
                // tells.
                if (label->wordWrap()) {
                    EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                        << page << ": " << text;
                } else {
                    EXPECT_GE(label->width(), label->sizeHint().width()) << page << ": " << text;
                }
            } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
                EXPECT_GE(box->width(), box->sizeHint().width())
                    << page << ": " << box->text().toStdString();
            }
        }
    }
}

TEST_F(ConfigWindow, DeleteAsksFirst) {
    putAlias(HKEY_LOCAL_MACHINE, "Gone", "Path", "x");
    open();
    select("Gone");
    // The first answer is Cancel, after which the alias has to be there still for the second
    // attempt.
    dialogs.expectMessage(mrCancel);
    trigger("ItmDelete");
    EXPECT_EQ(names(), QStringList({"Gone"}));
    select("Gone");
    dialogs.expectMessage(mrOk);
    trigger("ItmDelete");
    EXPECT_TRUE(names().isEmpty());
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "Gone", "Path"), "<absent>");
}

TEST_F(ConfigWindow, BrowseButtonsFillTheirEdits) {
    putAlias(HKEY_LOCAL_MACHINE, "A", "Path", "C:\\old.mdb");
    open();
    select("A");
    // The scripted answer takes the place of the file the user would choose.
    dialogs.expectOpenFile(std::string("C:\\Data\\new.mdb"));
    get<QPushButton>("BtnFindPath")->click();
    const OpenFileRequest& request = dialogs.fileRequests().back();
    EXPECT_EQ(request.title, "Find A File");
    // Filters are counted from 1, so 1 is the Jet database filter, 2 the system files and 3 the
    // dBase files. Each browse button starts with the one that fits its field.
    EXPECT_EQ(request.filterIndex, 1);
    EXPECT_EQ(request.initialFile, "C:\\old.mdb");
    EXPECT_EQ(request.defaultExt, "mdb");
    EXPECT_EQ(get<QLineEdit>("EditPath")->text(), "C:\\Data\\new.mdb");
    EXPECT_TRUE(applyEnabled());

    auto* connect = get<QLineEdit>("EditConnect");
    connect->setText("dBase IV;DATABASE=");
    // With the cursor at the end and nothing selected, the chosen path comes after "DATABASE=" and
    // the typed text stays.
    connect->end(false);
    dialogs.expectOpenFile(std::string("C:\\dbf\\t.dbf"));
    get<QPushButton>("BtnFindConnect")->click();
    EXPECT_EQ(dialogs.fileRequests().back().filterIndex, 3);
    // The connect string is not a file name, so it is not offered as the first choice, unlike the
    // path above.
    EXPECT_EQ(dialogs.fileRequests().back().initialFile, "");
    EXPECT_EQ(connect->text(), "dBase IV;DATABASE=C:\\dbf\\t.dbf");
    EXPECT_EQ(QApplication::clipboard()->text(), "C:\\dbf\\t.dbf");

    // No file stands for a cancelled dialog, which must leave the field as it was.
    dialogs.expectOpenFile(std::nullopt);
    get<QPushButton>("BtnFindSystemDb")->click();
    EXPECT_EQ(dialogs.fileRequests().back().filterIndex, 2);
    EXPECT_EQ(get<QLineEdit>("EditSystemDb")->text(), "");
}

TEST_F(ConfigWindow, OkAndCancelSaveThePlacementThatTheNextStartRestores) {
    putAlias(HKEY_LOCAL_MACHINE, "A", "Path", "C:\\a.mdb");
    open();
    // Changed before Cancel, which drops the edited user name but still saves the size.
    form->resize(700, 500);
    select("A");
    get<QLineEdit>("EditUsername")->setText("admin");
    get<QPushButton>("BtnCancel")->click();
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "A", "User Name"), "<absent>");
    // A new window on the same prefix stands for the next start.
    open();
    EXPECT_EQ(form->width(), 700);
    EXPECT_EQ(form->height(), 500);
    select("A");
    get<QLineEdit>("EditUsername")->setText("admin");
    // A second size, so that the last check cannot pass on what Cancel saved earlier.
    form->resize(720, 480);
    get<QPushButton>("BtnOk")->click();
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "A", "User Name"), "admin");
    open();
    EXPECT_EQ(form->width(), 720);
}

TEST_F(ConfigWindow, AnUnreadablePlacementCostsOnlyThePlacement) {
    {
        TRegistry reg;
        // No root is set here, so the key lies under the root that a TRegistry starts with, which
        // is where the window looks for its placement.
        ASSERT_TRUE(reg.OpenKey("Software\\Vorn\\TrevantLinks\\Configuration", true));
        reg.WriteString("LastWidth", "700"); // another tool's idea of a width
    }
    dialogs.expectMessage(mrOk);
    open();
    EXPECT_EQ(dialogs.shown().back().text, "Invalid data type for 'LastWidth'");
    // The width falls back to the window's first size, not to the 700 that was stored as text.
    EXPECT_EQ(form->width(), 688);
    // The rest of the start still ran: the status bar follows the pointer.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(get<QLineEdit>("EditPath"), &enter);
    EXPECT_EQ(get<QStatusBar>("Status")->currentMessage(),
              "Enter the complete path to the Jet database file (*.mdb) you want to access.");
}

TEST_F(ConfigWindow, EachTabListsItsOwnRoot) {
    // The same name under both roots with different paths shows which root a row was read from.
    putAlias(HKEY_LOCAL_MACHINE, "Same", "Path", "C:\\global.mdb");
    putAlias(HKEY_CURRENT_USER, "Same", "Path", "C:\\mine.mdb");
    putAlias(HKEY_CURRENT_USER, "OnlyMine", "Path", "C:\\only.mdb");
    open();
    EXPECT_EQ(names(), QStringList({"Same"}));
    // The second tab stands for HKEY_CURRENT_USER.
    get<QTabBar>("TabRoot")->setCurrentIndex(1);
    EXPECT_EQ(names(), QStringList({"OnlyMine", "Same"}));
    select("Same");
    EXPECT_EQ(get<QLineEdit>("EditPath")->text(), "C:\\mine.mdb");
}

TEST_F(ConfigWindow, AnApplyThatCannotWriteSaysSoAndKeepsTheChange) {
    putAlias(HKEY_CURRENT_USER, "Mine", "Path", "C:\\mine.mdb");
    open();
    get<QTabBar>("TabRoot")->setCurrentIndex(1);
    select("Mine");
    get<QLineEdit>("EditPath")->setText("C:\\other.mdb");
    // Made read-only after the alias was read, so the save is the step that fails.
    fs::permissions(prefix.root() / "user.reg", fs::perms(0444));
    dialogs.expectMessage(mrOk);
    get<QPushButton>("BtnApply")->click();
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_TRUE(dialogs.shown()[0].text.contains("could not be saved"))
        << dialogs.shown()[0].text.toStdString();
    EXPECT_TRUE(applyEnabled()) << "still marked changed";
    // The row keeps the path that is stored, while the field keeps what was typed, so the user can
    // try again.
    EXPECT_EQ(list()->selectedItems().first()->text(1), "C:\\mine.mdb");
}

// The health check's findings beside the window: read only, checked again on request, and
// one report however often it is asked for.
TEST_F(ConfigWindow, TheHealthCheckReportListsFindingsWithTheirFixes) {
    putAlias(HKEY_LOCAL_MACHINE, "Orders", "Path", "C:\\data\\orders.mdb");
    open();
    // Takes both registry files together, so that a change in either of them shows in the
    // comparison.
    const auto registryFiles = [&] {
        return test::slurp(prefix.root() / "system.reg") + test::slurp(prefix.root() / "user.reg");
    };
    const std::string before = registryFiles();
    trigger("ItmHealthCheck");
    // The report is a child of the window, which is also how the check at the end counts the
    // reports.
    auto* report = form->findChild<TFormDoctorReport*>("FormDoctorReport");
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(report->isVisible());
    EXPECT_FALSE(report->isModal()) << "the window stays usable beside it";
    auto* findings = report->findChild<QTreeWidget*>("LstFindings");
    ASSERT_NE(findings, nullptr);
    // Looked up afresh at each call, because checking again may replace the rows and leave an
    // older pointer invalid.
    const auto ordersRow = [&]() -> QTreeWidgetItem* {
        for (int i = 0; i < findings->topLevelItemCount(); ++i) {
            if (findings->topLevelItem(i)->text(1) == "global alias \"Orders\"") {
                return findings->topLevelItem(i);
            }
        }
        return nullptr;
    };
    QTreeWidgetItem* row = ordersRow();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(0), "alias-path");
    // No such file was put into the prefix, so the alias points to nothing.
    EXPECT_TRUE(row->text(2).contains("\"C:\\data\\orders.mdb\" does not exist"))
        << row->text(2).toStdString();
    EXPECT_TRUE(row->text(3).contains("kvtconfig alias set \"Orders\" --global"))
        << row->text(3).toStdString();
    const QString summary = report->findChild<QLabel*>("LblSummary")->text();
    EXPECT_TRUE(
        summary.endsWith(" found in " + QString::fromStdString(prefix.root().string()) + "."))
        << summary.toStdString();
    EXPECT_EQ(registryFiles(), before) << "the check changes nothing";

    // Put right, and checked again: the finding is gone.
    prefix.writeFile("data/orders.mdb", "db");
    // The file now exists where C:\data\orders.mdb leads, so the same check finds nothing to say
    // about Orders.
    report->findChild<QPushButton*>("BtnRefresh")->click();
    EXPECT_EQ(ordersRow(), nullptr);
    // Asked for a second time while the first report is open: that one is used again.
    trigger("ItmHealthCheck");
    EXPECT_EQ(form->findChildren<TFormDoctorReport*>().size(), 1);
}

TEST_F(ConfigWindow, HintsAndAccelerators) {
    open();
    // Sent directly to the widgets in place of a pointer moving over them.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(get<QLineEdit>("EditPath"), &enter);
    EXPECT_EQ(get<QStatusBar>("Status")->currentMessage(),
              "Enter the complete path to the Jet database file (*.mdb) you want to access.");
    EXPECT_EQ(get<QLineEdit>("EditPath")->toolTip(), "Path to the Jet database file");
    // The pointer enters the list's viewport, not the list itself, so the hint has to come from
    // there.
    QApplication::sendEvent(list()->viewport(), &enter);
    EXPECT_EQ(get<QStatusBar>("Status")->currentMessage(),
              "Lists the aliases and their database file paths. Use the context menu to "
              "manipulate them.");
    EXPECT_TRUE(list()->toolTip().isEmpty());
    // Without this flag the test would pass even if no label had the text.
    bool found = false;
    for (QLabel* label : form->findChildren<QLabel*>()) {
        if (label->text() == "&System File:") {
            found = true;
            // The letter after the ampersand moves the focus to the label's buddy, so the buddy
            // has to be the field beside it.
            EXPECT_EQ(label->buddy(), get<QLineEdit>("EditSystemDb"));
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(ConfigWindow, VersionPageShowsEachEngineLibrary) {
    putAlias(HKEY_LOCAL_MACHINE, "x", "Path", "x");
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("Software\\Vorn\\TrevantLinks\\KVTPI", true));
        // Tells the window where the engine's libraries are; the folder itself is made below.
        reg.WriteString("DLLPath", "C:\\Engine");
    }
    fs::create_directories(prefix.hostC("Engine"));
    // One library has version information and one has none, and the third is not put there. The
    // last two have to give the same text.
    fs::copy_file(test::dataFile("vectors/pe/tinyver.dll"), prefix.hostC("Engine/KVT3235.dll"));
    fs::copy_file(test::dataFile("vectors/pe/nover.dll"), prefix.hostC("Engine/KVT3230.dll"));
    open();
    EXPECT_EQ(get<QLabel>("LblVersion35")->text(), "3.5.0.17 beta");
    EXPECT_EQ(get<QLabel>("LblVersion30")->text(),
              "File not found or version prior to 3.0 beta 3.");
    EXPECT_EQ(get<QLabel>("LblVersion3x")->text(),
              "File not found or version prior to 3.0 beta 3.");
}

} // namespace
} // namespace kvt

namespace kvt {
namespace {

TEST_F(ConfigWindow, AWineServerThatNoWineCanReachIsReportedAndNothingIsWritten) {
    putAlias(HKEY_LOCAL_MACHINE, "A", "Path", "C:\\a.mdb");
    open();
    select("A");
    get<QLineEdit>("EditPath")->setText("C:\\b.mdb");
    // The window read the alias from the files, and only the save meets a server, with no Wine set
    // up to pass it on.
    test::FakeWineServer server(prefix.root()); // started after the window opened
    dialogs.expectMessage(mrOk);
    get<QPushButton>("BtnApply")->click();
    EXPECT_TRUE(dialogs.shown().back().text.contains("could not be saved"));
    EXPECT_TRUE(dialogs.shown().back().text.contains("wineserver -k"))
        << dialogs.shown().back().text.toStdString();
    EXPECT_TRUE(applyEnabled());
    // Once the server runs, reading fails as well, both in the open window and in a new one. Those
    // boxes are warnings and name the command that ends the server.
    for (const char* when : {"on Refresh List", "at opening"}) {
        dialogs.expectMessage(mrOk);
        if (std::string(when) == "at opening") {
            open();
        } else {
            trigger("ItmRefresh");
        }
        EXPECT_TRUE(dialogs.shown().back().text.contains("wineserver -k")) << when;
        EXPECT_EQ(dialogs.shown().back().kind, MessageKind::Warning) << when;
    }
    // Once the server has stopped the files can be read directly, and they show that the failed
    // save left the old path.
    server.stop();
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "A", "Path"), "C:\\a.mdb");
}

} // namespace
} // namespace kvt
