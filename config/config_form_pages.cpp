// The layout of the alias window: the list on the left, the six pages on the right.
#include "config/alias_name_editor.h"
#include "config/config_form.h"
#include "tools/form_tools.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace kvt {

namespace {

// Hints: the part before '|' is the tooltip, the part after it the status-bar text.
void setHint(QWidget* widget, const QString& hint, bool tooltip = true) {
    // The whole string stays in the dynamic property, so the half after '|' remains available once
    // the tooltip has been cut from it. Callers must therefore pass both halves in one string and
    // not call setToolTip themselves.
    widget->setProperty("kvtHint", hint);
    if (tooltip) {
        // "Read-only mode|Check this if..." gives the tooltip "Read-only mode". A hint without '|'
        // is returned whole by section, which is why the two lists of long sentences, TabRoot and
        // LstAliases, pass false and get no tooltip.
        widget->setToolTip(hint.section('|', 0, 0));
    }
}

// The label is created without a parent; the layout it is added to hands it to the page. Only the
// weight is set here, so the size still follows the window's 8 point font once the label sits
// inside the window.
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

// Wrapping is what lets a paragraph shrink to the width of its page. The scroll areas around the
// pages never show a horizontal bar, so a long unwrapped line would run out of view.
QLabel* text(const QString& content) {
    auto* label = new QLabel(content);
    label->setWordWrap(true);
    return label;
}

// Constructing the layout with the page installs it there, so whatever a builder adds to it
// afterwards becomes a child of the page and is deleted with it. Each builder calls this first,
// then adds its own rows below the title and the line.
QVBoxLayout* pageLayout(QWidget* page, const QString& title) {
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(heading(title));
    layout->addWidget(rule());
    return layout;
}

// The box has no parent yet: the caller has to put it into a layout of its page, or it would
// neither show there nor be deleted with the window.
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

// Tabs with the narrow margins of the Windows tab control: the six page captions fit in one
// row.
class CompactTabStyle : public QProxyStyle {
  public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        // This metric is the total horizontal space added to a tab's text, so a caption 50 pixels
        // wide makes a tab of about 62. Other metrics must go on to the base class, or the tabs
        // would lose the platform's look.
        if (metric == PM_TabBarTabHSpace) {
            return 12;
        }
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// Widgets keep a pointer to their style, so it lives as long as the program.
QStyle* compactTabStyle() {
    // QWidget::setStyle takes no ownership, so neither tab bar deletes the style, and both can
    // share this one object. It is created at the first call, from buildWindow, when the
    // application object already exists.
    static QStyle* style = new CompactTabStyle;
    return style;
}

// The three "..." buttons say to a screen reader what each browses for.
QPushButton* browseButton(const QString& name, const QString& accessibleName) {
    auto* button = new QPushButton("...");
    button->setObjectName(name);
    button->setAccessibleName(accessibleName);
    // Outside a QDialog a push button has autoDefault off and ignores Enter. With it on, Enter
    // presses the button while it has the focus.
    button->setAutoDefault(true);
    button->setFixedWidth(24);
    return button;
}

} // namespace

// Creates the controls and stores them in the members, which are null until then, so this has to
// run before any method that touches a control. It only lays out and names things: no signal is
// connected and no alias is read here. It must run once per window, since a widget accepts only
// one top-level layout.
void TFormConfig::buildWindow() {
    // The font the window was designed for: 8 points.
    QFont small = font();
    small.setPointSize(8);
    setFont(small);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    // The stretch factor gives all spare height to the two panels; the status bar below them keeps
    // its fixed height.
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
    TabRoot->setStyle(compactTabStyle());
    TabRoot->setAccessibleName("Settings For");
    setHint(TabRoot,
            "Display default settings for all users, or overriding settings for the current user.",
            false);
    left->addWidget(TabRoot);
    LstAliases = new AliasList;
    LstAliases->setObjectName("LstAliases");
    LstAliases->setColumnCount(2);
    LstAliases->setHeaderLabels({"Name", "Path"});
    LstAliases->setAccessibleName("Aliases");
    LstAliases->setColumnWidth(0, 120);
    LstAliases->setColumnWidth(1, 500);
    LstAliases->setRootIsDecorated(false);
    LstAliases->setItemsExpandable(false);
    LstAliases->setUniformRowHeights(true);
    LstAliases->setSelectionMode(QAbstractItemView::SingleSelection);
    // A name can be edited with the platform's edit key or by clicking a row that is already
    // selected. A double click is not among the triggers, so it does not start an edit by itself.
    LstAliases->setEditTriggers(QAbstractItemView::EditKeyPressed |
                                QAbstractItemView::SelectedClicked);
    // With this policy the list shows no menu of its own accord but emits
    // customContextMenuRequested; the menu built at the end of this method appears only when a
    // handler of that signal pops it up.
    LstAliases->setContextMenuPolicy(Qt::CustomContextMenu);
    LstAliases->setFrameShape(QFrame::StyledPanel);
    // The view does not own a delegate set for a column, so the form keeps a pointer to it. It
    // serves column 0 only; the path column stays with the view's ordinary delegate.
    FNameDelegate = new AliasNameDelegate(LstAliases);
    LstAliases->setItemDelegateForColumn(0, FNameDelegate);
    setHint(LstAliases,
            "Lists the aliases and their database file paths. Use the context menu to manipulate "
            "them.",
            false);
    left->addWidget(LstAliases, 1);
    // Panel1 alone has a stretch factor and panel2 gets a fixed width below, so widening the
    // window widens only the alias list.
    body->addWidget(panel1, 1);

    auto* panel2 = new QWidget;
    panel2->setObjectName("Panel2");
    auto* right = new QVBoxLayout(panel2);
    right->setContentsMargins(3, 3, 3, 3);
    Pages = new QTabWidget;
    Pages->setObjectName("Pages");
    // The widget that Pages holds for a tab is the scroll area, not the page: Pages->widget(i)
    // returns a QScrollArea, and the object name is found on the page inside it. Code that looks
    // for a page by name or by index has to allow for this extra level.
    auto addPage = [this](QWidget* page, const char* name, const char* caption) {
        page->setObjectName(name);
        // Long explanations keep their natural height; a small window scrolls them.
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        // The page follows the width of the scroll area, so its wrapped paragraphs are broken anew
        // when that width changes. Without this the page would keep its own size whatever room
        // there is.
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Only a frame: the tab order goes from the page tabs straight to the first field.
        scroll->setFocusPolicy(Qt::NoFocus);
        // QScrollArea needs the page's layout in place before this call, which holds because each
        // builder returns a finished page. The scroll area owns the page from here on.
        scroll->setWidget(page);
        Pages->addTab(scroll, caption);
    };
    // The builders run here, and each fills the members of its own controls. The order of these
    // calls is the order of the tabs, and so fixes the index of each page.
    addPage(buildConnectionPage(), "TabConnect", "Connection");
    addPage(buildCompatibilityPage(), "TabCompat", "Compatibility");
    addPage(buildSettingsPage(), "TabSettings", "Settings 1");
    addPage(buildSettings2Page(), "TabSettings2", "Settings 2");
    addPage(buildTuningPage(), "TabTuning", "Row Fetching");
    addPage(buildVersionPage(), "TabInfo", "Version");
    // A style set on a widget does not reach its children, so it has to be set on the tab bar
    // itself; setting it on Pages would leave the tabs at their normal width.
    Pages->tabBar()->setStyle(compactTabStyle());
    Pages->setAccessibleName("Alias Settings");
    Pages->tabBar()->setAccessibleName("Alias Settings");
    right->addWidget(Pages, 1);

    auto* panel3 = new QWidget;
    panel3->setObjectName("Panel3");
    panel3->setFixedHeight(40);
    auto* buttons = new QHBoxLayout(panel3);
    buttons->addStretch(1);
    // The button is taken by reference to the member pointer, so one call both creates it and
    // stores it. The order of the calls is the order from left to right, after the stretch that
    // pushes them to the right edge.
    auto button = [&](QPushButton*& b, const char* name, const char* caption) {
        b = new QPushButton(caption);
        b->setObjectName(name);
        b->setFixedSize(75, 25);
        // Enter presses the button that has the focus, as in a dialog.
        b->setAutoDefault(true);
        buttons->addWidget(b);
    };
    button(BtnOk, "BtnOk", "OK");
    button(BtnCancel, "BtnCancel", "Cancel");
    button(BtnApply, "BtnApply", "Apply");
    BtnApply->setDefault(true);
    // Disabled to agree with FDirty, which starts as false: there is nothing to apply in a window
    // that has just been built.
    BtnApply->setEnabled(false);
    right->addWidget(panel3);
    // The width set next is at least 392 and grows only when the tabs need more. A tab bar 360
    // pixels wide gives 374, so 392 is kept; one of 400 gives 400 + 6 + 8 = 414, where the 6 are
    // the two side margins of the layout in this panel.
    body->addWidget(panel2);
    // All six tabs in one row, also where the font is wider than the one the window was
    // designed with (measured now that the pages have the window's font).
    panel2->setFixedWidth(std::max(392, Pages->tabBar()->sizeHint().width() + 2 * 3 + 8));

    Status = new QStatusBar;
    Status->setObjectName("Status");
    Status->setSizeGripEnabled(true);
    Status->setFixedHeight(19 + 4);
    // Beside the hints, which the pointer replaces: the way the last registry operation went.
    LblRoute = new QLabel;
    LblRoute->setObjectName("LblRoute");
    Status->addPermanentWidget(LblRoute);
    outer->addWidget(Status);

    // The menu is in no layout, so it needs the window as its explicit parent to be deleted with
    // it. The actions belong to the menu in turn.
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
    Menu->addSeparator();
    ItmHealthCheck = Menu->addAction("&Check Prefix...");
    ItmHealthCheck->setObjectName("ItmHealthCheck");
}

QWidget* TFormConfig::buildConnectionPage() {
    auto* page = new QWidget;
    auto* layout = pageLayout(page, "Database File Options");
    // Builds one row of caption, field and optional browse button, and stores the field and the
    // button through the caller's member pointers. Passing null for `find`, as the Username row
    // does, leaves the button out.
    auto fileRow = [&](const char* label, QLineEdit*& edit, const char* editName,
                       QPushButton** find, const char* findName, const QString& hint) {
        auto* caption = new QLabel(label);
        edit = lineEdit(editName);
        NameAfterCaption(edit, caption);
        setHint(edit, hint);
        auto* row = new QHBoxLayout;
        row->addWidget(caption);
        row->addWidget(edit, 1);
        // The button's spoken name is read back through the caption's buddy, so NameAfterCaption
        // has to run first: without a buddy this would follow a null pointer. The last character
        // of the field's name is dropped and the rest put in lower case, so a name "System File:"
        // gives "Browse for system file".
        if (find) {
            *find = browseButton(
                findName, "Browse for " + caption->buddy()->accessibleName().chopped(1).toLower());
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
    // Unless it is set explicitly, the tab order follows the order in which the boxes are created
    // and added, so the focus goes down the left column before the right one. Keep both orders the
    // same when adding a box.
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
    // The stretch takes the height left over and keeps the rows together at the top; without it
    // they would be spread over the page. The other builders end in the same way.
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
    // The boxes of this page get no hint, since the paragraph above each one explains it.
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
    // Checked means that the fields are shown, so the unchecked box stands for the default of
    // hiding them. Keep this sense in mind when the box is tied to a setting.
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
    // Mnemonics need to be unique only within a page: Alt+D and Alt+C are also used on the
    // connection page, but Qt ignores the shortcuts of hidden widgets, and only the current page
    // is visible.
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
    // The option is on by default, as the paragraph above says, so this box starts checked while
    // the others start unchecked.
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
    // `r` is the row in the grid, with the caption, the field and its unit in columns 0 to 2. As
    // in the connection page, the field is stored through the member pointer passed in.
    auto row = [&](int r, const char* label, QLineEdit*& edit, const char* name, const char* unit,
                   const QString& hint) {
        auto* caption = new QLabel(label);
        edit = lineEdit(name);
        edit->setFixedWidth(60);
        NameAfterCaption(edit, caption);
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
    // The unit column takes the spare width, which keeps the narrow fields close to their
    // captions.
    grid->setColumnStretch(2, 1);
    layout->addLayout(grid);
    layout->addWidget(text("It should not be necessary to modify the defaults (x = 20, n = 25). If "
                           "you do, consider the following:"));
    // With the defaults, 100 / 20 = 5, and the reset after 25 rows is well above that.
    layout->addWidget(text("Set Reset > (100/Threshold). Otherwise you get only prefetches."));
    // Here n is the number of rows in a grid, not the reset interval called n further up. With a
    // threshold of 20 the quotient is 5, so the advice holds for grids of up to 4 rows.
    layout->addWidget(
        text("Set (100/Threshold) > n, where n is the max number of rows in your grids."));
    layout->addStretch(1);
    return page;
}

QWidget* TFormConfig::buildVersionPage() {
    auto* page = new QWidget;
    auto* layout = pageLayout(page, "Version Information");
    auto* grid = new QGridLayout;
    // `r` picks both the grid row and the entry of kEngineBuilds, so the order of the three calls
    // below has to match the order of that array. Otherwise a label would stand beside the name of
    // another engine library.
    auto row = [&](int r, QLabel*& label, const char* name) {
        grid->addWidget(new QLabel(toQt(EngineLibraryName(kEngineBuilds[r]) + ":")), r, 0);
        label = new QLabel("Version 1.2");
        label->setObjectName(name);
        grid->addWidget(label, r, 1);
    };
    row(0, LblVersion30, "LblVersion30");
    row(1, LblVersion35, "LblVersion35");
    row(2, LblVersion3x, "LblVersion3x");
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    layout->addStretch(1);
    return page;
}

} // namespace kvt
