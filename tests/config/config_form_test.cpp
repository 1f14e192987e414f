#include "config/config_form.h"

#include "platform/application.h"
#include "platform/registry.h"
#include "tests/support/fake_wine_server.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_env.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <filesystem>
#include <gtest/gtest.h>

namespace kvt {
namespace {

namespace fs = std::filesystem;
const std::string kAliases = "\\Software\\Vorn\\TrevantLinks\\Configuration\\Aliases\\";

void putAlias(HKEY root, const std::string& name, const std::string& value,
              const std::string& data) {
    TRegistry reg;
    reg.SetRootKey(root);
    ASSERT_TRUE(reg.OpenKey(kAliases + name, true));
    reg.WriteString(value, data);
}

std::string readValue(HKEY root, const std::string& name, const std::string& value) {
    TRegistry reg;
    reg.SetRootKey(root);
    if (!reg.OpenKey(kAliases + name, false) || !reg.ValueExists(value)) {
        return "<absent>";
    }
    return reg.ReadString(value);
}

class ConfigWindow : public ::testing::Test {
  protected:
    void SetUp() override { SetApplicationTitle("KVT Configuration Utility"); }
    void open() {
        form = std::make_unique<TFormConfig>();
        form->show();
    }
    template <typename T> T* get(const char* name) {
        T* w = form->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QTreeWidget* list() { return get<QTreeWidget>("LstAliases"); }
    QStringList names() {
        QStringList out;
        for (int i = 0; i < list()->topLevelItemCount(); ++i) {
            out << list()->topLevelItem(i)->text(0);
        }
        return out;
    }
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
    void trigger(const char* action) {
        QAction* a = form->findChild<QAction*>(action);
        ASSERT_NE(a, nullptr) << action;
        a->trigger();
    }
    QLineEdit* nameEditor() { return list()->viewport()->findChild<QLineEdit*>(); }
    // Ends in-place editing of a name with Enter (or Esc) after typing `text`.
    void finishEdit(const QString& text, int key = Qt::Key_Return) {
        QApplication::processEvents();
        QLineEdit* editor = nameEditor();
        ASSERT_NE(editor, nullptr) << "no name editor open";
        editor->setText(text);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(editor, &press);
        QApplication::processEvents();
        QApplication::processEvents();
    }
    bool detailsEnabled() { return get<QLineEdit>("EditPath")->isEnabled(); }
    bool applyEnabled() { return get<QPushButton>("BtnApply")->isEnabled(); }

    test::TempPrefix prefix;
    test::ScriptedDialogs dialogs;
    std::unique_ptr<TFormConfig> form;
};

TEST_F(ConfigWindow, AnEmptyRegistryOpensOnConnectionWithNothingToEdit) {
    open();
    EXPECT_EQ(form->windowTitle(), "Vorn TrevantLinks 3 Alias Configuration Utility");
    EXPECT_EQ(get<QTabWidget>("Pages")->currentIndex(), 0);
    EXPECT_EQ(get<QTabWidget>("Pages")->tabText(0), "Connection");
    EXPECT_EQ(list()->topLevelItemCount(), 0);
    EXPECT_FALSE(detailsEnabled());
    EXPECT_FALSE(applyEnabled());
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(reg.KeyExists(kAliases)) << "the global aliases key is created";
}

TEST_F(ConfigWindow, SelectTickAndApplyWritesAllValues) {
    putAlias(HKEY_LOCAL_MACHINE, "DBDemos", "Path", "C:\\Data\\dbdemos.mdb");
    putAlias(HKEY_LOCAL_MACHINE, "DBDemos", "Read Only", "True");
    putAlias(HKEY_LOCAL_MACHINE, "alpha", "Path", "C:\\a.mdb");
    open();
    EXPECT_EQ(names(), QStringList({"alpha", "DBDemos"}));
    select("DBDemos");
    EXPECT_TRUE(detailsEnabled());
    EXPECT_FALSE(applyEnabled());
    EXPECT_EQ(get<QLineEdit>("EditPath")->text(), "C:\\Data\\dbdemos.mdb");
    EXPECT_TRUE(get<QCheckBox>("ChkReadOnly")->isChecked());
    EXPECT_TRUE(get<QCheckBox>("ChkSeeChanges")->isChecked()) << "Disable SeeChanges absent";

    get<QCheckBox>("ChkExclusive")->click();
    get<QCheckBox>("ChkSeeChanges")->click();
    get<QCheckBox>("ChkReadOnly")->click();
    get<QLineEdit>("EditPreThreshold")->setText("abc");
    EXPECT_TRUE(applyEnabled());
    get<QPushButton>("BtnApply")->click();
    EXPECT_FALSE(applyEnabled());
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "DBDemos", "Exclusive"), "True");
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "DBDemos", "Disable SeeChanges"), "True");
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "DBDemos", "Read Only"), "<absent>");
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "DBDemos", "Prefetch Threshold"), "abc");
}

