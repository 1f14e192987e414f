// The prefix question of --choose-prefix, driven as a user drives it, on a temporary home.
#include "app/prefix_dialog.h"

#include "tests/support/gui_wait.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_env.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <memory>

namespace kvt {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::spit;

// Paths are compared as the dialog shows them, in Qt's string type.
QString qtPath(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// A temporary home with two prefixes that the dialog can find, Wine's own and a bottle, and a
// `plain` folder that is none. Tests build the dialog with open(), act on its widgets by object
// name and then read the outcome from the dialog and from the file that remembers the choice.
class PrefixQuestion : public ::testing::Test {
  protected:
    void SetUp() override {
        wine = makePrefix(home / ".wine");
        bottle = makePrefix(home / ".local/share/bottles/bottles/Work");
        fs::create_directories(home / "plain");
    }
    void TearDown() override { dialog.reset(); }

    static fs::path makePrefix(const fs::path& folder) {
        return test::TempHome::makePrefix(folder);
    }
    // Builds the dialog without showing it or starting a loop, so a test can go through it step by
    // step. `list` and `folder` belong to the dialog and are fetched anew on each call; pointers
    // kept from an earlier dialog are dead after it.
    PrefixDialog* open() {
        dialog = std::make_unique<PrefixDialog>(folders);
        list = dialog->findChild<QTreeWidget*>("LstPrefixes");
        folder = dialog->findChild<QLineEdit*>("EdtFolder");
        return dialog.get();
    }
    void click(const char* button) {
        auto* widget = dialog->findChild<QPushButton*>(button);
        ASSERT_NE(widget, nullptr) << button;
        // A mouse click does nothing on a disabled button, so tests that use this also show that
        // the button was enabled.
        QTest::mouseClick(widget, Qt::LeftButton);
    }
    // Copies every row as text, column by column: path, where it was found, and the engine. Being
    // a copy, it can be kept and compared after the dialog has changed.
    std::vector<QStringList> rows() const {
        std::vector<QStringList> texts;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QStringList row;
            for (int column = 0; column < list->columnCount(); ++column) {
                row << list->topLevelItem(i)->text(column);
            }
            texts.push_back(row);
        }
        return texts;
    }
    // A marker text for a missing file keeps "nothing was remembered" apart from an empty file.
    std::string remembered() const {
        const fs::path file = home / ".config/kvtconfig/prefix";
        return fs::exists(file) ? slurp(file) : std::string("(none)");
    }

    // `home` and `folders` are initialised from `temp`, so it has to be declared before them.
    test::TempHome temp;
    const fs::path home = temp.root();
    UserFolders& folders = temp.folders();
    fs::path wine, bottle;
    std::unique_ptr<PrefixDialog> dialog;
    QTreeWidget* list = nullptr;
    QLineEdit* folder = nullptr;
};

TEST_F(PrefixQuestion, ListsWhatWasFoundWithTheLastChoiceSelected) {
    makePrefix(home / "chosen-before");
    // `rows` tells whether the remembered prefix had to be added: a third row appears only for one
    // that exists and that the search did not find. The one that is gone adds nothing, and the
    // selection falls back to the first row.
    const struct {
        const char* name;
        std::optional<fs::path> remembered;
        fs::path selected;
        size_t rows;
    } cases[] = {
        {"nothing remembered: the first", std::nullopt, wine, 2},
        {"a listed one", bottle, bottle, 2},
        {"one no manager lists", home / "chosen-before", home / "chosen-before", 3},
        {"one that is gone", home / "gone", wine, 2},
    };
    for (const auto& c : cases) {
        // Each case starts with no memory of the one before; RememberPrefix then writes the choice
        // anew where the case has one.
        fs::remove_all(home / ".config");
        if (c.remembered) {
            RememberPrefix(folders, *c.remembered);
        }
        open();
        ASSERT_EQ(rows().size(), c.rows) << c.name;
        EXPECT_EQ(rows()[0], QStringList({qtPath(wine), "Wine", "Not installed"}));
        EXPECT_EQ(rows()[1], QStringList({qtPath(bottle), "Bottles: Work", "Not installed"}));
        // The added prefix comes last and is marked "Chosen" in place of a manager's name.
        if (c.rows == 3) {
            EXPECT_EQ(rows()[2],
                      QStringList({qtPath(home / "chosen-before"), "Chosen", "Not installed"}));
        }
        ASSERT_NE(list->currentItem(), nullptr) << c.name;
        EXPECT_EQ(list->currentItem()->text(0), qtPath(c.selected)) << c.name;
        EXPECT_EQ(folder->text(), qtPath(c.selected)) << c.name;
        // The dialog was never shown, so isVisible() would be false for any label. isVisibleTo
        // asks whether it would be visible once the dialog is.
        EXPECT_FALSE(dialog->findChild<QLabel*>("LblNothingFound")->isVisibleTo(dialog.get()));
    }
}

TEST_F(PrefixQuestion, OkOpensAndRemembersThePickedPrefix) {
    open();
    // Picking a row must also fill the field, since OK takes its folder from there.
    list->setCurrentItem(list->topLevelItem(1));
    EXPECT_EQ(folder->text(), qtPath(bottle));
    click("BtnOk");
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->chosen(), bottle);
    // The file holds the path and a line end, nothing else.
    EXPECT_EQ(remembered(), bottle.string() + "\n");
    EXPECT_FALSE(fs::exists(bottle / "kvtconfig")) << "nothing is kept in the prefix";
}

