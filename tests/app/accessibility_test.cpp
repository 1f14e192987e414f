// Both windows as a screen reader and a keyboard user meet them, through Qt's accessibility
// interfaces on the offscreen platform.
#include "config/config_form.h"
#include "platform/application.h"
#include "platform/registry/registry.h"
#include "setup/setup_form.h"
#include "tests/support/gui_wait.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/setup_fixture.h"
#include "tests/support/test_env.h"
#include "tools/form_tools.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace kvt {
namespace {

// Ends in a backslash, so an alias name can be appended directly.
const std::string kAliases = "\\Software\\Vorn\\TrevantLinks\\Configuration\\Aliases\\";

using test::waitFor;

// Asks for the name as a screen reader gets it, which may come from the widget's text, a linked
// caption or a name set on it. A widget without an interface gives an empty string, which the
// checks below treat as no name.
QString accessibleName(QWidget* widget) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// Widgets without an object name are reported by class, so that a failure message or a tab order
// still shows something.
QString describe(QWidget* widget) {
    return widget->objectName().isEmpty() ? QString(widget->metaObject()->className())
                                          : widget->objectName();
}

// Each test opens the windows it needs through openConfig and openSetup, which keep them in the
// fixture until the test ends. The alias written in SetUp gives the configuration window a row to
// select, and the title set there is the one the message box is later expected to carry.
class Accessibility : public ::testing::Test {
  protected:
    void SetUp() override {
        SetApplicationTitle("KVT Configuration Utility");
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(kAliases + "Orders", true));
        reg.WriteString("Path", "C:\\data\\orders.mdb");
    }
    // Focus and key tests depend on an active window, so this waits until the window really is
    // active. A failed wait leaves only this function, not the test that called it.
    void show(QWidget* window) {
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(waitFor([&] { return window->isActiveWindow(); }));
    }
    // Needs at least one alias in the registry: topLevelItem(0) is null for an empty list. SetUp
    // provides `Orders`.
    TFormConfig* openConfig() {
        config = std::make_unique<TFormConfig>();
        show(config.get());
        auto* list = config->findChild<QTreeWidget*>("LstAliases");
        list->topLevelItem(0)->setSelected(true); // the fields are enabled for an alias
        return config.get();
    }
    TFormSetup* openSetup() {
        setup = std::make_unique<TFormSetup>();
        show(setup.get());
        return setup.get();
    }
    // The widgets that Tab visits from `first`, in order, until it comes back.
    static QStringList tabOrder(QWidget* window, QWidget* first) {
        // Waits for the focus to arrive, since the first key press goes to whatever widget has it.
        first->setFocus(Qt::TabFocusReason);
        EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == first; }));
        QStringList visited{describe(first)};
        // The limit ends a walk that circles without meeting `first` again. Such a walk returns 41
        // names, the first and 40 more, which no expected list matches.
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            // The walk is over when the focus is lost, is back at the start or has left the
            // window. None of these adds a name, so `first` is listed once.
            if (!now || now == first || !window->isAncestorOf(now)) {
                break;
            }
            visited << describe(now);
        }
        return visited;
    }

    // The order of the members matters: the fixture takes the prefix by reference, and on the way
    // out the windows are destroyed first, while the scripted dialogs, the fixture and the prefix
    // still exist.
    test::TempPrefix prefix;
    test::SetupFixture fixture{prefix};
    test::ScriptedDialogs dialogs;
    std::unique_ptr<TFormConfig> config;
    std::unique_ptr<TFormSetup> setup;
};