TEST_F(ConfigWindow, SelectingAnotherAliasDropsUnappliedChanges) {
    putAlias(HKEY_LOCAL_MACHINE, "One", "Path", "C:\\one.mdb");
    putAlias(HKEY_LOCAL_MACHINE, "Two", "Path", "C:\\two.mdb");
    open();
    select("One");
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
    trigger("ItmNew");
    finishEdit("");
    EXPECT_EQ(names(), QStringList({"New Alias", "Shown"}));
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "New Alias", "Path"), "<absent>") << "no key yet";
    EXPECT_EQ(get<QLineEdit>("EditPath")->text(), "C:\\shown.mdb") << "keeps what it showed";
    EXPECT_FALSE(applyEnabled());
    get<QCheckBox>("ChkShowGUID")->click();
    get<QPushButton>("BtnApply")->click();
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "New Alias", "Path"), "C:\\shown.mdb");
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "New Alias", "Show GUIDs"), "True");
}

TEST_F(ConfigWindow, NewAliasCancelledWithEscapeLeavesAnUnnamedRowThatDeleteDrops) {
    open();
    trigger("ItmNew");
    finishEdit("typed", Qt::Key_Escape);
    EXPECT_EQ(names(), QStringList({""}));
    EXPECT_FALSE(detailsEnabled());
    dialogs.expectMessage(mrOk);
    trigger("ItmDelete");
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, "Are you sure you want to permanently delete the alias ?");
    EXPECT_EQ(dialogs.shown()[0].caption, "KVT Configuration Utility");
    EXPECT_TRUE(dialogs.shown()[0].withCancel);
    EXPECT_TRUE(names().isEmpty());
}

TEST_F(ConfigWindow, RenameCarriesValuesAndResorts) {
    putAlias(HKEY_LOCAL_MACHINE, "Alpha", "Path", "C:\\a.mdb");
    putAlias(HKEY_LOCAL_MACHINE, "Alpha", "Engine Private", "kept");
    putAlias(HKEY_LOCAL_MACHINE, "Beta", "Path", "C:\\b.mdb");
    open();
    select("Alpha");
    trigger("ItmRename");
    finishEdit("Zulu");
    EXPECT_EQ(names(), QStringList({"Beta", "Zulu"}));
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "Zulu", "Engine Private"), "kept");
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "Alpha", "Path"), "<absent>");
    EXPECT_EQ(get<QLineEdit>("EditPath")->text(), "C:\\a.mdb");
}

TEST_F(ConfigWindow, ANameThatIsTakenOrHoldsABackslashIsRefused) {
    putAlias(HKEY_LOCAL_MACHINE, "Alpha", "Path", "C:\\a.mdb");
    putAlias(HKEY_LOCAL_MACHINE, "Beta", "Path", "C:\\b.mdb");
    open();
    for (const char* bad : {"BETA", "a\\b"}) {
        select("Alpha");
        trigger("ItmRename");
        dialogs.expectMessage(mrOk);
        finishEdit(bad);
        EXPECT_EQ(dialogs.shown().back().kind, MessageKind::Error);
        EXPECT_EQ(names(), QStringList({"Alpha", "Beta"})) << bad;
        ASSERT_NE(nameEditor(), nullptr) << "the editor opens again";
        EXPECT_EQ(nameEditor()->text(), bad) << "with the typed text";
        finishEdit("Alpha"); // its own name again: nothing changes
    }
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "Beta", "Path"), "C:\\b.mdb");
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "Alpha", "Path"), "C:\\a.mdb");
    EXPECT_EQ(names(), QStringList({"Alpha", "Beta"}));
}

TEST_F(ConfigWindow, DeleteAsksFirst) {
    putAlias(HKEY_LOCAL_MACHINE, "Gone", "Path", "x");
    open();
    select("Gone");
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
    dialogs.expectOpenFile(std::string("C:\\Data\\new.mdb"));
    get<QPushButton>("BtnFindPath")->click();
    const OpenFileRequest& request = dialogs.fileRequests().back();
    EXPECT_EQ(request.title, "Find A File");
    EXPECT_EQ(request.filterIndex, 1);
    EXPECT_EQ(request.initialFile, "C:\\old.mdb");
    EXPECT_EQ(request.defaultExt, "mdb");
    EXPECT_EQ(get<QLineEdit>("EditPath")->text(), "C:\\Data\\new.mdb");
    EXPECT_TRUE(applyEnabled());

    auto* connect = get<QLineEdit>("EditConnect");
    connect->setText("dBase IV;DATABASE=");
    connect->end(false);
    dialogs.expectOpenFile(std::string("C:\\dbf\\t.dbf"));
    get<QPushButton>("BtnFindConnect")->click();
    EXPECT_EQ(dialogs.fileRequests().back().filterIndex, 3);
    EXPECT_EQ(dialogs.fileRequests().back().initialFile, "");
    EXPECT_EQ(connect->text(), "dBase IV;DATABASE=C:\\dbf\\t.dbf");
    EXPECT_EQ(QApplication::clipboard()->text(), "C:\\dbf\\t.dbf");

    dialogs.expectOpenFile(std::nullopt);
    get<QPushButton>("BtnFindSystemDb")->click();
    EXPECT_EQ(dialogs.fileRequests().back().filterIndex, 2);
    EXPECT_EQ(get<QLineEdit>("EditSystemDb")->text(), "");
}