TEST_F(PrefixQuestion, AFolderThatIsNoPrefixIsRefusedAndLeftAlone) {
    test::ScriptedDialogs dialogs;
    open();
    const auto before = rows();

    // Browsed to: refused, the list and the field stay as they were.
    dialogs.expectBrowseFolder((home / "plain").string());
    // Answers are queued before the click that needs them: first the folder to browse to, then OK
    // for the message that refuses it.
    dialogs.expectMessage(mrOk);
    click("BtnBrowse");
    // Only messages are counted in shown(); the folder question before it is not.
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_TRUE(dialogs.shown()[0].text.contains("holds no system.reg"))
        << dialogs.shown()[0].text.toStdString();
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(folder->text(), qtPath(wine));

    // Typed and confirmed with OK: refused, the dialog stays open.
    folder->setText(qtPath(home / "plain"));
    EXPECT_EQ(list->selectedItems().size(), 0) << "the field, not a row, is what OK takes";
    dialogs.expectMessage(mrOk);
    click("BtnOk");
    // The count runs on from the browse above, so 2 means one new message.
    EXPECT_EQ(dialogs.shown().size(), 2u);
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(remembered(), "(none)");
    EXPECT_TRUE(fs::is_empty(home / "plain")) << "never turned into a prefix";
    // Not even the folder for the remembered choice may be made by a refusal.
    EXPECT_FALSE(fs::exists(home / ".config/kvtconfig"));

    // A prefix browsed to joins the list, selected.
    const fs::path elsewhere = makePrefix(home / "elsewhere");
    // No message is queued this time, as this folder has a system.reg and is taken without a word.
    dialogs.expectBrowseFolder(elsewhere.string());
    click("BtnBrowse");
    EXPECT_EQ(rows().size(), before.size() + 1);
    EXPECT_EQ(list->currentItem()->text(0), qtPath(elsewhere));
    EXPECT_EQ(list->currentItem()->text(1), "Chosen");
    click("BtnOk");
    EXPECT_EQ(dialog->chosen(), elsewhere);
}

TEST_F(PrefixQuestion, ATypedHomeRelativeFolderIsAccepted) {
    open();
    // The `~` has to stand for the temporary home in `folders`, or the result could not equal
    // `bottle`.
    folder->setText("~/.local/share/bottles/bottles/Work");
    click("BtnOk");
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->chosen(), bottle);
}

