#include "config/config_form.h"

#include "platform/codepage.h"
#include "platform/pe_version.h"
#include "platform/prefix.h"
#include "platform/text_compare.h"
#include "platform/wineserver.h"
#include "tools/event_guard.h"
#include "tools/form_tools.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace kvt {

namespace {

constexpr int kNameRole = Qt::UserRole; // the alias name as code page 1252 bytes

// Hints: the part before '|' is the tooltip, the part after it the status-bar text.
void setHint(QWidget* widget, const QString& hint, bool tooltip = true) {
    widget->setProperty("kvtHint", hint);
    if (tooltip) {
        widget->setToolTip(hint.section('|', 0, 0));
    }
}

QLabel* heading(const QString& text) {
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QFrame* rule() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QLabel* text(const QString& content) {
    auto* label = new QLabel(content);
    label->setWordWrap(true);
    return label;
}

QVBoxLayout* pageLayout(QWidget* page, const QString& title) {
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(heading(title));
    layout->addWidget(rule());
    return layout;
}

QCheckBox* checkBox(const QString& name, const QString& caption) {
    auto* box = new QCheckBox(caption);
    box->setObjectName(name);
    return box;
}

QLineEdit* lineEdit(const QString& name) {
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    return edit;
}

QPushButton* browseButton(const QString& name) {
    auto* button = new QPushButton("...");
    button->setObjectName(name);
    button->setFixedWidth(24);
    return button;
}

} // namespace

// Edits alias names in place: the typed name goes to the window, never straight into the
// row, so that a name can be refused. Esc ends editing without calling back.
class AliasNameDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    std::function<void(const QModelIndex&, QString)> Edited;
    QString InitialText; // replaces the caption in the editor once, when set

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* edit = qobject_cast<QLineEdit*>(editor); edit && !FUseInitial.isNull()) {
            edit->setText(FUseInitial);
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel*,
                      const QModelIndex& index) const override {
        if (auto* edit = qobject_cast<QLineEdit*>(editor); edit && Edited) {
            Edited(index, edit->text());
        }
    }
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        FUseInitial = InitialText;
        const_cast<AliasNameDelegate*>(this)->InitialText = QString();
        return QStyledItemDelegate::createEditor(parent, option, index);
    }

  private:
    mutable QString FUseInitial;
};

TFormConfig::TFormConfig(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FormConfig"));
    setWindowTitle(QStringLiteral("Vorn TrevantLinks 3 Alias Configuration Utility"));
    buildWindow();
    bindHandlers();
    move(16, 41);
    resize(688, 460);
    RunGuarded([this] { FormCreate(); });
}

TFormConfig::~TFormConfig() {
    qApp->removeEventFilter(this);
}

