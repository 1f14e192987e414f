/*
 * Shows the setup window: five tab pages that collect paths and choices, and a button that walks
 * through them and then starts the run. The controls and FProposals hold the same state in two
 * places. A click handler copies the controls into FProposals, lets a setup function change them,
 * and writes them back, with FWritingControls keeping those writes from starting the handlers
 * again. The constructor builds the pages first, then connects the handlers, then calls
 * FormCreate, whose preselected compiler depends on those connections. RunSetup reads the controls
 * once more and passes the form itself to the setup steps, which run on the calling thread while
 * the log is repainted line by line.
 */
#include "setup/setup_form.h"

#include "setup/setup_run.h"
#include "tools/event_guard.h"
#include "tools/form_tools.h"
#include "tools/wine_busy.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>

namespace kvt {

namespace {

// Index of the page that holds the log. It follows the order of the addTab calls in the
// constructor, counted from 0, so a page added or moved there changes this number too. Hidden tabs
// keep their index.
constexpr int kProgressPage = 4;

// The wrapping makes a label's height depend on its width, which is why showEvent asks each page's
// layout for its height at a given width.
QLabel* text(const QString& content) {
    auto* label = new QLabel(content);
    label->setWordWrap(true);
    return label;
}

QFrame* separator() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Returns the widget with its own type, so that creating it, naming it and storing it in a member
// fit in one expression.
template <typename T> T* named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// The pages hold much text for their size: a little less room between the lines.
QVBoxLayout* pageLayout(QWidget* page) {
    // Passing the page to the constructor installs the layout on it, so widgets added later become
    // children of the page and are deleted with it. showEvent relies on each page having a layout.
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(4);
    return layout;
}

// Tab into a link label stops on the link itself. Qt's label takes a stop of its own first,
// before its link, where Enter does nothing and a screen reader reads the address twice.
class LinkFocus : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only focus that arrives by Tab or Shift+Tab is handled here; a mouse click or a window
        // switch takes the label's normal path.
        if (event->type() == QEvent::FocusIn) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) {
                // The label takes the focus, then the key moves it onto the first (last) link.
                static_cast<QObject*>(watched)->event(event);
                // event() is called directly above, so this filter does not see the focus event a
                // second time. The key press below does go through the filter again, but passes
                // because it is no FocusIn.
                QKeyEvent press(QEvent::KeyPress,
                                reason == Qt::TabFocusReason ? Qt::Key_Tab : Qt::Key_Backtab,
                                Qt::NoModifier);
                QCoreApplication::sendEvent(watched, &press);
                // The label has already handled the focus event; returning false would deliver it
                // a second time.
                return true;
            }
        }
        return false;
    }
};

// The three "..." buttons say to a screen reader what each browses for.
QPushButton* dots(const char* name, const char* accessibleName) {
    auto* button = named(new QPushButton("..."), name);
    button->setAccessibleName(accessibleName);
    button->setFixedWidth(24);
    return button;
}

} // namespace

