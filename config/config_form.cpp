// The handlers of the alias window.
#include "config/config_form.h"

#include "admin/prefix_engine.h"
#include "config/alias_name_editor.h"
#include "config/doctor_report.h"
#include "platform/codepage.h"
#include "platform/prefix.h"
#include "platform/registry/registry_files.h"
#include "platform/text_compare.h"
#include "tools/event_guard.h"
#include "tools/form_tools.h"
#include "tools/wine_busy.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <string_view>

namespace kvt {

namespace {

// A row's alias name. Every code page 1252 byte has a code unit of its own, and back: the name
// shown is the name.
std::string nameOfRow(const QTreeWidgetItem* row) {
    return row ? fromQt(row->text(0)) : std::string{};
}

// The rows in the order aliases are listed.
QList<QTreeWidgetItem*> inListOrder(const QList<QTreeWidgetItem*>& rows) {
    QList<QTreeWidgetItem*> ordered;
    ordered.reserve(rows.size());
    for (const size_t i : AliasListOrder(rows, nameOfRow)) {
        ordered.append(rows[static_cast<qsizetype>(i)]);
    }
    return ordered;
}

} // namespace

TFormConfig::TFormConfig(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FormConfig"));
    SetUpMainWindow(this, QStringLiteral("Vorn TrevantLinks 3 Alias Configuration Utility"));
    buildWindow();
    bindHandlers();
    RegistryFiles::observeOperations([this] { showRoute(); });
    // While Wine works, the route's place says what it does.
    connect(&WineBusy::instance(), &WineBusy::busyChanged, this, [this](const QString& text) {
        if (text.isEmpty()) {
            showRoute();
        } else {
            LblRoute->setText(text);
            LblRoute->setAccessibleName(text);
        }
    });
    move(16, 41);
    resize(688, 460);
    RunGuarded([this] { FormCreate(); });
}

TFormConfig::~TFormConfig() {
    RegistryFiles::observeOperations(nullptr);
    qApp->removeEventFilter(this);
}

void TFormConfig::showRoute() {
    const QString text = "Registry: " + toQt(RegistryFiles::current().route());
    LblRoute->setText(text);
    LblRoute->setAccessibleName(text);
    LblRoute->repaint();
}

void TFormConfig::bindHandlers() {
    connect(TabRoot, &QTabBar::currentChanged, this, Guarded([this] { TabRootChange(); }));
    connect(LstAliases, &QTreeWidget::itemSelectionChanged, this,
            Guarded([this] { LstAliasesChange(); }));
    FNameDelegate->Edited = [this](const QModelIndex& index, QString name) {
        QTreeWidgetItem* row = LstAliases->topLevelItem(index.row());
        // After the editor has closed: the handler may show a box or reopen the editor. An
        // editor that closes while Wine works (the window lost the focus) renames after it.
        WineBusy::instance().post(this, [this, row, name] {
            if (FClosing) {
                return;
            }
            RunGuarded([&] {
                for (int i = 0; i < LstAliases->topLevelItemCount(); ++i) {
                    if (LstAliases->topLevelItem(i) == row) {
                        LstAliasesEdited(row, fromQt(name),
                                         UnstorableText(name.toStdU16String(),
                                                        "The alias name \"" + fromQt(name) + "\""));
                    }
                }
            });
        });
    };
    FNameDelegate->Dropping = [this] { return FClosing; };
    FNameDelegate->DropOnFocusTo = BtnCancel;
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { trackDefaultButton(now); });
    connect(LstAliases, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        RunGuarded([this] { MenuPopup(); });
        Menu->popup(LstAliases->viewport()->mapToGlobal(at));
    });
    connect(Menu, &QMenu::aboutToShow, this, Guarded([this] { MenuPopup(); }));
    connect(ItmNew, &QAction::triggered, this, Guarded([this] { ItmNewClick(); }));
    connect(ItmDelete, &QAction::triggered, this, Guarded([this] { ItmDeleteClick(); }));
    connect(ItmRename, &QAction::triggered, this, Guarded([this] { ItmRenameClick(); }));
    connect(ItmRefresh, &QAction::triggered, this, Guarded([this] { ItmRefreshClick(); }));
    connect(ItmHealthCheck, &QAction::triggered, this, Guarded([this] { ItmHealthCheckClick(); }));
    for (QCheckBox* box : {ChkExclusive, ChkReadOnly, ChkLockEdits, ChkSeparateWS, ChkUseDefault,
                           ChkUseConstraint, ChkUseAllowZero, ChkRenamePrimary, ChkShowGUID,
                           ChkDisableRefresh, ChkSeeChanges, ChkIndexesCaseSensitive}) {
        // Toggled, not clicked: a screen reader's toggle action changes the alias too. Showing
        // an alias's values marks nothing changed, as the clear that follows it says.
        connect(box, &QCheckBox::toggled, this, Guarded([this] { MakeDirty(); }));
    }
    for (QLineEdit* edit : {EditSystemDb, EditUsername, EditPreThreshold, EditPreReset}) {
        connect(edit, &QLineEdit::textChanged, this, Guarded([this] { MakeDirty(); }));
    }
    connect(EditPath, &QLineEdit::textChanged, this, Guarded([this] { EditPathChange(); }));
    connect(EditConnect, &QLineEdit::textChanged, this, Guarded([this] { EditConnectChange(); }));
    for (QPushButton* find : {BtnFindPath, BtnFindSystemDb, BtnFindConnect}) {
        connect(find, &QPushButton::clicked, this, Guarded([this, find] { BtnFindClick(find); }));
    }
    connect(BtnApply, &QPushButton::clicked, this, Guarded([this] { BtnApplyClick(); }));
    connect(BtnOk, &QPushButton::clicked, this, Guarded([this] { BtnOkClick(); }));
    connect(BtnCancel, &QPushButton::clicked, this, Guarded([this] { BtnCancelClick(); }));
}