void TFormConfig::buildWindow() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    outer->addLayout(body, 1);

    auto* panel1 = new QWidget;
    panel1->setObjectName("Panel1");
    auto* left = new QVBoxLayout(panel1);
    left->setContentsMargins(1, 1, 1, 1);
    left->setSpacing(0);
    TabRoot = new QTabBar;
    TabRoot->setObjectName("TabRoot");
    TabRoot->addTab("Global Settings");
    TabRoot->addTab("Current User's Settings");
    TabRoot->setExpanding(false);
    setHint(TabRoot,
            "Display default settings for all users, or overriding settings for the current user.",
            false);
    left->addWidget(TabRoot);
    LstAliases = new QTreeWidget;
    LstAliases->setObjectName("LstAliases");
    LstAliases->setColumnCount(2);
    LstAliases->setHeaderLabels({"Name", "Path"});
    LstAliases->setColumnWidth(0, 120);
    LstAliases->setColumnWidth(1, 500);
    LstAliases->setRootIsDecorated(false);
    LstAliases->setItemsExpandable(false);
    LstAliases->setUniformRowHeights(true);
    LstAliases->setSelectionMode(QAbstractItemView::SingleSelection);
    LstAliases->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LstAliases->setContextMenuPolicy(Qt::CustomContextMenu);
    LstAliases->setFrameShape(QFrame::StyledPanel);
    FNameDelegate = new AliasNameDelegate(LstAliases);
    LstAliases->setItemDelegateForColumn(0, FNameDelegate);
    setHint(LstAliases,
            "Lists the aliases and their database file paths. Use the context menu to manipulate "
            "them.",
            false);
    left->addWidget(LstAliases, 1);
    body->addWidget(panel1, 1);

    auto* panel2 = new QWidget;
    panel2->setObjectName("Panel2");
    panel2->setFixedWidth(392);
    auto* right = new QVBoxLayout(panel2);
    right->setContentsMargins(3, 3, 3, 3);
    Pages = new QTabWidget;
    Pages->setObjectName("Pages");
    auto addPage = [this](QWidget* page, const char* name, const char* caption) {
        page->setObjectName(name);
        // Long explanations keep their natural height; a small window scrolls them.
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(page);
        Pages->addTab(scroll, caption);
    };
    addPage(buildConnectionPage(), "TabConnect", "Connection");
    addPage(buildCompatibilityPage(), "TabCompat", "Compatibility");
    addPage(buildSettingsPage(), "TabSettings", "Settings 1");
    addPage(buildSettings2Page(), "TabSettings2", "Settings 2");
    addPage(buildTuningPage(), "TabTuning", "Row Fetching");
    addPage(buildVersionPage(), "TabInfo", "Version");
    right->addWidget(Pages, 1);
    auto* panel3 = new QWidget;
    panel3->setObjectName("Panel3");
    panel3->setFixedHeight(40);
    auto* buttons = new QHBoxLayout(panel3);
    buttons->addStretch(1);
    auto button = [&](QPushButton*& b, const char* name, const char* caption) {
        b = new QPushButton(caption);
        b->setObjectName(name);
        b->setFixedSize(75, 25);
        b->setAutoDefault(false);
        buttons->addWidget(b);
    };
    button(BtnOk, "BtnOk", "OK");
    button(BtnCancel, "BtnCancel", "Cancel");
    button(BtnApply, "BtnApply", "Apply");
    BtnApply->setDefault(true);
    BtnApply->setEnabled(false);
    right->addWidget(panel3);
    body->addWidget(panel2);

    Status = new QStatusBar;
    Status->setObjectName("Status");
    Status->setSizeGripEnabled(true);
    Status->setFixedHeight(19 + 4);
    outer->addWidget(Status);

    Menu = new QMenu(this);
    Menu->setObjectName("Menu");
    ItmNew = Menu->addAction("&New Alias");
    ItmNew->setObjectName("ItmNew");
    ItmDelete = Menu->addAction("&Delete Alias");
    ItmDelete->setObjectName("ItmDelete");
    Menu->addSeparator();
    ItmRename = Menu->addAction("&Rename Alias");
    ItmRename->setObjectName("ItmRename");
    Menu->addSeparator();
    ItmRefresh = Menu->addAction("Refresh List");
    ItmRefresh->setObjectName("ItmRefresh");
}

QWidget* TFormConfig::buildConnectionPage() {
    auto* page = new QWidget;
    auto* layout = pageLayout(page, "Database File Options");
    auto fileRow = [&](const char* label, QLineEdit*& edit, const char* editName,
                       QPushButton** find, const char* findName, const QString& hint) {
        auto* caption = new QLabel(label);
        edit = lineEdit(editName);
        caption->setBuddy(edit);
        setHint(edit, hint);
        auto* row = new QHBoxLayout;
        row->addWidget(caption);
        row->addWidget(edit, 1);
        if (find) {
            *find = browseButton(findName);
            row->addWidget(*find);
        }
        layout->addLayout(row);
    };
    fileRow("&Database File:", EditPath, "EditPath", &BtnFindPath, "BtnFindPath",
            "Path to the Jet database file|Enter the complete path to the Jet database file "
            "(*.mdb) you want to access.");
    auto* grid = new QGridLayout;
    ChkExclusive = checkBox("ChkExclusive", "E&xclusive");
    setHint(ChkExclusive, "Exclusive mode|Check this if you want to open the database for "
                          "exclusive access.");
    ChkReadOnly = checkBox("ChkReadOnly", "Read &Only");
    setHint(ChkReadOnly, "Read-only mode|Check this if you want to open the database for "
                         "read-only access.");
    ChkLockEdits = checkBox("ChkLockEdits", "&Lock Edits");
    setHint(ChkLockEdits, "Optimistic/pessimistic locking|Check this if you want to use "
                          "pessimistic locking, ie. lock records as soon as you start typing.");
    ChkSeparateWS = checkBox("ChkSeparateWS", "Separate &Workspace");
    setHint(ChkSeparateWS, "Use BDE transaction locality|Check this if you want transactions to "
                           "be confined to the current database, not the current workspace.");
    grid->addWidget(ChkExclusive, 0, 0);
    grid->addWidget(ChkReadOnly, 1, 0);
    grid->addWidget(ChkLockEdits, 0, 1);
    grid->addWidget(ChkSeparateWS, 1, 1);
    layout->addLayout(grid);
    layout->addWidget(heading("Security Options"));
    layout->addWidget(rule());
    fileRow("&System File:", EditSystemDb, "EditSystemDb", &BtnFindSystemDb, "BtnFindSystemDb",
            "Path to the Jet system database file|Enter the complete path to the Jet system "
            "database file (*.mdw) you want to use.");
    fileRow("&Username:", EditUsername, "EditUsername", nullptr, nullptr,
            "Default user name|Enter the user name you want to displayed by default in the login "
            "prompt.");
    layout->addWidget(heading("Direct Connection Options"));
    layout->addWidget(rule());
    fileRow("&Connect String:", EditConnect, "EditConnect", &BtnFindConnect, "BtnFindConnect",
            "Connect string for external data|Use the connect string to access external non-Jet "
            "data without an intervening Jet database file.");
    layout->addStretch(1);
    return page;
}

