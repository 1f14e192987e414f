/*
 * Maps message, open-file and folder requests onto Qt dialogs and turns the answers back into
 * modal results and Windows paths. A request first looks at gScript: an installed script answers
 * it and no widget is built. Otherwise a Qt dialog is filled from the request, with paths
 * translated on the way in and again on the way out. Message boxes also get an accessible role,
 * kept as a property on the widget and read by a factory when Qt asks for the interface.
 */
#include "tools/dialog_service.h"

#include "platform/codepage.h"
#include "platform/prefix.h"
#include "platform/win_path.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace kvt {

namespace {
// Not owned: whoever installs a script keeps it alive and calls setScript(nullptr) before it goes.
// Null means real dialogs.
DialogScript* gScript = nullptr;

// The switch has no default, so a compiler can warn when a new kind is left out; Custom breaks out
// of it and gets no icon.
QMessageBox::Icon iconFor(MessageKind kind) {
    switch (kind) {
    case MessageKind::Warning:
        return QMessageBox::Warning;
    case MessageKind::Error:
        return QMessageBox::Critical;
    case MessageKind::Confirmation:
        return QMessageBox::Question;
    case MessageKind::Information:
        return QMessageBox::Information;
    case MessageKind::Custom:
        break;
    }
    return QMessageBox::NoIcon;
}

QString hostPath(const std::filesystem::path& p) {
    return QString::fromStdString(p.string());
}

std::string windowsPathOf(const QString& host) {
    return hostToWindowsPath(std::filesystem::path(host.toStdString()));
}

// "Jet Database Files (*.mdb)|*.mdb|..." -> Qt's name filters. Each reads exactly as its name
// (the dialog hides the patterns that Qt appends), and "*.*" matches every file, also one
// without an extension, as it does on Windows.
QStringList qtFilters(const QString& filter) {
    // Parts are taken two by two, name then patterns, and a last name without patterns is dropped.
    // "All|*.*" gives "All (*)"; an empty filter gives an empty list.
    const QStringList parts = filter.split('|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            pattern = pattern.trimmed();
            if (pattern == "*.*") {
                pattern = "*";
            }
        }
        out << parts[i] + " (" + patterns.join(' ') + ")";
    }
    return out;
}
constexpr const char* kRoleProperty = "kvtAccessibleRole";

// A widget in a role of its own choosing; a message box keeps its text as the description.
class RoleAccessible : public QAccessibleWidget {
  public:
    RoleAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Description) {
            if (auto* box = qobject_cast<QMessageBox*>(widget())) {
                return box->text();
            }
        }
        return QAccessibleWidget::text(t);
    }
};

// Null hands the object on to Qt's other factories, so only widgets marked by SetAccessibleRole
// get this interface.
QAccessibleInterface* roleAccessible(const QString& /*key*/, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    const QVariant role = widget ? widget->property(kRoleProperty) : QVariant();
    return role.isValid() ? new RoleAccessible(widget, static_cast<QAccessible::Role>(role.toInt()))
                          : nullptr;
}
} // namespace

void SetAccessibleRole(QWidget* widget, QAccessible::Role role) {
    // A static initialiser runs once, so the first call installs the factory and later ones do not
    // add it again.
    static const bool installed = [] {
        QAccessible::installFactory(roleAccessible);
        return true;
    }();
    (void)installed;
    widget->setProperty(kRoleProperty, static_cast<int>(role));
}

void DialogService::setScript(DialogScript* script) {
    gScript = script;
}

DialogScript* DialogService::script() {
    return gScript;
}

int DialogService::showMessage(const MessageRequest& request, QWidget* parent) {
    if (gScript) {
        return gScript->answerMessage(request);
    }
    // Built without buttons, as the pointers that addButton returns are needed for the default,
    // for Escape and for the test of clickedButton().
    QMessageBox box(iconFor(request.kind), request.caption, request.text, QMessageBox::NoButton,
                    parent ? parent : QApplication::activeWindow());
    SetAccessibleRole(&box, QAccessible::Dialog);
    box.setTextFormat(Qt::PlainText); // names and paths are never markup
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    QPushButton* cancel = request.withCancel ? box.addButton(QMessageBox::Cancel) : nullptr;
    box.setDefaultButton(ok);
    // With OK alone, Escape and the close box count as OK and give mrOk; with Cancel they give
    // mrCancel.
    box.setEscapeButton(cancel ? cancel : ok);
    box.exec();
    return box.clickedButton() == ok ? mrOk : mrCancel;
}

void DialogService::notify(const MessageRequest& request, QWidget* parent) {
    if (gScript) {
        gScript->answerMessage(request);
        return;
    }
    // On the heap because show() returns at once and the box outlives this call; WA_DeleteOnClose
    // frees it when it is closed.
    auto* box = new QMessageBox(iconFor(request.kind), request.caption, request.text,
                                QMessageBox::Ok, parent);
    SetAccessibleRole(box, QAccessible::Dialog);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

std::optional<std::string> DialogService::openFile(const OpenFileRequest& request,
                                                   QWidget* parent) {
    if (gScript) {
        return gScript->answerOpenFile(request);
    }
    QFileDialog dialog(parent, request.title);
    // Qt's own dialog, the same on every desktop: it shows each filter by its name alone.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly, false);
    const QStringList filters = qtFilters(request.filter);
    dialog.setNameFilters(filters);
    // The index counts from 1, so 2 selects filters[1]; one out of range leaves the dialog's own
    // choice.
    if (request.filterIndex >= 1 && request.filterIndex <= filters.size()) {
        dialog.selectNameFilter(filters[request.filterIndex - 1]);
    }
    dialog.setDefaultSuffix(request.defaultExt);
    if (!request.initialFile.empty()) {
        const HostLocation loc = resolveWindowsPath(request.initialFile);
        dialog.setDirectory(hostPath(loc.path.parent_path()));
        dialog.selectFile(hostPath(loc.path));
    } else {
        dialog.setDirectory(hostPath(currentPrefix().root() / "drive_c"));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    const std::string chosen = windowsPathOf(dialog.selectedFiles().first());
    if (chosen.empty()) {
        return std::nullopt; // outside every drive of the prefix
    }
    return chosen;
}

// An empty result stands for a cancel and also for a folder that has no Windows path in the
// prefix.
std::string DialogService::browseFolder(const QString& title, QWidget* parent) {
    if (gScript) {
        return gScript->answerBrowseFolder(title);
    }
    // The drives of the prefix are the top of what can be chosen.
    const QString start = hostPath(currentPrefix().dosDevices());
    // Wine's drives are symbolic links here; left unresolved, the choice stays below its drive
    // letter instead of moving to the link's target.
    const QString folder = QFileDialog::getExistingDirectory(
        parent, title, start, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    return folder.isEmpty() ? std::string{} : windowsPathOf(folder);
}

} // namespace kvt