TEST_F(ConfigWindow, OkAndCancelSaveThePlacementThatTheNextStartRestores) {
    putAlias(HKEY_LOCAL_MACHINE, "A", "Path", "C:\\a.mdb");
    open();
    form->resize(700, 500);
    select("A");
    get<QLineEdit>("EditUsername")->setText("admin");
    get<QPushButton>("BtnCancel")->click();
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "A", "User Name"), "<absent>");
    open();
    EXPECT_EQ(form->width(), 700);
    EXPECT_EQ(form->height(), 500);
    select("A");
    get<QLineEdit>("EditUsername")->setText("admin");
    form->resize(720, 480);
    get<QPushButton>("BtnOk")->click();
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "A", "User Name"), "admin");
    open();
    EXPECT_EQ(form->width(), 720);
}

TEST_F(ConfigWindow, EachTabListsItsOwnRoot) {
    putAlias(HKEY_LOCAL_MACHINE, "Same", "Path", "C:\\global.mdb");
    putAlias(HKEY_CURRENT_USER, "Same", "Path", "C:\\mine.mdb");
    putAlias(HKEY_CURRENT_USER, "OnlyMine", "Path", "C:\\only.mdb");
    open();
    EXPECT_EQ(names(), QStringList({"Same"}));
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
    fs::permissions(prefix.root() / "user.reg", fs::perms(0444));
    dialogs.expectMessage(mrOk);
    get<QPushButton>("BtnApply")->click();
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_TRUE(dialogs.shown()[0].text.contains("could not be saved"))
        << dialogs.shown()[0].text.toStdString();
    EXPECT_TRUE(applyEnabled()) << "still marked changed";
    EXPECT_EQ(list()->selectedItems().first()->text(1), "C:\\mine.mdb");
}

TEST_F(ConfigWindow, HintsAndAccelerators) {
    open();
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(get<QLineEdit>("EditPath"), &enter);
    EXPECT_EQ(get<QStatusBar>("Status")->currentMessage(),
              "Enter the complete path to the Jet database file (*.mdb) you want to access.");
    EXPECT_EQ(get<QLineEdit>("EditPath")->toolTip(), "Path to the Jet database file");
    QApplication::sendEvent(list()->viewport(), &enter);
    EXPECT_EQ(get<QStatusBar>("Status")->currentMessage(),
              "Lists the aliases and their database file paths. Use the context menu to "
              "manipulate them.");
    EXPECT_TRUE(list()->toolTip().isEmpty());
    bool found = false;
    for (QLabel* label : form->findChildren<QLabel*>()) {
        if (label->text() == "&System File:") {
            found = true;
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
        reg.WriteString("DLLPath", "C:\\Engine");
    }
    fs::create_directories(prefix.hostC("Engine"));
    fs::copy_file(test::sharedDir() / "vectors/pe/tinyver.dll", prefix.hostC("Engine/KVT3235.dll"));
    fs::copy_file(test::sharedDir() / "vectors/pe/nover.dll", prefix.hostC("Engine/KVT3230.dll"));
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

TEST_F(ConfigWindow, ARunningWineServerIsReportedAndWritesFailWithWhy) {
    putAlias(HKEY_LOCAL_MACHINE, "A", "Path", "C:\\a.mdb");
    test::FakeWineServer server(prefix.root());
    dialogs.expectMessage(mrOk); // the notice when the window opens
    open();
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_TRUE(dialogs.shown()[0].text.contains("wineserver -k"));
    EXPECT_EQ(names(), QStringList({"A"})) << "reading goes on";
    select("A");
    get<QLineEdit>("EditPath")->setText("C:\\b.mdb");
    dialogs.expectMessage(mrOk);
    get<QPushButton>("BtnApply")->click();
    EXPECT_TRUE(dialogs.shown().back().text.contains("is running"))
        << dialogs.shown().back().text.toStdString();
    EXPECT_TRUE(applyEnabled());
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "A", "Path"), "C:\\a.mdb");
    dialogs.expectMessage(mrOk); // and again on Refresh List
    trigger("ItmRefresh");
}

} // namespace
} // namespace kvt