QWidget* TFormConfig::buildCompatibilityPage() {
    auto* page = new QWidget;
    auto* layout = pageLayout(page, "Compatibility Options");
    layout->addWidget(text(
        "The DataSet.Refresh operation is defined by the BDE as keeping the record pointer "
        "stable. This cannot be efficiently implemented on Jet. Refresh therefore jumps to the "
        "top of the recordset. You may alternatively turn Refresh off here."));
    ChkDisableRefresh = checkBox("ChkDisableRefresh", "Disable Refresh");
    layout->addWidget(ChkDisableRefresh);
    layout->addWidget(
        text("InfoPower has lots of places where they handle an index called PrimaryKey in a "
             "non-standard way (because of Pdox, presumably). To have IP work better with KVT, you "
             "can make KVT rename an index called PrimaryKey to _PrimaryKey."));
    ChkRenamePrimary = checkBox("ChkRenamePrimary", "Rename PrimaryKey to _PrimaryKey");
    layout->addWidget(ChkRenamePrimary);
    layout->addWidget(text(
        "When a database is replicated, Jet adds new system fields to the tables to contain "
        "globally unique IDs (GUIDs). To ensure compatibility with the field list of the original "
        "database, KVT hides these fields by default. You can turn this off here."));
    ChkShowGUID = checkBox("ChkShowGUID", "Show GUIDs in replicated databases");
    layout->addWidget(ChkShowGUID);
    layout->addStretch(1);
    return page;
}

QWidget* TFormConfig::buildSettingsPage() {
    auto* page = new QWidget;
    auto* layout = pageLayout(page, "Defaults / Constraints");
    layout->addWidget(text(
        "When a dataset is initially opened, TrevantLinks queries the field attributes. DAO is "
        "slow at retrieving some of theses attributes. Therefore retrieval of these attributes is "
        "normally disabled to speed dataset setup."));
    layout->addWidget(text("The following options allow you to determine which information "
                           "TrevantLinks should retrieve all the same."));
    ChkUseDefault = checkBox("ChkUseDefault", "Retrieve &Default Values");
    ChkUseConstraint = checkBox("ChkUseConstraint", "Retrieve &Constraints");
    ChkUseAllowZero = checkBox("ChkUseAllowZero", "Retrieve Allow &Zero Length Flag");
    layout->addWidget(ChkUseDefault);
    layout->addWidget(ChkUseConstraint);
    layout->addWidget(ChkUseAllowZero);
    layout->addWidget(heading("Query Open Options"));
    layout->addWidget(rule());
    layout->addWidget(text(
        "A Jet 3.5 query result set can have the dbSeeChanges option set. This option makes Jet "
        "yell if some changes data that you are editing. Having the option on (default) leads so "
        "somewhat slower query processing, though."));
    ChkSeeChanges = checkBox("ChkSeeChanges", "Use db&SeeChanges");
    ChkSeeChanges->setChecked(true);
    layout->addWidget(ChkSeeChanges);
    layout->addStretch(1);
    return page;
}