std::vector<QWidget*> TFormConfig::detailControls() const {
    return {EditPath,
            ChkExclusive,
            ChkReadOnly,
            ChkLockEdits,
            ChkSeparateWS,
            ChkUseDefault,
            ChkUseConstraint,
            ChkUseAllowZero,
            ChkRenamePrimary,
            ChkShowGUID,
            ChkDisableRefresh,
            ChkSeeChanges,
            ChkIndexesCaseSensitive,
            EditSystemDb,
            EditUsername,
            EditConnect,
            EditPreThreshold,
            EditPreReset,
            BtnFindPath,
            BtnFindSystemDb,
            BtnFindConnect};
}

void TFormConfig::setDetailsEnabled(bool enabled) {
    for (QWidget* w : detailControls()) {
        w->setEnabled(enabled);
    }
}

void TFormConfig::FormCreate() {
    Pages->setCurrentIndex(0);
    setDetailsEnabled(false);
    {
        const BusyCursor busy;
        AliasReadBatch reading(HKEY_LOCAL_MACHINE); // the aliases and the engine's versions
        LoadAliases(HKEY_LOCAL_MACHINE);
        ShowEngineVersions();
        reading.finish();
    }
    // A placement value of the wrong type costs the placement, not the rest of the start.
    RunGuarded([this] {
        const WindowPlacement placement = AliasStore::LoadWindowPlacement();
        if (placement.Left) {
            move(*placement.Left, y());
        }
        if (placement.Top) {
            move(x(), *placement.Top);
        }
        if (placement.Width) {
            resize(*placement.Width, height());
        }
        if (placement.Height) {
            resize(width(), *placement.Height);
        }
    });
    qApp->installEventFilter(this); // DisplayHint follows the pointer
    reportWriteBlocker(true);
}

// Why nothing can be saved in the root shown (a Wine server that no Wine can reach, a
// registry file that cannot be read or written): said when the list is read, not first when
// Apply fails. Changes that go live through a running Wine server are noted in the status bar.
void TFormConfig::reportWriteBlocker(bool always) {
    const TRegistry::AccessReport access = AliasStore::Access(FRoot);
    if (!access.blocker) {
        FReportedBlocker.reset();
        if (!access.note.empty()) {
            DisplayHint(messageToQt(access.note));
        }
        return;
    }
    const std::string& reason = *access.blocker;
    DisplayHint(messageToQt(reason));
    if (!always && reason == FReportedBlocker) {
        return;
    }
    FReportedBlocker = reason;
    NotifyDlg(reason + (FStore.AliasesKeyOpened()
                            ? "\n\nThe aliases can be viewed, but no change can be saved."
                            : "\n\nThe aliases kept there cannot be shown or changed."),
              this);
}