// The order matters: bindHandlers connects widgets that the page builders and the button code
// create, and FormCreate checks a radio button whose handler must be connected by then. The
// defaults checked inside the page builders come earlier and so run no handler.
TFormSetup::TFormSetup(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FormSetup"));
    SetUpMainWindow(this, QStringLiteral("Vorn TrevantLinks 3 Setup Utility"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    Pages = named(new QTabWidget, "Pages");
    // The fixed width also fixes the width at which the pages' texts wrap, leaving only the height
    // for showEvent to adjust.
    Pages->setFixedWidth(503);
    // All five tabs in one row, without scroll arrows (Qt has no multi-row tab bar).
    Pages->setUsesScrollButtons(false);
    Pages->setStyleSheet("QTabBar::tab { padding: 4px 6px; }");
    Pages->setAccessibleName("Setup Pages");
    Pages->tabBar()->setAccessibleName("Setup Pages");
    Pages->addTab(named(buildCompilerPage(), "TabCompiler"), "Compiler");
    Pages->addTab(named(buildInterfacePage(), "TabCompile"), "BDE Interface");
    Pages->addTab(named(buildDesignEnvironmentPage(), "TabDesignEnv"), "Design Environment");
    Pages->addTab(named(buildDesignToolsPage(), "TabDesignTools"), "Design Tools");
    Pages->addTab(named(buildProgressPage(), "TabProgress"), "Setup Now");
    layout->addWidget(Pages, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    BtnNext = named(new QPushButton("&Next"), "BtnNext");
    BtnCancel = named(new QPushButton("Exit"), "BtnCancel");
    // This window is a plain QWidget, where a default button does not get the Enter key by itself;
    // keyPressEvent passes it on.
    BtnNext->setDefault(true);
    buttons->addWidget(BtnNext);
    buttons->addWidget(BtnCancel);
    layout->addLayout(buttons);
    bindHandlers();
    // A dialog of fixed size, centred on the screen; showEvent makes it taller where the
    // fonts at hand need more room for a page's texts.
    setFixedSize(503 + 2 * 8 + 8, 470);
    // A first placement for the height of 470; showEvent centres again if it has to make the
    // window taller.
    centre();
    RunGuarded([this] { FormCreate(); });
}

QWidget* TFormSetup::buildCompilerPage() {
    auto* page = new QWidget;
    auto* layout = pageLayout(page);
    layout->addWidget(text("Vorn TrevantLinks is now installed on your harddisk. There are some "
                           "steps you still need to take to integrate Vorn TrevantLinks into your "
                           "Borland development environment."));
    layout->addWidget(text("Please read through each of the tab pages and make the appropriate "
                           "settings. Then click on \"Setup Now\" in the \"Progress\" tab to apply "
                           "the settings to your development environment."));
    layout->addWidget(separator());
    layout->addWidget(text("Vorn TrevantLinks supports the following Borland compilers. Please "
                           "choose the appropriate one. You can run setup again if you want to "
                           "setup Vorn TrevantLinks for more than one compiler."));
    layout->addWidget(new QLabel("Choose your compiler:"));
    auto* grid = new QGridLayout;
    auto* group = new QButtonGroup(page);
    int index = 0;
    // Fills the left column with the first four compilers and the right one with the rest: index 2
    // goes to row 2 of column 0, index 5 to row 1 of column 1. Each radio button is also stored
    // under its environment, and checkedEnvironment expects an entry for every one of them.
    for (Environment env : kAllEnvironments) {
        auto* radio =
            named(new QRadioButton(EnvironmentRadioCaption(env)), EnvironmentRadioName(env));
        group->addButton(radio);
        grid->addWidget(radio, index < 4 ? index : index - 4, index < 4 ? 0 : 1);
        FRadios[env] = radio;
        ++index;
    }
    layout->addLayout(grid);
    layout->addWidget(separator());
    layout->addWidget(
        text("For questions, suggestions, and support, please refer to our Web site at:"));
    // The single arg call fills both places marked %1, the link target and the visible text, so
    // they cannot differ.
    Label16 = named(new QLabel(QString("<a href=\"%1\" style=\"color: navy; text-decoration: "
                                       "underline;\">%1</a>")
                                   .arg(kProductWebAddress)),
                    "Label16");
    Label16->setCursor(Qt::PointingHandCursor);
    // The keyboard flag lets the link take the focus, which LinkFocus needs. The label is not told
    // to open links itself, so it emits linkActivated and LblWebClick opens them.
    Label16->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Without a name of its own the label would offer its text, which here is markup.
    Label16->setAccessibleName(kProductWebAddress);
    // The label is the filter's parent, so the filter lives as long as the label and needs no
    // other owner.
    Label16->installEventFilter(new LinkFocus(Label16));
    layout->addWidget(Label16);
    layout->addStretch(1);
    return page;
}

QWidget* TFormSetup::buildInterfacePage() {
    auto* page = new QWidget;
    auto* layout = pageLayout(page);
    layout->addWidget(
        text("To develop applications that use Vorn TrevantLinks, or to compile the "
             "demo applications, you must generate a modified BDE interface. This "
             "interface will then redirect all BDE calls to the Vorn TrevantLinks DLL."));
    ChkGenerate = named(new QCheckBox("Generate the modified BDE interface"), "ChkGenerate");
    // Set before bindHandlers; this box has no handler of its own, and its state is picked up
    // whenever readControls runs.
    ChkGenerate->setChecked(true);
    layout->addWidget(ChkGenerate);
    layout->addWidget(separator());
    layout->addWidget(text("To modify the BDE interface the setup utility will patch a number of "
                           "files supplied with your compiler.  We do not directly supply the "
                           "modified files because they are copyrighted by Borland, and to ensure "
                           "compatibility with compiler updates."));
    layout->addWidget(text("This application will read your original files supplied by Borland, "
                           "modify them, and save them to a different location. Please specify the "
                           "locations of the original files, and the desired location of the "
                           "patched files below."));
    auto* originalsCaption = new QLabel("Original files:");
    layout->addWidget(originalsCaption);
    auto* originals = new QHBoxLayout;
    MemoOriginal = named(new QPlainTextEdit, "MemoOriginal");
    NameAfterCaption(MemoOriginal, originalsCaption);
    // Tab leaves the list of files; it types no tab into a path.
    MemoOriginal->setTabChangesFocus(true);
    // One visible line is then one file path, however long; originalFiles splits the text at the
    // same line ends.
    MemoOriginal->setLineWrapMode(QPlainTextEdit::NoWrap);
    // This row holds the stretch of the page, so spare height goes to the list of files and no
    // empty stretch is added at the end.
    originals->addWidget(MemoOriginal, 1);
    BtnOriginalDlg = dots("BtnOriginalDlg", "Add an original file");
    originals->addWidget(BtnOriginalDlg, 0, Qt::AlignTop);
    layout->addLayout(originals, 1);
    auto* patchedCaption = new QLabel("Path for modified files:");
    layout->addWidget(patchedCaption);
    auto* patched = new QHBoxLayout;
    // The text given here stands until writeControls puts in the proposal. The path fields on the
    // following pages start the same way.
    EditPatched =
        named(new QLineEdit("C:\\Program Files\\Vorn\\TrevantLinks\\Lib\\BDE.DCU"), "EditPatched");
    NameAfterCaption(EditPatched, patchedCaption);
    patched->addWidget(EditPatched, 1);
    BtnPatchedDlg = dots("BtnPatchedDlg", "Browse for the folder for modified files");
    patched->addWidget(BtnPatchedDlg);
    layout->addLayout(patched);
    layout->addWidget(text("Tip: To be able to switch between the different Jet drivers, generate "
                           "different sets of modified files in different folders. Then you can "
                           "switch the drivers by adjusting the search path, and recompiling your "
                           "component library and apps."));
    return page;
}

QWidget* TFormSetup::buildDesignEnvironmentPage() {
    auto* page = new QWidget;
    auto* layout = pageLayout(page);
    layout->addWidget(text("To install Vorn TrevantLinks into your design environment, you must "
                           "adjust the library search path and load a different component library "
                           "file."));
    ChkInstallDesign =
        named(new QRadioButton("Install Vorn TrevantLinks into the design environment."),
              "ChkInstallDesign");
    ChkRemoveDesign =
        named(new QRadioButton("Remove Vorn TrevantLinks from the design environment."),
              "ChkRemoveDesign");
    ChkSkipDesign = named(new QRadioButton("Skip this step."), "ChkSkipDesign");
    // The three buttons exclude one another, so readControls needs to test just two of them and
    // takes the third as the remaining case.
    auto* group = new QButtonGroup(page);
    for (QRadioButton* r : {ChkInstallDesign, ChkRemoveDesign, ChkSkipDesign}) {
        group->addButton(r);
        layout->addWidget(r);
    }
    // Changes nothing when the user only walks through the pages. This choice has no click
    // handler, so going back to it leaves the proposed paths as they are.
    ChkSkipDesign->setChecked(true);
    layout->addWidget(separator());
    layout->addWidget(text("You must adjust your library search path so the modified files for "
                           "Vorn TrevantLinks will be found before the original files."));
    auto* libraryCaption = new QLabel("Library Search Path:");
    layout->addWidget(libraryCaption);
    EditLibraryPath = named(new QLineEdit("C:\\Program Files\\Vorn\\TrevantLinks\\Lib;C:\\Program "
                                          "Files\\Borland\\Delphi 2.0\\Lib"),
                            "EditLibraryPath");
    NameAfterCaption(EditLibraryPath, libraryCaption);
    layout->addWidget(EditLibraryPath);
    layout->addWidget(text("For Delphi 2.0 and C++Builder 1, please indicate the component library "
                           "to load. For the rest the setup utility will simply copy the modified "
                           "VCLDB??.?pl to the Bin folder."));
    auto* complibCaption = new QLabel("Component Library:");
    layout->addWidget(complibCaption);
    auto* complib = new QHBoxLayout;
    EditComplib = named(new QLineEdit("C:\\Program Files\\Vorn\\TrevantLinks\\Lib\\CmpLib32.dcl"),
                        "EditComplib");
    NameAfterCaption(EditComplib, complibCaption);
    complib->addWidget(EditComplib, 1);
    BtnComplib = dots("BtnComplib", "Browse for the component library");
    complib->addWidget(BtnComplib);
    layout->addLayout(complib);
    layout->addWidget(
        text("To uninstall Vorn TrevantLinks from Delphi 2.0 or C++Builder 1, restore "
             "the search path and reopen your original component library. To "
             "uninstall from the others, restore the search path and delete the file "
             "VCLDB??.?pl from the Bin folder."));
    ChkInstallDemo = named(new QCheckBox("Setup the &Demo project to open automatically when "
                                         "you\nnext launch your environment."),
                           "ChkInstallDemo");
    // The caption's line break is for the eye; a screen reader reads one sentence.
    ChkInstallDemo->setAccessibleName(ChkInstallDemo->text().remove('&').replace('\n', ' '));
    ChkInstallDemo->setChecked(true);
    layout->addWidget(ChkInstallDemo);
    layout->addStretch(1);
    return page;
}

QWidget* TFormSetup::buildDesignToolsPage() {
    auto* page = new QWidget;
    auto* layout = pageLayout(page);
    layout->addWidget(text("If you are going to install TrevantLinks into your design environment, "
                           "you can make the Database Explorer and the Query Builder work with "
                           "TrevantLinks too. If you do this, they will not work with the BDE "
                           "anymore until explicitly revert to the BDE."));
    // This choice is not part of FProposals: RunSetup reads the three buttons itself, and a change
    // of compiler leaves them as they were.
    ChkInstallTools = named(
        new QRadioButton("Install Vorn TrevantLinks into Database Explorer and Query Builder."),
        "ChkInstallTools");
    ChkRemoveTools = named(
        new QRadioButton("Remove Vorn TrevantLinks from Database Explorer and Query Builder."),
        "ChkRemoveTools");
    ChkSkipTools = named(new QRadioButton("Skip this step."), "ChkSkipTools");
    auto* group = new QButtonGroup(page);
    for (QRadioButton* r : {ChkInstallTools, ChkRemoveTools, ChkSkipTools}) {
        group->addButton(r);
        layout->addWidget(r);
    }
    ChkSkipTools->setChecked(true);
    layout->addWidget(separator());
    layout->addWidget(text("This application will patch the indicated files so they use the "
                           "TrevantLinks DLL instead of the BDE DLL. The old files are saved with "
                           ".old appended to their name, so you can always revert to the BDE."));
    layout->addWidget(text("To revert to using the BDE, delete the patched DLLs and rename the "
                           "saved copies to their original names (remove the .old at the end)."));
    auto* explorerCaption = new QLabel("Database Explorer DLL:");
    layout->addWidget(explorerCaption);
    EditExplorerPath = named(new QLineEdit("C:\\Program Files\\Borland\\Delphi 2.0\\Bin\\DBX.dll"),
                             "EditExplorerPath");
    NameAfterCaption(EditExplorerPath, explorerCaption);
    layout->addWidget(EditExplorerPath);
    // Kept in a member, unlike the other captions, because writeControls enables and disables it
    // together with its field.
    LblQueryBuilder = named(new QLabel("Query Builder DLL:"), "LblQueryBuilder");
    layout->addWidget(LblQueryBuilder);
    EditQueryBuilderPath =
        named(new QLineEdit("C:\\Program Files\\Borland\\Delphi 2.0\\Bin\\VQBLib32.dll"),
              "EditQueryBuilderPath");
    NameAfterCaption(EditQueryBuilderPath, LblQueryBuilder);
    layout->addWidget(EditQueryBuilderPath);
    layout->addWidget(text("(only supported in client/server editions; only for Delphi 2 and 3))"));
    layout->addStretch(1);
    return page;
}

QWidget* TFormSetup::buildProgressPage() {
    auto* page = new QWidget;
    auto* layout = pageLayout(page);
    layout->addWidget(
        text("Ready to setup Vorn TrevantLinks now. Choose OK to finish the installation."));
    MemoProgress = named(new QPlainTextEdit, "MemoProgress");
    // The user cannot type here, but LogProgress still can write, since it works on the document
    // and not through the keyboard.
    MemoProgress->setReadOnly(true);
    // The log has no caption of its own; the first page calls it the "Progress" tab.
    MemoProgress->setAccessibleName("Progress");
    MemoProgress->setTabChangesFocus(true);
    MemoProgress->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoProgress->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoProgress->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(MemoProgress, 1);
    // What Wine does while a step waits on it; empty otherwise, so the log keeps its size.
    LblBusy = named(new QLabel, "LblBusy");
    // The text comes from outside the form; as plain text, a character such as < in it is shown
    // and not taken for markup.
    LblBusy->setTextFormat(Qt::PlainText);
    LblBusy->setMinimumWidth(1); // a long key name is cut, not the window widened
    layout->addWidget(LblBusy);
    // The sender is not part of this form. With the label as the context object, Qt drops the
    // connection when the label is destroyed, so the lambda does not run after that.
    connect(&WineBusy::instance(), &WineBusy::busyChanged, LblBusy, [this](const QString& text) {
        LblBusy->setText(text);
        LblBusy->setAccessibleName(text);
    });
    return page;
}

void TFormSetup::bindHandlers() {
    // A change of selection sends toggled twice, once from the button going off and once from the
    // one coming on. Testing for checked leaves one run of RadVersionClick, at the moment the new
    // button is set.
    for (auto& [env, radio] : FRadios) {
        connect(radio, &QRadioButton::toggled, this, Guarded([this](bool checked) {
                    if (checked && !FWritingControls) {
                        RadVersionClick();
                    }
                }));
    }
    // The flag matters here because writeControls sets these buttons before it fills the path
    // fields. Without it, the handler would run in the middle of the writing, and its readControls
    // would put the old paths still on screen over the new proposals.
    for (QRadioButton* r : {ChkInstallDesign, ChkRemoveDesign}) {
        connect(r, &QRadioButton::toggled, this, Guarded([this](bool checked) {
                    if (checked && !FWritingControls) {
                        ChkInstallDesignClick();
                    }
                }));
    }
    // Removing the engine registers no demo project of it.
    connect(ChkRemoveDesign, &QRadioButton::toggled, ChkInstallDemo,
            [this](bool checked) { ChkInstallDemo->setEnabled(!checked); });
    // This also runs when code changes the page, so the button's caption follows the tabs however
    // the user or the program gets there.
    connect(Pages, &QTabWidget::currentChanged, this, Guarded([this] { PagesChange(); }));
    connect(BtnNext, &QPushButton::clicked, this, Guarded([this] { BtnOkClick(); }));
    connect(BtnCancel, &QPushButton::clicked, this, Guarded([this] { BtnCancelClick(); }));
    connect(BtnOriginalDlg, &QPushButton::clicked, this,
            Guarded([this] { BtnOriginalDlgClick(); }));
    connect(BtnPatchedDlg, &QPushButton::clicked, this, Guarded([this] { BtnPatchedDlgClick(); }));
    connect(BtnComplib, &QPushButton::clicked, this, Guarded([this] { BtnComplibClick(); }));
    connect(Label16, &QLabel::linkActivated, this,
            Guarded([this](const QString& link) { LblWebClick(link); }));
}

void TFormSetup::FormCreate() {
    // The first page is made current before the others are hidden, so the current page is not
    // among those hidden.
    Pages->setCurrentIndex(0);
    // The other pages stay hidden until writeControls finds TabsVisible set in the proposals. On a
    // start with no remembered compiler that takes a click on one of the radio buttons.
    for (int i = 1; i < Pages->count(); ++i) {
        Pages->setTabVisible(i, false);
    }
    const SetupOpening opening = ReadSetupOpening();
    if (opening.LastEnvironment) {
        FRadios[*opening.LastEnvironment]->setChecked(true); // runs RadVersionClick
    }
    // Wine programs running in the prefix are no obstacle: the settings go through Wine.
    if (!opening.AccessNote.empty()) {
        NotifyDlg(opening.AccessNote, this);
    }
    // A registry file that cannot be used would otherwise only show as compilers that "do
    // not seem to be installed properly".
    std::string problems;
    // All problems go into one message, each followed by an empty line, so that the user closes
    // one dialog and not one for each file.
    for (const std::string& problem : opening.RegistryProblems) {
        problems += problem + "\n\n";
    }
    if (!problems.empty()) {
        NotifyDlg(problems + "The setup can neither read its settings from there nor write them "
                             "until this is put right.",
                  this);
    }
}

// Gives nothing while no compiler has been chosen, as on a first start; callers pass that on as an
// empty optional and not as some default compiler.
std::optional<Environment> TFormSetup::checkedEnvironment() const {
    for (Environment env : kAllEnvironments) {
        if (FRadios.at(env)->isChecked()) {
            return env;
        }
    }
    return std::nullopt;
}

// Copies the screen into FProposals. Typing in a field triggers no handler, so this must run
// before anything uses the proposals, or the user's latest edits are missed. TabsVisible has no
// control to read and keeps its value.
void TFormSetup::readControls() {
    // Each path travels with the enabled state of its field, so a setup function sees both and a
    // field that is switched off stays off through a read and a write.
    FProposals.PatchedFolder = {fromQt(EditPatched->text()), EditPatched->isEnabled()};
    FProposals.OriginalFiles = originalFiles();
    FProposals.GenerateInterface = ChkGenerate->isChecked();
    FProposals.Design = ChkInstallDesign->isChecked()  ? DesignChoice::Install
                        : ChkRemoveDesign->isChecked() ? DesignChoice::Remove
                                                       : DesignChoice::Skip;
    FProposals.SearchPath = {fromQt(EditLibraryPath->text()), EditLibraryPath->isEnabled()};
    FProposals.ComponentLibrary = {fromQt(EditComplib->text()), EditComplib->isEnabled()};
    FProposals.ExplorerLibrary = {fromQt(EditExplorerPath->text()), EditExplorerPath->isEnabled()};
    FProposals.QueryBuilderLibrary = {fromQt(EditQueryBuilderPath->text()),
                                      EditQueryBuilderPath->isEnabled()};
    FProposals.InstallDemo = ChkInstallDemo->isChecked();
}

// Copies FProposals to the screen. Call it after readControls and the change to the proposals; on
// its own it would replace what the user has typed since the last read.
void TFormSetup::writeControls() {
    FWritingControls = true; // the proposals' own changes run no handlers
    // Pages are only ever shown here, not hidden again, so once a compiler has brought them up
    // they stay for the life of the window.
    if (FProposals.TabsVisible) {
        for (int i = 0; i < Pages->count(); ++i) {
            Pages->setTabVisible(i, true);
        }
    }
    EditPatched->setText(toQt(FProposals.PatchedFolder.Text));
    EditPatched->setCursorPosition(0);
    QStringList lines;
    for (const auto& line : FProposals.OriginalFiles) {
        lines << toQt(line);
    }
    // Joined without a final line end, so that originalFiles reads back the same number of lines.
    // An empty list gives an empty text, which reads back as an empty list.
    MemoOriginal->setPlainText(lines.join('\n'));
    ChkGenerate->setChecked(FProposals.GenerateInterface);
    // Setting one button also clears the other two through their group. The lambda connected to
    // the remove button still runs during this, as it does not ask for FWritingControls, so the
    // demo box is enabled or disabled to match.
    switch (FProposals.Design) {
    case DesignChoice::Install:
        ChkInstallDesign->setChecked(true);
        break;
    case DesignChoice::Remove:
        ChkRemoveDesign->setChecked(true);
        break;
    case DesignChoice::Skip:
        ChkSkipDesign->setChecked(true);
        break;
    }
    // A path longer than its field shows from its start (setText leaves it scrolled to the end).
    auto show = [](QLineEdit* edit, const ControlProposal& p) {
        edit->setText(toQt(p.Text));
        edit->setCursorPosition(0);
        edit->setEnabled(p.Enabled);
    };
    show(EditLibraryPath, FProposals.SearchPath);
    show(EditComplib, FProposals.ComponentLibrary);
    show(EditExplorerPath, FProposals.ExplorerLibrary);
    show(EditQueryBuilderPath, FProposals.QueryBuilderLibrary);
    LblQueryBuilder->setEnabled(FProposals.QueryBuilderLibrary.Enabled);
    // From here on the handlers react again; clearing the flag any earlier would let the writes
    // above start them.
    FWritingControls = false;
}

// Only one line end is taken off. A text of "a", line end, "b", line end gives two entries, while
// an empty line in the middle, or a second line end at the close, gives an empty entry. A text
// that is a single line end gives one empty entry.
std::vector<std::string> TFormSetup::originalFiles() const {
    // The lines as a string list holds them: no line for an empty text or a final newline.
    QString all = MemoOriginal->toPlainText();
    std::vector<std::string> lines;
    if (all.isEmpty()) {
        return lines;
    }
    if (all.endsWith('\n')) {
        all.chop(1);
    }
    for (const QString& line : all.split('\n')) {
        lines.push_back(fromQt(line));
    }
    return lines;
}

// The proposals are read first so that SelectEnvironment starts from what is on screen, and
// written back last so that its changes show. The form passes itself along for questions and
// messages to the user.
void TFormSetup::RadVersionClick() {
    readControls();
    SelectEnvironment(checkedEnvironment(), FProfile, FProposals, *this);
    writeControls();
}

// The same round trip as RadVersionClick, for a change between installing and removing. The
// compiler stays as it is, so only the design choice is worked through.
void TFormSetup::ChkInstallDesignClick() {
    readControls();
    UpdateDesignChoice(FProfile, FProposals, *this);
    writeControls();
}

// Picks the caption from the position: with five pages, index 0 to 3 gives Next and index 4 gives
// Setup. It also replaces the Redo left by a finished run as soon as the user changes the tab.
void TFormSetup::PagesChange() {
    BtnNext->setText(Pages->currentIndex() < Pages->count() - 1 ? "&Next" : "&Setup");
}

// The page decides what the click does, not the caption. After a successful run the button says
// Redo while the last page is still current, so another click starts RunSetup again.
void TFormSetup::BtnOkClick() {
    if (Pages->currentIndex() < Pages->count() - 1) {
        Pages->setCurrentIndex(Pages->currentIndex() + 1);
        PagesChange();
        return;
    }
    RunSetup();
}

void TFormSetup::BtnCancelClick() {
    close();
}

void TFormSetup::BtnOriginalDlgClick() {
    OpenFileRequest request;
    request.title = "Choose a File";
    request.filter =
        "DCU Files|*.dcu|DCL Files|*.dcl|DPL Files|*.dpl|DCP Files|*.dcp|OBJ Files|*.obj";
    request.defaultExt = "dcu";
    // A cancelled dialog gives no value, and the list stays untouched.
    if (const auto chosen = DialogService::openFile(request, this)) {
        // Goes through originalFiles and not the raw text, so that a final line end typed by the
        // user does not become an empty line before the new file: "a" with a line end, plus "b",
        // gives two lines.
        std::vector<std::string> lines = originalFiles();
        lines.push_back(*chosen);
        QStringList text;
        for (const auto& line : lines) {
            text << toQt(line);
        }
        MemoOriginal->setPlainText(text.join('\n'));
    }
}

void TFormSetup::BtnPatchedDlgClick() {
    EditPatched->setText(toQt(BrowseForFolder(this, "Choose Destination Folder")));
}

void TFormSetup::BtnComplibClick() {
    OpenFileRequest request;
    request.title = "Select Component Library";
    request.filter = "Component Library (*.dcl)|*.dcl|All Files (*.*)|*.*";
    request.defaultExt = "dcl";
    // The dialog starts from the file named in the field, and the field keeps its text if the
    // dialog is cancelled.
    request.initialFile = fromQt(EditComplib->text());
    if (const auto chosen = DialogService::openFile(request, this)) {
        EditComplib->setText(toQt(*chosen));
    }
}

// Receives the address from the link's href, by mouse or by the Enter key on the focused link.
void TFormSetup::LblWebClick(const QString& link) {
    QDesktopServices::openUrl(QUrl(link)); // a failure is not reported
}

// Runs the whole setup and returns when it is over, so the window handles no clicks of its own
// accord in between. The controls are read once at the start, and the steps work from that copy.
void TFormSetup::RunSetup() {
    readControls();
    // A run whose registry settings cannot be saved (a running Wine server that no Wine can
    // reach, a registry file that cannot be written) would change files and then lose its
    // settings: none starts then.
    if (const auto blocker = SetupRunBlocker(FProfile, FProposals)) {
        // Returns before the log is cleared, so a refused run leaves the previous run's log
        // readable.
        kvt::ShowErrorMessage(*blocker, "");
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    MemoProgress->clear();
    // Goes together with clearing the log: LogProgress uses the count to tell the first line, and
    // an old count would put an empty line at the top.
    FLogLines = 0;
    // Brings the log into view before the first step writes to it.
    Pages->setCurrentIndex(kProgressPage);
    SetupChoices choices;
    choices.Tools = ChkInstallTools->isChecked()  ? ToolsChoice::Install
                    : ChkRemoveTools->isChecked() ? ToolsChoice::Remove
                                                  : ToolsChoice::Skip;
    choices.LastEnvironment = checkedEnvironment();
    const SetupRunResult result = RunSetupSteps(FProfile, FProposals, choices, *this);
    // Restored before the error box opens, so the user does not face a dialog under a wait cursor.
    // Each setOverrideCursor needs one restore, as Qt keeps them on a stack.
    QApplication::restoreOverrideCursor();
    if (!result.Error) {
        // After an error the caption stays as it was; the page has not changed, so the button
        // still starts a new run.
        BtnNext->setText("&Redo");
    } else {
        ShowErrorBox(result.Error->c_str());
    }
}

// This and the next three methods are how the setup functions, which receive the form as an
// argument, reach the user. They can run in the middle of RunSetup or of a click on a compiler.
bool TFormSetup::ConfirmDlg(const std::string& text, const std::string& caption) {
    return kvt::AskConfirmation(text, caption);
}

void TFormSetup::ErrorDlg(const std::string& text, const std::string& caption) {
    kvt::ShowErrorMessage(text, caption);
}

void TFormSetup::ShowMessage(const std::string& text) {
    MessageDlgCaption(text, "", MessageKind::Custom, DialogButtons::Ok);
}

// An empty document already has one block, so the first line goes into it and each later one opens
// its own: three calls give three blocks, even if the first text is empty. Asking whether the
// document is empty would lose that first line.
void TFormSetup::LogProgress(const std::string& line) {
    // Appended block by block: an empty first line must count as a line of its own.
    QTextCursor cursor(MemoProgress->document());
    cursor.movePosition(QTextCursor::End);
    if (FLogLines++ > 0) {
        cursor.insertBlock();
    }
    cursor.insertText(toQt(line));
    // Scrolls before repainting, so that the picture drawn at once already contains the new line.
    // A normal update would wait for the event loop, which does not run again until the step
    // returns.
    MemoProgress->verticalScrollBar()->setValue(MemoProgress->verticalScrollBar()->maximum());
    MemoProgress->repaint(); // the line shows while the run goes on
}

void TFormSetup::centre() {
    // With no screen the window stays where it is. The form's own centre is measured from its top
    // left corner, so the difference is where that corner goes: on a free area of 1920 by 1040 at
    // 0,0, a window of 527 by 470 moves to 959 - 263 = 696 and 519 - 234 = 285.
    if (const QScreen* screen = QApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

void TFormSetup::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first showing measures; a later one, after the window was hidden, must not move it
    // away from where the user put it.
    if (FFitted) {
        return;
    }
    FFitted = true;
    // The pages share one size: the tallest page's texts at that width set the height.
    const QWidget* shown = Pages->currentWidget();
    int missing = 0;
    for (int i = 0; i < Pages->count(); ++i) {
        const int needed = Pages->widget(i)->layout()->totalMinimumHeightForWidth(shown->width());
        // Starting from 0, the window can grow but not shrink. If the page area is 400 high and
        // the pages need 380, 430 and 415, then 30 is missing and a window of 470 becomes 500.
        missing = std::max(missing, needed - shown->height());
    }
    if (missing > 0) {
        setFixedHeight(height() + missing);
        centre();
    }
}

// Gets the keys that the focused control did not use. In the list of original files Enter
// therefore starts a new line, while in a one-line field it reaches this method and acts as a
// click on the button.
void TFormSetup::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        BtnNext->click();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        // Goes through click, like Enter above, so that the key follows the same path as the
        // mouse, handler included, and does nothing if the button is disabled.
        BtnCancel->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace kvt