QWidget* TFormConfig::buildSettings2Page() {
    auto* page = new QWidget;
    auto* layout = pageLayout(page, "Index Use");
    layout->addWidget(
        text("Starting with Delphi 4 the VCL uses indexes for internal lookups only "
             "if they are case sensitive. Jet indexes are case insensitive, however."));
    layout->addWidget(text("To allow you to get good performance nevertheless, this option tells "
                           "TrevantLinks to report indexes as case sensitive, even though this is "
                           "not really true."));
    ChkIndexesCaseSensitive =
        checkBox("ChkIndexesCaseSensitive", "Report Indexes As Case &Sensitive");
    layout->addWidget(ChkIndexesCaseSensitive);
    layout->addStretch(1);
    return page;
}

QWidget* TFormConfig::buildTuningPage() {
    auto* page = new QWidget;
    auto* layout = pageLayout(page, "Row Fetching");
    layout->addWidget(text(
        "TrevantLinks retrieves fields only when they are first accessed (on-demand fetching). In "
        "some cases, it is a little faster to fetch them immediately after the row has been "
        "retrieved (prefetching)."));
    layout->addWidget(text(
        "TrevantLinks can automatically prefetch often used fields. It analyzes your access "
        "pattern to determine which fields to prefetch. This analysis is simple: If a field has "
        "been accessed in x % of all the rows fetched so far, it is prefetched afterwards."));
    layout->addWidget(text("The access pattern information is reset every n rows to make sure "
                           "TrevantLinks uses only recent information."));
    auto* grid = new QGridLayout;
    auto row = [&](int r, const char* label, QLineEdit*& edit, const char* name, const char* unit,
                   const QString& hint) {
        auto* caption = new QLabel(label);
        edit = lineEdit(name);
        edit->setFixedWidth(60);
        caption->setBuddy(edit);
        setHint(edit, hint);
        grid->addWidget(caption, r, 0);
        grid->addWidget(edit, r, 1);
        grid->addWidget(text(unit), r, 2);
    };
    row(0, "Prefetch &Threshold:", EditPreThreshold, "EditPreThreshold",
        "%  (this is x mentioned above)",
        "Prefetch fields accessed in x% of all rows|TrevantLinks prefetches fields accessed in "
        "more than x% of all rows retrieved.");
    row(1, "Reset &Every:", EditPreReset, "EditPreReset", "rows",
        "Reset history every n rows|TrevantLinks resets its access pattern information every n "
        "rows to make sure it uses recent information.");
    grid->setColumnStretch(2, 1);
    layout->addLayout(grid);
    layout->addWidget(text("It should not be necessary to modify the defaults (x = 20, n = 25). If "
                           "you do, consider the following:"));
    layout->addWidget(text("Set Reset > (100/Threshold). Otherwise you get only prefetches."));
    layout->addWidget(
        text("Set (100/Threshold) > n, where n is the max number of rows in your grids."));
    layout->addStretch(1);
    return page;
}

QWidget* TFormConfig::buildVersionPage() {
    auto* page = new QWidget;
    auto* layout = pageLayout(page, "Version Information");
    auto* grid = new QGridLayout;
    auto row = [&](int r, const char* file, QLabel*& label, const char* name) {
        grid->addWidget(new QLabel(file), r, 0);
        label = new QLabel("Version 1.2");
        label->setObjectName(name);
        grid->addWidget(label, r, 1);
    };
    row(0, "KVT3230.dll:", LblVersion30, "LblVersion30");
    row(1, "KVT3235.dll:", LblVersion35, "LblVersion35");
    row(2, "KVT323x.dll:", LblVersion3x, "LblVersion3x");
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    layout->addStretch(1);
    return page;
}

