/*
 * Shows the prefixes found as a list with a free folder field below it, and returns the one the
 * user accepts. The field decides: choosing a row copies its path there, typing there looks for a
 * row with the same path, and accept reads the field, not the list. The two handlers do not chase
 * each other, because neither widget signals a change to the value it already has. Browse adds to
 * the same list through addRow, and nothing is kept as the choice until accept has checked the
 * folder.
 */
#include "app/prefix_dialog.h"

#include "admin/prefix_engine.h"
#include "tools/dialog_service.h"
#include "tools/form_tools.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTreeWidget>

#include <algorithm>

namespace kvt {

namespace fs = std::filesystem;

namespace {

QString qtPath(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// The order is that of the header labels. ColFolder also carries the row's path under
// Qt::UserRole, which the lookups compare.
enum Column { ColFolder, ColSource, ColEngine };

void showRefusal(QWidget* parent, const std::string& text) {
    MessageRequest request;
    request.kind = MessageKind::Warning;
    request.caption = parent->windowTitle();
    request.text = QString::fromStdString(text);
    DialogService::showMessage(request, parent);
}

} // namespace

// The body uses FFolders, as the parameter has been moved from. Signals are connected before rows
// are added, so preselecting a row also fills the folder field.
PrefixDialog::PrefixDialog(UserFolders folders, QWidget* parent)
    : QDialog(parent), FFolders(std::move(folders)) {
    setObjectName("PrefixDialog");
    setWindowTitle("Choose the Wine Prefix");

    auto* lblPrefixes = new QLabel("&Prefixes found:", this);
    LstPrefixes = new QTreeWidget(this);
    LstPrefixes->setObjectName("LstPrefixes");
    LstPrefixes->setHeaderLabels({"Folder", "Found by", "Engine"});
    LstPrefixes->setRootIsDecorated(false);
    LstPrefixes->setUniformRowHeights(true);
    LstPrefixes->setAllColumnsShowFocus(true);
    LstPrefixes->setSelectionMode(QAbstractItemView::SingleSelection);
    NameAfterCaption(LstPrefixes, lblPrefixes);

    LblNothingFound = new QLabel("No Wine prefix was found in the usual places. Browse for the "
                                 "folder of one, or create one with Wine first.",
                                 this);
    LblNothingFound->setObjectName("LblNothingFound");
    LblNothingFound->setWordWrap(true);

    auto* lblFolder = new QLabel("&Folder:", this);
    EdtFolder = new QLineEdit(this);
    EdtFolder->setObjectName("EdtFolder");
    NameAfterCaption(EdtFolder, lblFolder);
    BtnBrowse = new QPushButton("&Browse...", this);
    BtnBrowse->setObjectName("BtnBrowse");
    BtnBrowse->setAccessibleName("Browse for a prefix folder");
    // Otherwise Browse would become the default button while it has the focus, and Enter would
    // open the folder picker instead of pressing OK.
    BtnBrowse->setAutoDefault(false);

    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->button(QDialogButtonBox::Ok)->setObjectName("BtnOk");
    Buttons->button(QDialogButtonBox::Ok)->setAccessibleName("OK");
    Buttons->button(QDialogButtonBox::Cancel)->setObjectName("BtnCancel");
    Buttons->button(QDialogButtonBox::Cancel)->setAccessibleName("Cancel");

    auto* layout = new QGridLayout(this);
    layout->addWidget(lblPrefixes, 0, 0, 1, 3);
    layout->addWidget(LstPrefixes, 1, 0, 1, 3);
    layout->addWidget(LblNothingFound, 2, 0, 1, 3);
    layout->addWidget(lblFolder, 3, 0);
    layout->addWidget(EdtFolder, 3, 1);
    layout->addWidget(BtnBrowse, 3, 2);
    layout->addWidget(Buttons, 4, 0, 1, 3);
    layout->setColumnStretch(1, 1);
    setTabOrder(LstPrefixes, EdtFolder);
    setTabOrder(EdtFolder, BtnBrowse);
    setTabOrder(BtnBrowse, Buttons);

    connect(Buttons, &QDialogButtonBox::accepted, this, &PrefixDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &PrefixDialog::reject);
    connect(BtnBrowse, &QPushButton::clicked, this, &PrefixDialog::browse);
    connect(LstPrefixes, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item) {
            EdtFolder->setText(item->data(ColFolder, Qt::UserRole).toString());
        }
    });
    // Enter reaches OK as the default button; a double click is the mouse's way.
    connect(LstPrefixes, &QTreeWidget::itemDoubleClicked, this, &PrefixDialog::accept);
    connect(EdtFolder, &QLineEdit::textChanged, this, &PrefixDialog::followFolderText);