// Every widget that can take the focus, on any page, says what it is.
TEST_F(Accessibility, EveryFocusableControlHasAName) {
    // A braced list is evaluated from left to right, so the configuration window opens first and
    // the setup window ends up active.
    for (QWidget* window : std::initializer_list<QWidget*>{openConfig(), openSetup()}) {
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            // isHidden is true only for a widget hidden itself, not for one whose page is not
            // shown, so the fields on the other tab pages are checked too. The viewport is an
            // inner part of Qt's scroll areas and is left out, as the area around it carries the
            // name.
            if (!(widget->focusPolicy() & Qt::TabFocus) || widget->isHidden() ||
                widget->objectName() == "qt_scrollarea_viewport") {
                continue;
            }
            const QString name = accessibleName(widget);
            EXPECT_FALSE(name.isEmpty())
                << describe(window).toStdString() << ": " << describe(widget).toStdString()
                << " has no accessible name";
            // A caption broken over two lines is still read as one.
            EXPECT_FALSE(name.contains('\n')) << describe(widget).toStdString();
        }
    }
}

TEST_F(Accessibility, FieldsAreNamedAfterTheirCaptionsAndLabelledByThem) {
    openConfig();
    openSetup();
    const struct {
        QWidget* window;
        const char* field;
        const char* name;
    } cases[] = {
        {config.get(), "EditPath", "Database File:"},
        {config.get(), "EditSystemDb", "System File:"},
        {config.get(), "EditUsername", "Username:"},
        {config.get(), "EditConnect", "Connect String:"},
        {config.get(), "EditPreThreshold", "Prefetch Threshold:"},
        {config.get(), "EditPreReset", "Reset Every:"},
        {config.get(), "LstAliases", "Aliases"},
        {config.get(), "ChkSeeChanges", "Use dbSeeChanges"},
        {setup.get(), "MemoOriginal", "Original files:"},
        {setup.get(), "EditPatched", "Path for modified files:"},
        {setup.get(), "EditLibraryPath", "Library Search Path:"},
        {setup.get(), "EditComplib", "Component Library:"},
        {setup.get(), "EditExplorerPath", "Database Explorer DLL:"},
        {setup.get(), "EditQueryBuilderPath", "Query Builder DLL:"},
        {setup.get(), "MemoProgress", "Progress"},
        {setup.get(), "ChkGenerate", "Generate the modified BDE interface"},
    };
    // The names are compared as whole strings, so a mnemonic's `&` left in a name would fail here.
    for (const auto& c : cases) {
        auto* field = c.window->findChild<QWidget*>(c.field);
        ASSERT_NE(field, nullptr) << c.field;
        EXPECT_EQ(accessibleName(field).toStdString(), c.name) << c.field;
        // A caption is linked to its field, for the screen reader and for its mnemonic.
        if (QString(c.name).endsWith(':')) {
            // Looks for the caption from the label's side, because a buddy link is stored in the
            // label and not in the field. The list, the check boxes and the progress memo have
            // names without a colon and skip this part.
            QLabel* caption = nullptr;
            for (auto* label : c.window->findChildren<QLabel*>()) {
                if (label->buddy() == field) {
                    caption = label;
                }
            }
            ASSERT_NE(caption, nullptr) << c.field << " has no caption linked to it";
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(field);
            bool labelled = false;
            // The same link as assistive software sees it: one of the field's relations of kind
            // Label must lead to the caption found above. `object()` gives the widget behind an
            // interface, so the pointers can be compared.
            for (const auto& [other, relation] : iface->relations(QAccessible::Label)) {
                labelled = labelled || other->object() == caption;
            }
            EXPECT_TRUE(labelled) << c.field << ": the caption is not its label";
        }
    }
}