void TFormConfig::bindHandlers() {
    connect(TabRoot, &QTabBar::currentChanged, this, Guarded([this] { TabRootChange(); }));
    connect(LstAliases, &QTreeWidget::itemSelectionChanged, this,
            Guarded([this] { LstAliasesChange(); }));
    FNameDelegate->Edited = [this](const QModelIndex& index, QString name) {
        QTreeWidgetItem* row = LstAliases->topLevelItem(index.row());
        // After the editor has closed: the handler may show a box or reopen the editor.
        QMetaObject::invokeMethod(
            this,
            [this, row, name] {
                RunGuarded([&] {
                    for (int i = 0; i < LstAliases->topLevelItemCount(); ++i) {
                        if (LstAliases->topLevelItem(i) == row) {
                            LstAliasesEdited(row, fromQt(name));
                        }
                    }
                });
            },
            Qt::QueuedConnection);
    };
    connect(LstAliases, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        RunGuarded([this] { MenuPopup(); });
        Menu->popup(LstAliases->viewport()->mapToGlobal(at));
    });
    connect(Menu, &QMenu::aboutToShow, this, Guarded([this] { MenuPopup(); }));
    connect(ItmNew, &QAction::triggered, this, Guarded([this] { ItmNewClick(); }));
    connect(ItmDelete, &QAction::triggered, this, Guarded([this] { ItmDeleteClick(); }));
    connect(ItmRename, &QAction::triggered, this, Guarded([this] { ItmRenameClick(); }));
    connect(ItmRefresh, &QAction::triggered, this, Guarded([this] { ItmRefreshClick(); }));
    for (QCheckBox* box : {ChkExclusive, ChkReadOnly, ChkLockEdits, ChkSeparateWS, ChkUseDefault,
                           ChkUseConstraint, ChkUseAllowZero, ChkRenamePrimary, ChkShowGUID,
                           ChkDisableRefresh, ChkSeeChanges, ChkIndexesCaseSensitive}) {
        connect(box, &QCheckBox::clicked, this, Guarded([this] { MakeDirty(); }));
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

void TFormConfig::FormCreate() {
    Pages->setCurrentIndex(0);
    for (QWidget* w : detailControls()) {
        w->setEnabled(false);
    }
    LoadAliases(HKEY_LOCAL_MACHINE);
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
    ShowEngineVersion("30", LblVersion30);
    ShowEngineVersion("35", LblVersion35);
    ShowEngineVersion("3x", LblVersion3x);
    qApp->installEventFilter(this); // DisplayHint follows the pointer
    reportRunningWineServer();
}

void TFormConfig::reportRunningWineServer() {
    const auto& prefix = currentPrefix().root();
    if (runningWineServer(prefix)) {
        const std::string notice = wineServerRunningMessage(prefix) +
                                   "\n\nThe aliases can be viewed, but no change can be saved.";
        DisplayHint(toQt(wineServerRunningMessage(prefix)));
        NotifyDlg(notice, this);
    }
}

void TFormConfig::keyPressEvent(QKeyEvent* event) {
    // Apply is the default button and Cancel the cancel button, as in a dialog.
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
    RunGuarded([this] { FormClose(); });
    event->accept();
}

void TFormConfig::FormClose() {
    AliasStore::SaveWindowPlacement(x(), y(), width(), height());
}

HKEY TFormConfig::selectedRoot() const {
    return TabRoot->currentIndex() == 0 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

std::string TFormConfig::rowName(const QTreeWidgetItem* row) const {
    return row ? row->data(0, kNameRole).toByteArray().toStdString() : std::string{};
}

void TFormConfig::setRowName(QTreeWidgetItem* row, const std::string& name) {
    row->setData(0, kNameRole, QByteArray::fromStdString(name));
    row->setText(0, toQt(name));
}

QTreeWidgetItem* TFormConfig::selectedRow() const {
    const auto selected = LstAliases->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

void TFormConfig::sortRows() {
    QTreeWidgetItem* selected = selectedRow();
    const QSignalBlocker block(LstAliases);
    const QList<QTreeWidgetItem*> rows = LstAliases->invisibleRootItem()->takeChildren();
    std::vector<std::pair<std::string, QTreeWidgetItem*>> keyed;
    keyed.reserve(rows.size());
    for (QTreeWidgetItem* row : rows) {
        keyed.emplace_back(LstrcmpSortKey(rowName(row)), row);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<QTreeWidgetItem*> ordered;
    ordered.reserve(static_cast<qsizetype>(keyed.size()));
    for (auto& [key, row] : keyed) {
        ordered.append(row);
    }
    LstAliases->addTopLevelItems(ordered);
    if (selected) {
        LstAliases->setCurrentItem(selected);
        selected->setSelected(true);
    }
}

void TFormConfig::LoadAliases(HKEY root) {
    FRoot = root;
    {
        const QSignalBlocker block(LstAliases);
        LstAliases->clear();
    }
    QList<QTreeWidgetItem*> rows;
    for (const AliasEntry& entry : FStore.ListAliases(root)) {
        auto* row = new QTreeWidgetItem;
        setRowName(row, entry.Name);
        row->setText(1, toQt(entry.Path));
        row->setFlags(row->flags() | Qt::ItemIsEditable);
        rows.append(row);
    }
    {
        const QSignalBlocker block(LstAliases);
        LstAliases->addTopLevelItems(rows);
    }
    sortRows();
    LstAliases->clearSelection();
    LstAliasesChange();
}

void TFormConfig::TabRootChange() {
    LoadAliases(selectedRoot());
}

void TFormConfig::LstAliasesChange() {
    QTreeWidgetItem* row = selectedRow();
    const bool named = row && !rowName(row).empty();
    for (QWidget* w : detailControls()) {
        w->setEnabled(named);
    }
    BtnApply->setEnabled(named && FDirty);
    if (!named) {
        return;
    }
    if (const auto s = FStore.ReadAlias(rowName(row))) {
        EditPath->setText(toQt(s->Path));
        ChkExclusive->setChecked(s->Exclusive);
        ChkReadOnly->setChecked(s->ReadOnly);
        ChkLockEdits->setChecked(s->LockEdits);
        ChkSeparateWS->setChecked(s->SeparateWorkspace);
        ChkUseDefault->setChecked(s->UseDefaults);
        ChkUseConstraint->setChecked(s->UseConstraints);
        ChkUseAllowZero->setChecked(s->UseAllowZeroLength);
        ChkRenamePrimary->setChecked(s->RenamePrimary);
        ChkShowGUID->setChecked(s->ShowGUIDs);
        ChkDisableRefresh->setChecked(s->DisableRefresh);
        ChkSeeChanges->setChecked(!s->DisableSeeChanges);
        ChkIndexesCaseSensitive->setChecked(s->ReportIndexesCaseSensitive);
        EditSystemDb->setText(toQt(s->SystemDb));
        EditUsername->setText(toQt(s->UserName));
        EditConnect->setText(toQt(s->Connect));
        EditPreThreshold->setText(toQt(s->PrefetchThreshold));
        EditPreReset->setText(toQt(s->PrefetchResetEvery));
    }
    SetDirty(false);
}

void TFormConfig::LstAliasesEdited(QTreeWidgetItem* row, std::string newName) {
    if (newName.empty()) {
        newName = "New Alias";
    }
    const std::string oldName = rowName(row);
    // Two rows of one name would stand for one alias and Apply would write into the other;
    // a backslash would name a nested key. Such a name is refused and the user corrects it.
    std::optional<std::string> refusal = InvalidAliasName(newName);
    for (int i = 0; !refusal && i < LstAliases->topLevelItemCount(); ++i) {
        QTreeWidgetItem* other = LstAliases->topLevelItem(i);
        if (other != row && cp1252EqualsNoCase(rowName(other), newName)) {
            refusal =
                "An alias named \"" + rowName(other) + "\" exists already. Choose another name.";
        }
    }
    if (refusal) {
        ErrorDlg(*refusal, "");
        editRow(row, toQt(newName));
        return;
    }
    if (!oldName.empty()) {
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
    if (!ConfirmDlg("Are you sure you want to permanently delete the alias " + name + "?", "")) {
        return;
    }
    if (!name.empty()) {
        FStore.DeleteAlias(name);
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
    reportRunningWineServer();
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

bool TFormConfig::BtnApplyClick() {
    QTreeWidgetItem* row = selectedRow();
    if (!row || rowName(row).empty() || !FDirty) {
        return true;
    }
    const std::string name = rowName(row);
    if (!FStore.WriteAlias(name, settingsFromControls())) {
        // Nothing was written: say so, and keep the alias marked changed.
        const auto reason = TRegistry::WriteBlocker(FRoot);
        ErrorDlg("The alias " + name + " could not be saved. " +
                     reason.value_or("Its registry key could not be opened or created."),
                 "");
        return false;
    }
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

void TFormConfig::ShowEngineVersion(const std::string& build, QLabel* label) {
    const auto folder = AliasStore::ReadEngineFolder();
    if (!folder) {
        return;
    }
    const auto version = FileVersionText(AliasStore::EngineLibrary(*folder, build));
    label->setText(version ? toQt(*version)
                           : QStringLiteral("File not found or version prior to 3.0 beta 3."));
}

} // namespace kvt