TEST_F(PrefixQuestion, CancelChoosesNothingAndRemembersNothing) {
    // With an earlier choice on record, the test can tell that Cancel neither replaces nor erases
    // it.
    RememberPrefix(folders, bottle);
    // ChoosePrefix does not return until its dialog is closed. The timer fires inside the dialog's
    // own loop, finds it as the active modal window and presses Cancel from there.
    QTimer::singleShot(0, [] {
        auto* shown = qobject_cast<PrefixDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(shown, nullptr);
        QTest::mouseClick(shown->findChild<QPushButton*>("BtnCancel"), Qt::LeftButton);
    });
    EXPECT_EQ(ChoosePrefix(folders), std::nullopt);
    EXPECT_EQ(remembered(), bottle.string() + "\n");
}

TEST_F(PrefixQuestion, NothingFoundSaysSoAndWaitsForAFolder) {
    // Both prefixes made in SetUp go, so the search comes back empty.
    fs::remove_all(wine);
    fs::remove_all(home / ".local");
    open();
    EXPECT_EQ(list->topLevelItemCount(), 0);
    EXPECT_TRUE(dialog->findChild<QLabel*>("LblNothingFound")->isVisibleTo(dialog.get()));
    EXPECT_FALSE(dialog->findChild<QPushButton*>("BtnOk")->isEnabled());
    // This folder was just deleted with `.local`, yet OK becomes available: any text enables it,
    // and whether it names a prefix is checked only when OK is pressed.
    folder->setText(qtPath(bottle.parent_path()));
    EXPECT_TRUE(dialog->findChild<QPushButton*>("BtnOk")->isEnabled());
}

TEST_F(PrefixQuestion, EveryControlHasANameAndAKey) {
    test::ScriptedDialogs dialogs;
    open();
    // Unlike the other tests this one shows the dialog, because focus, shortcuts and isVisible()
    // need an active window.
    dialog->show();
    dialog->activateWindow();
    QApplication::setActiveWindow(dialog.get());
    ASSERT_TRUE(test::waitFor([&] { return dialog->isActiveWindow(); }));

    // The controls: the dialog's own widgets and the buttons (the list's viewport and
    // header are parts of the list).
    for (QWidget* widget : dialog->findChildren<QWidget*>()) {
        const bool control =
            widget->parentWidget() == dialog.get() || qobject_cast<QPushButton*>(widget);
        if (!control || widget->focusPolicy() == Qt::NoFocus || !widget->isVisible()) {
            continue;
        }
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(iface, nullptr);
        EXPECT_FALSE(iface->text(QAccessible::Name).isEmpty())
            << widget->metaObject()->className() << " " << widget->objectName().toStdString();
    }
    // Both names come with the colon of the caption next to them.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(list)->text(QAccessible::Name),
              "Prefixes found:");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(folder)->text(QAccessible::Name), "Folder:");

    const struct {
        Qt::Key key;
        QWidget* field;
    } cases[] = {{Qt::Key_F, folder}, {Qt::Key_P, list}};
    // Each key starts from where the last one left the focus. Alt+F goes first and Alt+P then has
    // to leave the field again.
    for (const auto& c : cases) {
        QTest::keyClick(QApplication::focusWidget(), c.key, Qt::AltModifier);
        EXPECT_EQ(QApplication::focusWidget(), c.field) << char(c.key);
    }
    // Alt+B presses Browse (after the button's short press animation).
    const fs::path browsed = makePrefix(home / "browsed");
    // Queued before the key press, since the folder question comes up while Browse is handled.
    dialogs.expectBrowseFolder(browsed.string());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_B, Qt::AltModifier);
    // The two prefixes from SetUp and the one browsed to make three. The wait is needed because
    // the press takes effect only after the animation.
    ASSERT_TRUE(test::waitFor([&] { return list->topLevelItemCount() == 3; }));
    // Enter takes the selected row: the one browsed to.
    list->setFocus();
    // The key goes to the list and not to a button, so it has to reach OK from there.
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->chosen(), browsed);
}

} // namespace
} // namespace kvt