void TFormConfig::trackDefaultButton(QWidget* focus) {
    // Another button with the focus takes Enter, and shows it.
    auto* button = qobject_cast<QPushButton*>(focus);
    BtnApply->setDefault(!button || button == BtnApply || !isAncestorOf(button));
}

void TFormConfig::keyPressEvent(QKeyEvent* event) {
    // Apply is the default button and Cancel the cancel button, as in a dialog. A focused
    // button takes Enter itself and never gets here.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        BtnApply->isEnabled()) {
        BtnApply->click();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        BtnCancel->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TFormConfig::closeEvent(QCloseEvent* event) {
    // Closing drops a name being edited: it must not be renamed, nor refused, on the way out.
    FClosing = true;
    LstAliases->dropNameEdit();
    RunGuarded([this] { FormClose(); });
    event->accept();
}

void TFormConfig::FormClose() {
    // The placement is skipped while the registry cannot be written, and is not worth an
    // error box at closing.
    try {
        AliasStore::SaveWindowPlacement(x(), y(), width(), height());
    } catch (const std::exception&) {
    }
}

HKEY TFormConfig::selectedRoot() const {
    return TabRoot->currentIndex() == 0 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

std::string TFormConfig::rowName(const QTreeWidgetItem* row) const {
    return nameOfRow(row);
}

void TFormConfig::setRowName(QTreeWidgetItem* row, const std::string& name) {
    row->setText(0, toQt(name));
}

QTreeWidgetItem* TFormConfig::selectedRow() const {
    const auto selected = LstAliases->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

void TFormConfig::sortRows() {
    QTreeWidgetItem* selected = selectedRow();
    const QSignalBlocker block(LstAliases);
    const QList<QTreeWidgetItem*> ordered =
        inListOrder(LstAliases->invisibleRootItem()->takeChildren());
    LstAliases->addTopLevelItems(ordered);
    if (selected) {
        LstAliases->setCurrentItem(selected);
        selected->setSelected(true);
    }
}

void TFormConfig::LoadAliases(HKEY root) {
    FRoot = root;
    // Nothing stays shown or editable from before, also when the listing fails.
    {
        const QSignalBlocker block(LstAliases);
        LstAliases->clear();
    }
    FShownAlias.clear();
    setDetailsEnabled(false);
    BtnApply->setEnabled(false);
    const BusyCursor busy;
    QList<QTreeWidgetItem*> rows;
    std::vector<std::string> unreadable;
    std::vector<std::string> misnamed;
    // Aliases mostly come in order already: then only the last one's sort key is kept, and the
    // rows need no sorting.
    std::string lastKey;
    bool inOrder = true;
    const auto listed = [&](AliasEntry& entry) {
        auto* row = new QTreeWidgetItem;
        setRowName(row, entry.Name);
        row->setFlags(row->flags() | Qt::ItemIsEditable);
        if (entry.Error) {
            row->setIcon(0, style()->standardIcon(QStyle::SP_MessageBoxWarning));
            row->setToolTip(0, toQt(*entry.Error));
            row->setToolTip(1, toQt(*entry.Error));
            row->setText(1, toQt("(cannot be read: " + *entry.Error + ")"));
            QFont italic = row->font(1);
            italic.setItalic(true);
            row->setFont(1, italic);
            unreadable.push_back(entry.Name);
        } else {
            row->setText(1, toQt(entry.Path));
        }
        if (entry.NameProblem) {
            // Stored by another tool: it can be renamed or deleted, not changed.
            row->setIcon(0, style()->standardIcon(QStyle::SP_MessageBoxWarning));
            row->setToolTip(0, toQt(*entry.NameProblem));
            misnamed.push_back(entry.Name);
        }
        rows.append(row);
        if (inOrder) {
            inOrder = !AliasSortsBefore(entry.Name, lastKey);
        }
    };
    try {
        FStore.ForEachAlias(root, listed);
    } catch (...) {
        qDeleteAll(rows); // a listing that fails shows nothing
        throw;
    }
    if (!inOrder) {
        rows = inListOrder(rows);
    }
    {
        const QSignalBlocker block(LstAliases);
        LstAliases->addTopLevelItems(rows);
    }
    LstAliases->clearSelection();
    LstAliasesChange();
    if (!unreadable.empty()) {
        DisplayHint(toQt(unreadable.size() == 1
                             ? "The alias " + unreadable[0] + " cannot be read."
                             : std::to_string(unreadable.size()) + " aliases cannot be read.") +
                    " " + QStringLiteral("Select one to see why."));
    } else if (!misnamed.empty()) {
        DisplayHint(toQt(misnamed.size() == 1
                             ? "The name of the alias " + EscapedAliasName(misnamed[0]) +
                                   " cannot be kept by a .reg file"
                             : std::to_string(misnamed.size()) +
                                   " aliases have names a .reg file cannot keep") +
                    QStringLiteral(": rename or delete them."));
    }
}

void TFormConfig::TabRootChange() {
    LoadAliases(selectedRoot());
    reportWriteBlocker(false);
}

void TFormConfig::showSettings(const AliasSettings& s) {
    EditPath->setText(toQt(s.Path));
    ChkExclusive->setChecked(s.Exclusive);
    ChkReadOnly->setChecked(s.ReadOnly);
    ChkLockEdits->setChecked(s.LockEdits);
    ChkSeparateWS->setChecked(s.SeparateWorkspace);
    ChkUseDefault->setChecked(s.UseDefaults);
    ChkUseConstraint->setChecked(s.UseConstraints);
    ChkUseAllowZero->setChecked(s.UseAllowZeroLength);
    ChkRenamePrimary->setChecked(s.RenamePrimary);
    ChkShowGUID->setChecked(s.ShowGUIDs);
    ChkDisableRefresh->setChecked(s.DisableRefresh);
    ChkSeeChanges->setChecked(!s.DisableSeeChanges);
    ChkIndexesCaseSensitive->setChecked(s.ReportIndexesCaseSensitive);
    EditSystemDb->setText(toQt(s.SystemDb));
    EditUsername->setText(toQt(s.UserName));
    EditConnect->setText(toQt(s.Connect));
    EditPreThreshold->setText(toQt(s.PrefetchThreshold));
    EditPreReset->setText(toQt(s.PrefetchResetEvery));
}

void TFormConfig::LstAliasesChange() {
    QTreeWidgetItem* row = selectedRow();
    const std::string name = rowName(row);
    const bool named = row && !name.empty();
    setDetailsEnabled(named);
    BtnApply->setEnabled(named && FDirty);
    if (!named) {
        return;
    }
    // Until the selected alias is read, the controls belong to no alias.
    FShownAlias.clear();
    std::vector<std::string> errors;
    std::optional<AliasSettings> s;
    try {
        const BusyCursor busy;
        s = FStore.ReadAlias(name, &errors);
    } catch (...) {
        // Nothing of the alias shown before may stay, to be applied to this one.
        showSettings(AliasSettings{});
        setDetailsEnabled(false);
        SetDirty(false);
        throw;
    }
    if (s) {
        showSettings(*s);
        FShownSettings = settingsFromControls();
    } else {
        FShownSettings.reset(); // no key yet: Apply writes all that is shown
    }
    FShownAlias = name;
    SetDirty(false);
    if (!errors.empty()) {
        std::string text = "Some values of the alias " + name + " cannot be read:\n";
        for (const auto& error : errors) {
            text += "\n" + error;
        }
        text += "\n\nThey are shown empty or clear, and stay as they are in the registry unless "
                "you change them.";
        ShowErrorMessage(text, "");
    }
}

void TFormConfig::LstAliasesEdited(QTreeWidgetItem* row, std::string newName,
                                   std::optional<std::string> unstorable) {
    if (newName.empty()) {
        newName = "New Alias";
    }
    const std::string oldName = rowName(row);
    // Two rows of one name would stand for one alias and Apply would write into the other;
    // a backslash would name a nested key. Such a name is refused and the user corrects it.
    std::optional<std::string> refusal =
        unstorable ? std::move(unstorable) : InvalidAliasName(newName);
    for (int i = 0; !refusal && i < LstAliases->topLevelItemCount(); ++i) {
        QTreeWidgetItem* other = LstAliases->topLevelItem(i);
        if (other != row && cp1252EqualsNoCase(rowName(other), newName)) {
            refusal =
                "An alias named \"" + rowName(other) + "\" exists already. Choose another name.";
        }
    }
    // Another program may have added the name since the list was read.
    if (!refusal && !cp1252EqualsNoCase(oldName, newName) && FStore.AliasExists(newName)) {
        refusal = "An alias named \"" + newName +
                  "\" exists already; it was added since the list was read (Refresh List shows "
                  "it). Choose another name.";
    }
    if (refusal) {
        ShowErrorMessage(*refusal, "");
        editRow(row, toQt(newName));
        return;
    }
    if (!oldName.empty() && oldName != newName) {
        const BusyCursor busy;
        FStore.RenameAlias(oldName, newName);
    }
    setRowName(row, newName);
    sortRows();
    LstAliasesChange();
}

void TFormConfig::editRow(QTreeWidgetItem* row, const QString& text) {
    LstAliases->setFocus();
    LstAliases->setCurrentItem(row);
    FNameDelegate->InitialText = text;
    LstAliases->editItem(row, 0);
}

void TFormConfig::MenuPopup() {
    const bool selected = selectedRow() != nullptr;
    ItmDelete->setEnabled(selected);
    ItmRename->setEnabled(selected);
    ItmNew->setEnabled(true);
    ItmRefresh->setEnabled(true);
    ItmHealthCheck->setEnabled(true);
}

void TFormConfig::ItmNewClick() {
    auto* row = new QTreeWidgetItem;
    setRowName(row, "");
    row->setFlags(row->flags() | Qt::ItemIsEditable);
    LstAliases->addTopLevelItem(row);
    LstAliases->clearSelection();
    row->setSelected(true);
    editRow(row);
}

void TFormConfig::ItmDeleteClick() {
    QTreeWidgetItem* row = selectedRow();
    if (!row) {
        return;
    }
    const std::string name = rowName(row);
    if (!AskConfirmation("Are you sure you want to permanently delete the alias " + name + "?",
                         "")) {
        return;
    }
    if (!name.empty()) {
        const BusyCursor busy;
        FStore.DeleteAlias(name); // says why when it cannot; the list then stays as it is
    }
    ItmRefreshClick();
}

void TFormConfig::ItmRenameClick() {
    if (QTreeWidgetItem* row = selectedRow()) {
        editRow(row);
    }
}

void TFormConfig::ItmRefreshClick() {
    LoadAliases(selectedRoot());
    reportWriteBlocker(true);
}

void TFormConfig::ItmHealthCheckClick() {
    // Beside the window, not over it: the user fixes what it lists and checks again.
    if (FDoctorReport) {
        FDoctorReport->BtnRefreshClick();
    } else {
        FDoctorReport = new TFormDoctorReport(this);
        FDoctorReport->setAttribute(Qt::WA_DeleteOnClose);
    }
    FDoctorReport->show();
    FDoctorReport->raise();
    FDoctorReport->activateWindow();
}

void TFormConfig::MakeDirty() {
    SetDirty(true);
}
void TFormConfig::EditPathChange() {
    SetDirty(true);
}
void TFormConfig::EditConnectChange() {
    SetDirty(true);
}

void TFormConfig::SetDirty(bool value) {
    if (value != FDirty) {
        FDirty = value;
        BtnApply->setEnabled(value);
    }
}

void TFormConfig::BtnFindClick(QObject* sender) {
    QLineEdit* target = nullptr;
    int filterIndex = 0;
    std::string preset;
    if (sender == BtnFindPath) {
        target = EditPath;
        filterIndex = 1;
        preset = fromQt(EditPath->text());
    } else if (sender == BtnFindSystemDb) {
        target = EditSystemDb;
        filterIndex = 2;
        preset = fromQt(EditSystemDb->text());
    } else if (sender == BtnFindConnect) {
        target = EditConnect;
        filterIndex = 3;
    } else {
        return;
    }
    OpenFileRequest request;
    request.title = "Find A File";
    request.filter = "Jet Database Files (*.mdb)|*.mdb|Jet System Files (*.mdw)|*.mdw|dBase Files "
                     "(*.dbf)|*.dbf|Paradox Files (*.db)|*.db|All Files (*.*)|*.*";
    request.filterIndex = filterIndex;
    request.initialFile = preset;
    request.defaultExt = "mdb";
    const auto chosen = DialogService::openFile(request, this);
    if (!chosen) {
        return;
    }
    if (target == EditConnect) {
        QApplication::clipboard()->setText(toQt(*chosen));
        EditConnect->paste();
    } else {
        target->setText(toQt(*chosen));
    }
}

AliasSettings TFormConfig::settingsFromControls() const {
    AliasSettings s;
    s.Path = fromQt(EditPath->text());
    s.Exclusive = ChkExclusive->isChecked();
    s.ReadOnly = ChkReadOnly->isChecked();
    s.LockEdits = ChkLockEdits->isChecked();
    s.SeparateWorkspace = ChkSeparateWS->isChecked();
    s.UseDefaults = ChkUseDefault->isChecked();
    s.UseConstraints = ChkUseConstraint->isChecked();
    s.UseAllowZeroLength = ChkUseAllowZero->isChecked();
    s.RenamePrimary = ChkRenamePrimary->isChecked();
    s.ShowGUIDs = ChkShowGUID->isChecked();
    s.DisableRefresh = ChkDisableRefresh->isChecked();
    s.DisableSeeChanges = !ChkSeeChanges->isChecked();
    s.ReportIndexesCaseSensitive = ChkIndexesCaseSensitive->isChecked();
    s.SystemDb = fromQt(EditSystemDb->text());
    s.UserName = fromQt(EditUsername->text());
    s.Connect = fromQt(EditConnect->text());
    s.PrefetchThreshold = fromQt(EditPreThreshold->text());
    s.PrefetchResetEvery = fromQt(EditPreReset->text());
    return s;
}

// A typed text that code page 1252 cannot hold would be stored with '?' in its place.
std::optional<std::string> TFormConfig::unstorableText() const {
    const std::pair<QLineEdit*, const char*> edits[] = {{EditPath, "Database File"},
                                                        {EditSystemDb, "System File"},
                                                        {EditUsername, "Username"},
                                                        {EditConnect, "Connect String"},
                                                        {EditPreThreshold, "Prefetch Threshold"},
                                                        {EditPreReset, "Reset Every"}};
    for (const auto& [edit, caption] : edits) {
        if (auto why =
                UnstorableText(edit->text().toStdU16String(), "The " + std::string(caption))) {
            return *why + "\n\nNothing was saved.";
        }
    }
    return std::nullopt;
}

bool TFormConfig::BtnApplyClick() {
    QTreeWidgetItem* row = selectedRow();
    const std::string name = rowName(row);
    // Only ever into the alias whose values the controls hold.
    if (!row || name.empty() || !FDirty || name != FShownAlias) {
        return true;
    }
    const AliasSettings settings = settingsFromControls();
    if (auto why = unstorableText()) {
        ShowErrorMessage(*why, "");
        return false;
    }
    bool opened = false;
    {
        const BusyCursor busy;
        try {
            opened = FShownSettings ? FStore.WriteAliasChanges(name, *FShownSettings, settings)
                                    : FStore.WriteAlias(name, settings);
        } catch (const std::invalid_argument& refused) {
            // A value that does not fit its kind, or a name that breaks the rule.
            ShowErrorMessage(std::string(refused.what()) + "\n\nNothing was saved.", "");
            return false;
        }
    }
    if (!opened) {
        // Nothing was written: say so, and keep the alias marked changed.
        const auto reason = AliasStore::Access(FRoot).blocker;
        ShowErrorMessage("The alias " + name + " could not be saved. " +
                             reason.value_or("Its registry key could not be opened or created."),
                         "");
        return false;
    }
    FShownSettings = settings;
    row->setText(1, EditPath->text());
    SetDirty(false);
    return true;
}

void TFormConfig::BtnOkClick() {
    if (BtnApplyClick()) {
        close();
    }
}

void TFormConfig::BtnCancelClick() {
    close();
}

void TFormConfig::DisplayHint(const QString& hint) {
    Status->showMessage(hint);
    Status->repaint();
}

bool TFormConfig::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Enter) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && (widget == this || isAncestorOf(widget))) {
            QString hint;
            for (QWidget* w = widget; w && hint.isEmpty(); w = w->parentWidget()) {
                hint = w->property("kvtHint").toString();
            }
            DisplayHint(hint.contains('|') ? hint.section('|', 1) : hint);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TFormConfig::ShowEngineVersions() {
    const auto folder = AliasStore::ReadEngineFolder();
    if (!folder) {
        return;
    }
    QLabel* const labels[std::size(kEngineBuilds)] = {LblVersion30, LblVersion35, LblVersion3x};
    const auto libraries = ProbeEngineLibraries(*folder);
    for (size_t i = 0; i < libraries.size(); ++i) {
        const auto& version = libraries[i].version;
        labels[i]->setText(version
                               ? toQt(*version)
                               : QStringLiteral("File not found or version prior to 3.0 beta 3."));
    }
}

} // namespace kvt