    for (const FoundPrefix& prefix : FindPrefixes(FFolders)) {
        addRow(prefix, false);
    }
    // The one chosen last, even where no manager lists it.
    if (const auto remembered = ReadRememberedPrefix(FFolders);
        remembered && IsWinePrefixFolder(*remembered)) {
        std::error_code ec;
        // Resolving symlinks lets addRow recognise a folder already listed under its resolved path
        // and select that row, not add a second one.
        const fs::path canonical = fs::canonical(*remembered, ec);
        addRow({ec ? *remembered : canonical, PrefixSource::Chosen, {}}, true);
    } else if (LstPrefixes->topLevelItemCount() > 0) {
        LstPrefixes->setCurrentItem(LstPrefixes->topLevelItem(0));
    }
    LblNothingFound->setVisible(LstPrefixes->topLevelItemCount() == 0);
    // Has to come before the width is worked out, which uses the header's total length.
    for (int column : {ColFolder, ColSource, ColEngine}) {
        LstPrefixes->resizeColumnToContents(column);
    }
    // With no row selected the field is still empty and has sent no signal, so OK would stay
    // enabled without this call.
    followFolderText();
    // Wide enough for every column of the list whole, as far as the screen allows.
    const int listWidth = LstPrefixes->header()->length() + 2 * LstPrefixes->frameWidth() +
                          LstPrefixes->verticalScrollBar()->sizeHint().width();
    const QMargins margins = layout->contentsMargins();
    int width = std::max(640, listWidth + margins.left() + margins.right());
    if (const QScreen* screen = this->screen()) {
        // The screen limit comes last and beats the 640: a screen 1600 wide cuts a width of 1700
        // to 1440, and one 700 wide gives 630.
        width = std::min(width, screen->availableGeometry().width() * 9 / 10);
    }
    // The layout's size hint still wins wherever it is larger.
    resize(sizeHint().expandedTo(QSize(width, 320)));
    (LstPrefixes->topLevelItemCount() > 0 ? static_cast<QWidget*>(LstPrefixes) : EdtFolder)
        ->setFocus();
}

// Paths are compared as text. One already listed keeps its first row and source, and select only
// makes that row current.
void PrefixDialog::addRow(const FoundPrefix& prefix, bool select) {
    const QString path = qtPath(prefix.path);
    for (int i = 0; i < LstPrefixes->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = LstPrefixes->topLevelItem(i);
        if (item->data(ColFolder, Qt::UserRole).toString() == path) {
            if (select) {
                LstPrefixes->setCurrentItem(item);
            }
            return;
        }
    }
    std::string source = PrefixSourceName(prefix.source);
    // A label "Games" is shown as the source name followed by ": Games".
    if (!prefix.label.empty() && prefix.source != PrefixSource::WinePrefixVariable) {
        source += ": " + prefix.label;
    }
    // Giving the list as parent appends the item and hands the list its ownership. The engine is
    // probed once for each new row.
    auto* item = new QTreeWidgetItem(LstPrefixes, {path, QString::fromStdString(source),
                                                   toQt(ProbeEngine(prefix.path).summary())});
    // Set before the row is selected, because the selection handler reads the path from here.
    item->setData(ColFolder, Qt::UserRole, path);
    if (select) {
        LstPrefixes->setCurrentItem(item);
    }
    LblNothingFound->setVisible(false);
}

