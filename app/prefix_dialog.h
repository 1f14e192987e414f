// The question "which prefix?" asked at start by --choose-prefix: the prefixes found, with the
// engine in each, the one chosen last preselected; or any folder that is a prefix already.
#pragma once

#include "admin/prefix_discovery.h"

#include <QDialog>

#include <filesystem>
#include <optional>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace kvt {

class PrefixDialog : public QDialog {
    Q_OBJECT

  public:
    explicit PrefixDialog(UserFolders folders, QWidget* parent = nullptr);

    // The prefix accepted with OK (remembered for the next start by then).
    const std::filesystem::path& chosen() const { return FChosen; }

    // OK: refuses a folder that is not a prefix, with a message; remembers the choice.
    void accept() override;

  private:
    void browse();
    // The row of `prefix`, added when missing; selected with `select`.
    void addRow(const FoundPrefix& prefix, bool select);
    void followFolderText();
    std::filesystem::path typedFolder() const;

    UserFolders FFolders;
    std::filesystem::path FChosen;
    QTreeWidget* LstPrefixes;
    QLabel* LblNothingFound;
    QLineEdit* EdtFolder;
    QPushButton* BtnBrowse;
    QDialogButtonBox* Buttons;
};

// Asks for the prefix; the chosen one, or nothing when the user cancelled.
std::optional<std::filesystem::path> ChoosePrefix(const UserFolders& folders,
                                                  QWidget* parent = nullptr);

} // namespace kvt
