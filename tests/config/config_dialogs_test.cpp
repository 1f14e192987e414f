// The alias window with the real message box and file dialog, as the user sees them (no
// dialog script is installed here).
#include "config/config_form.h"

#include "platform/application.h"
#include "platform/registry/registry.h"
#include "tests/support/gui_wait.h"
#include "tests/support/test_env.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>

// Readable QStrings in failure messages.
static void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace kvt {
namespace {

// The trailing backslash lets an alias name be appended directly: kAliases + "A" is the key of
// alias A.
const std::string kAliases = "\\Software\\Vorn\\TrevantLinks\\Configuration\\Aliases\\";

using test::waitFor;

class ConfigWindowDialogs : public ::testing::Test {
  protected:
    void SetUp() override { SetApplicationTitle("KVT Configuration Utility"); }

    void alias(const std::string& name, const std::string& path) {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(kAliases + name, true));
        reg.WriteString("Path", path);
    }
    // The ASSERT leaves this helper, not the calling test, so a test goes on after a failed
    // lookup.
    void openAndSelect(const QString& name) {
        form = std::make_unique<TFormConfig>();
        form->show();
        auto* list = form->findChild<QTreeWidget*>("LstAliases");
        const auto rows = list->findItems(name, Qt::MatchExactly, 0);
        ASSERT_EQ(rows.size(), 1);
        rows.first()->setSelected(true);
    }
    // Runs `inspect` on the modal dialog once it is up; `inspect` closes it.
    template <typename Dialog> void whenShown(std::function<void(Dialog*)> inspect) {
        // The dialog runs its own event loop inside the click or trigger that opens it, so the
        // timer has to be armed before that call. As a child of the form it goes with the form if
        // no dialog appears.
        auto* poll = new QTimer(form.get());
        QObject::connect(poll, &QTimer::timeout, [poll, inspect] {
            if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
                // Stopped before inspect runs: inspect may itself wait in an event loop, and
                // another tick there would find the same dialog and enter inspect again.
                // deleteLater is used because the timer is still emitting its signal.
                poll->stop();
                poll->deleteLater();
                inspect(dialog);
            }
        });
        poll->start(10);
    }

    // Members are destroyed in reverse order, so the form goes while its prefix still exists.
    test::TempPrefix prefix;
    std::unique_ptr<TFormConfig> form;
};

TEST_F(ConfigWindowDialogs, MessageBoxesShowNamesAsPlainText) {
    alias("<b>x</b>", "C:\\x.mdb");
    openAndSelect("<b>x</b>");
    // Starts as a value the test does not expect, so a box that was never inspected fails the
    // comparison below.
    Qt::TextFormat format = Qt::AutoText;
    QString text;
    whenShown<QMessageBox>([&](QMessageBox* box) {
        format = box->textFormat();
        text = box->text();
        // Cancel ends the modal loop, which lets trigger() return.
        box->button(QMessageBox::Cancel)->click();
    });
    form->findChild<QAction*>("ItmDelete")->trigger();
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(text, "Are you sure you want to permanently delete the alias <b>x</b>?");
}

// The names the file dialog lists in its folder, once `expected` is among them.
QStringList namesListed(QFileDialog* dialog, const QString& expected) {
    auto* view = dialog->findChild<QListView*>("listView");
    QStringList names;
    // The file model fills in the background, so the rows are read again until the expected name
    // appears. After a timeout the last reading is returned and the caller's comparison fails with
    // it.
    waitFor([&] {
        // Without this, each attempt would add the same names again.
        names.clear();
        const QModelIndex root = view->rootIndex();
        for (int i = 0; i < view->model()->rowCount(root); ++i) {
            const QModelIndex index = view->model()->index(i, 0, root);
            if (index.flags() & Qt::ItemIsEnabled) {
                names << index.data().toString();
            }
        }
        return names.contains(expected);
    });
    return names;
}

TEST_F(ConfigWindowDialogs, FileFiltersReadAsGivenAndAllFilesListsFilesWithoutExtension) {
    // One file matches the first filter, one has no extension and one has a different extension.
    prefix.writeFile("Data/a.mdb", "x");
    prefix.writeFile("Data/README", "x");
    prefix.writeFile("Data/notes.txt", "x");
    alias("A", "C:\\Data\\a.mdb");
    openAndSelect("A");
    QStringList filters;
    QString selected;
    QStringList jet;
    QStringList all;
    whenShown<QFileDialog>([&](QFileDialog* dialog) {
        auto* combo = dialog->findChild<QComboBox*>("fileTypeCombo");
        for (int i = 0; i < combo->count(); ++i) {
            filters << combo->itemText(i);
        }
        selected = combo->currentText();
        jet = namesListed(dialog, "a.mdb");
        // All Files is the last of the filters.
        dialog->selectNameFilter(dialog->nameFilters().last());
        all = namesListed(dialog, "README");
        dialog->reject();
    });
    form->findChild<QPushButton*>("BtnFindPath")->click();
    EXPECT_EQ(filters,
              QStringList({"Jet Database Files (*.mdb)", "Jet System Files (*.mdw)",
                           "dBase Files (*.dbf)", "Paradox Files (*.db)", "All Files (*.*)"}));
    EXPECT_EQ(selected, "Jet Database Files (*.mdb)");
    EXPECT_EQ(jet, QStringList({"a.mdb"}));
    // The sort compares character codes, so the capital R of README comes before the small a of
    // a.mdb.
    all.sort();
    EXPECT_EQ(all, QStringList({"README", "a.mdb", "notes.txt"}));
}

} // namespace
} // namespace kvt