TEST_F(Accessibility, BrowseButtonsSayWhatTheyBrowseFor) {
    openConfig();
    openSetup();
    // All these buttons show the same three dots, so the text cannot tell them apart and each
    // needs an accessible name of its own. The loop checks both, so a name must not be gained by
    // changing what is shown.
    const struct {
        QWidget* window;
        const char* button;
        const char* name;
    } cases[] = {
        {config.get(), "BtnFindPath", "Browse for database file"},
        {config.get(), "BtnFindSystemDb", "Browse for system file"},
        {config.get(), "BtnFindConnect", "Browse for connect string"},
        {setup.get(), "BtnOriginalDlg", "Add an original file"},
        {setup.get(), "BtnPatchedDlg", "Browse for the folder for modified files"},
        {setup.get(), "BtnComplib", "Browse for the component library"},
    };
    for (const auto& c : cases) {
        auto* button = c.window->findChild<QPushButton*>(c.button);
        ASSERT_NE(button, nullptr) << c.button;
        EXPECT_EQ(button->text(), "...") << c.button;
        EXPECT_EQ(accessibleName(button).toStdString(), c.name) << c.button;
    }
}

TEST_F(Accessibility, WindowsAndMessageBoxesReportTheirRoles) {
    for (QWidget* window : std::initializer_list<QWidget*>{openConfig(), openSetup()}) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(window);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::Window) << describe(window).toStdString();
        // The name read out must be the whole caption, whatever it holds at run time, so it is
        // compared with windowTitle() and not with a fixed text.
        EXPECT_EQ(iface->text(QAccessible::Name), window->windowTitle());
    }
    // A real box, not the scripted one.
    DialogService::setScript(nullptr);
    // NotifyDlg comes back while its box is still open. The box can therefore be found among the
    // children of the form passed as its parent.
    NotifyDlg("Something to know.", setup.get());
    QMessageBox* box = setup->findChild<QMessageBox*>();
    // The script is put back before the first ASSERT that could end the test early, so no later
    // dialog goes unanswered.
    DialogService::setScript(&dialogs);
    ASSERT_NE(box, nullptr);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(box);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Dialog);
    // The title from SetApplicationTitle becomes the box's name, and its message the description.
    EXPECT_EQ(iface->text(QAccessible::Name), "KVT Configuration Utility");
    EXPECT_EQ(iface->text(QAccessible::Description), "Something to know.");
    box->close();
}

// Alt+letter of a caption moves the focus to its field, on the page shown.
TEST_F(Accessibility, CaptionMnemonicsMoveTheFocusToTheirFields) {
    openConfig();
    auto* pages = config->findChild<QTabWidget*>("Pages");
    // The letters are tried page by page, 0 and then 4, because a mnemonic works only while its
    // caption is visible.
    const struct {
        int page;
        Qt::Key key;
        const char* field;
    } cases[] = {{0, Qt::Key_D, "EditPath"},         {0, Qt::Key_S, "EditSystemDb"},
                 {0, Qt::Key_U, "EditUsername"},     {0, Qt::Key_C, "EditConnect"},
                 {4, Qt::Key_T, "EditPreThreshold"}, {4, Qt::Key_E, "EditPreReset"}};
    for (const auto& c : cases) {
        pages->setCurrentIndex(c.page);
        // Takes the focus away from the field of the case before, so that a key that does nothing
        // cannot pass by leaving the focus where it was.
        config->findChild<QTreeWidget*>("LstAliases")->setFocus();
        ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() != nullptr; }));
        // Sent to the widget that has the focus, as a real key press would be; Qt then matches it
        // against the captions' shortcuts.
        QTest::keyClick(QApplication::focusWidget(), c.key, Qt::AltModifier);
        QApplication::processEvents();
        ASSERT_NE(QApplication::focusWidget(), nullptr) << c.field;
        EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), c.field);
    }
}