fs::path PrefixDialog::typedFolder() const {
    const std::string text = EdtFolder->text().trimmed().toStdString();
    // With home /home/u, "~/games/a" drops two characters and becomes /home/u/games/a. A lone "~"
    // has only one to drop, hence the min, and gives home itself. "~name" is left as typed.
    if (text == "~" || text.rfind("~/", 0) == 0) {
        return FFolders.home / text.substr(std::min<size_t>(text.size(), 2));
    }
    return text;
}

// Typing a listed folder selects its row; any other text leaves no row selected, so that
// what OK takes is always what the field shows.
void PrefixDialog::followFolderText() {
    const QString text = EdtFolder->text();
    Buttons->button(QDialogButtonBox::Ok)->setEnabled(!text.trimmed().isEmpty());
    QTreeWidgetItem* current = LstPrefixes->currentItem();
    if (current && current->data(ColFolder, Qt::UserRole).toString() == text) {
        return;
    }
    for (int i = 0; i < LstPrefixes->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = LstPrefixes->topLevelItem(i);
        // The match is exact, so "~/.wine" selects no row even though accept expands it.
        if (item->data(ColFolder, Qt::UserRole).toString() == text) {
            LstPrefixes->setCurrentItem(item);
            return;
        }
    }
    LstPrefixes->clearSelection();
}

void PrefixDialog::browse() {
    const QString title = "Choose the Folder of a Wine Prefix";
    QString folder;
    if (DialogService::script()) {
        // A test answers with a host folder.
        folder = QString::fromStdString(DialogService::script()->answerBrowseFolder(title));
    } else {
        const QString start =
            EdtFolder->text().trimmed().isEmpty() ? qtPath(FFolders.home) : EdtFolder->text();
        folder = QFileDialog::getExistingDirectory(this, title, start, QFileDialog::ShowDirsOnly);
    }
    // An empty answer means the picker was cancelled; list and field stay as they were.
    if (folder.isEmpty()) {
        return;
    }
    const fs::path path = folder.toStdString();
    if (const auto reason = NotAPrefixReason(path)) {
        showRefusal(this, *reason);
        return;
    }
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    addRow({ec ? path : canonical, PrefixSource::Chosen, {}}, true);
    // Needed when the row was already current: selecting it again sends no signal, and the field
    // would keep other text typed meanwhile.
    EdtFolder->setText(qtPath(ec ? path : canonical));
}

// Returning before QDialog::accept keeps the dialog open, so the user can correct the folder.
void PrefixDialog::accept() {
    const fs::path folder = typedFolder();
    // A double click gets here without the OK button, so a blank field has to be caught again.
    if (folder.empty()) {
        return;
    }
    if (const auto reason = NotAPrefixReason(folder)) {
        showRefusal(this, *reason);
        EdtFolder->setFocus();
        return;
    }
    std::error_code ec;
    const fs::path canonical = fs::canonical(folder, ec);
    FChosen = ec ? folder : canonical;
    try {
        // FChosen is already set, so a failure to save costs a warning but not the choice.
        RememberPrefix(FFolders, FChosen);
    } catch (const std::exception& error) {
        showRefusal(this, std::string(error.what()) +
                              "\nThe prefix is used now, but asked for again at the next start.");
    }
    QDialog::accept();
}

// Escape and closing the window count as cancelling too. The path is copied into the result before
// the dialog that holds it is destroyed.
std::optional<fs::path> ChoosePrefix(const UserFolders& folders, QWidget* parent) {
    PrefixDialog dialog(folders, parent);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.chosen();
}

} // namespace kvt