TEST_F(Accessibility, TabFollowsTheVisualOrderWithNoHiddenStop) {
    openConfig();
    // The local `config` hides the member of the same name, hence `this->config`. BtnApply is
    // missing from the expected list: with nothing changed yet it is no stop, and the toggle test
    // below sees it enabled only after a change.
    const QStringList config =
        tabOrder(this->config.get(), this->config->findChild<QWidget*>("TabRoot"));
    EXPECT_EQ(config.join(' ').toStdString(),
              "TabRoot LstAliases qt_tabwidget_tabbar EditPath BtnFindPath ChkExclusive "
              "ChkReadOnly ChkLockEdits ChkSeparateWS EditSystemDb BtnFindSystemDb EditUsername "
              "EditConnect BtnFindConnect BtnOk BtnCancel");
    openSetup();
    auto* pages = setup->findChild<QTabWidget*>("Pages");
    // Page 1 is made visible and chosen directly, without going through the wizard's earlier
    // steps. The walk then starts from the tab bar, and the browse button follows the field it
    // fills.
    pages->setTabVisible(1, true);
    pages->setCurrentIndex(1);
    const QStringList wizard = tabOrder(setup.get(), setup->findChild<QTabBar*>());
    EXPECT_EQ(wizard.join(' ').toStdString(),
              "qt_tabwidget_tabbar ChkGenerate MemoOriginal BtnOriginalDlg EditPatched "
              "BtnPatchedDlg BtnNext BtnCancel");
}

// The wizard's web address is one stop, on its link (where Enter opens it), from either side.
TEST_F(Accessibility, TheWebAddressIsOneStopOnItsLink) {
    openSetup();
    auto* link = setup->findChild<QLabel*>("Label16");
    auto* next = setup->findChild<QPushButton*>("BtnNext");
    // First from behind: the focus starts on the button after the link and goes back with
    // Shift+Tab.
    next->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitFor([&] { return next->hasFocus(); }));
    QTest::keyClick(next, Qt::Key_Backtab);
    EXPECT_TRUE(link->hasFocus());
    // Qt selects the text of a link that has the keyboard focus. The selection therefore shows
    // that the focus is on the link itself and not merely on the label around it, which is what
    // lets Enter open it.
    EXPECT_EQ(link->selectedText().toStdString(), "http://www.trevantlinks.example/");
    // One Tab must leave the label. If label and link were separate stops, the focus would still
    // be here.
    QTest::keyClick(link, Qt::Key_Tab);
    EXPECT_TRUE(next->hasFocus()) << describe(QApplication::focusWidget()).toStdString();

    // Then from the front: the button takes the focus first, so the label gains it afresh, this
    // time with the forward reason.
    next->setFocus(Qt::TabFocusReason);
    link->setFocus(Qt::TabFocusReason); // as Tab from the last compiler's button gives it
    EXPECT_EQ(link->selectedText().toStdString(), "http://www.trevantlinks.example/");
    QTest::keyClick(link, Qt::Key_Tab);
    EXPECT_TRUE(next->hasFocus()) << describe(QApplication::focusWidget()).toStdString();
}

// A screen reader's toggle action changes the alias as a click does.
TEST_F(Accessibility, TheToggleActionMarksTheAliasChanged) {
    openConfig();
    auto* box = config->findChild<QCheckBox*>("ChkReadOnly");
    // Opening the window and selecting an alias must not count as a change, or the check after the
    // toggle would prove nothing.
    ASSERT_FALSE(config->dirty());
    QAccessibleActionInterface* action =
        QAccessible::queryAccessibleInterface(box)->actionInterface();
    ASSERT_NE(action, nullptr);
    // The action is looked up by name first, because doAction returns nothing and would not tell
    // that the name was unknown.
    ASSERT_TRUE(action->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    action->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(config->dirty());
    EXPECT_TRUE(config->findChild<QPushButton*>("BtnApply")->isEnabled());
    // Goes on to the registry, to show that the change made through the action is saved and not
    // just displayed.
    config->findChild<QPushButton*>("BtnApply")->click();
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    // `false` keeps OpenKey from creating the key, so the value is read from the alias SetUp
    // wrote.
    ASSERT_TRUE(reg.OpenKey(kAliases + "Orders", false));
    // The check box is stored as the text "True", not as a number.
    EXPECT_EQ(reg.ReadString("Read Only"), "True");
}

} // namespace
} // namespace kvt
