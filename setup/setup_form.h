// The compiler setup wizard: five pages, and a run that integrates the engine into the
// chosen Borland environment, reporting each step in the progress log.
#pragma once

#include "setup/environment_profile.h"

#include <QWidget>

#include <map>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace kvt {

inline constexpr const char* kProductWebAddress = "http://www.trevantlinks.example/";

// The steps see this window as a SetupHost, so they can be written and tested without a widget.
class TFormSetup : public QWidget, public SetupHost {
    Q_OBJECT
  public:
    explicit TFormSetup(QWidget* parent = nullptr);

    // SetupHost: what the steps ask of the window.
    bool ConfirmDlg(const std::string& text, const std::string& caption) override;
    void ErrorDlg(const std::string& text, const std::string& caption) override;
    void ShowMessage(const std::string& text) override;
    void LogProgress(const std::string& line) override;

    // Hands out a reference to the form's own member, so it must not be kept longer than the form.
    const TEnvironmentProfile& profile() const { return FProfile; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    QWidget* buildCompilerPage();
    QWidget* buildInterfacePage();
    QWidget* buildDesignEnvironmentPage();
    QWidget* buildDesignToolsPage();
    QWidget* buildProgressPage();
    void bindHandlers();
    void centre();

    void FormCreate();
    void RadVersionClick();
    void ChkInstallDesignClick();
    void PagesChange();
    void BtnOkClick();
    void BtnCancelClick();
    void BtnOriginalDlgClick();
    void BtnPatchedDlgClick();
    void BtnComplibClick();
    void LblWebClick(const QString& link);
    void RunSetup();

    // The result is optional, so a caller has to handle the case of no environment before using
    // it.
    std::optional<Environment> checkedEnvironment() const;
    void readControls();  // controls -> FProposals
    void writeControls(); // FProposals -> controls
    std::vector<std::string> originalFiles() const;

    // Held by value: the profile lives exactly as long as the form.
    TEnvironmentProfile FProfile;
    SetupProposals FProposals;
    bool FWritingControls = false;
    bool FFitted = false; // the height was fitted to the pages' texts
    int FLogLines = 0;

    // The widget pointers start as null, so code that runs before they are assigned must not go
    // through them.
    QTabWidget* Pages = nullptr;
    QPushButton* BtnNext = nullptr;
    QPushButton* BtnCancel = nullptr;
    // Iteration follows the order of the Environment keys, not the order in which the buttons were
    // added.
    std::map<Environment, QRadioButton*> FRadios;
    QLabel* Label16 = nullptr;
    QCheckBox* ChkGenerate = nullptr;
    QPlainTextEdit* MemoOriginal = nullptr;
    QPushButton* BtnOriginalDlg = nullptr;
    QLineEdit* EditPatched = nullptr;
    QPushButton* BtnPatchedDlg = nullptr;
    // These three are radio buttons in spite of their prefix: install, remove and skip are one
    // three-way choice. Qt makes radio buttons under the same parent exclusive, so this trio and
    // the tools trio below need separate parents or button groups to stay independent.
    QRadioButton* ChkInstallDesign = nullptr;
    QRadioButton* ChkRemoveDesign = nullptr;
    QRadioButton* ChkSkipDesign = nullptr;
    QLineEdit* EditLibraryPath = nullptr;
    QLineEdit* EditComplib = nullptr;
    QPushButton* BtnComplib = nullptr;
    QCheckBox* ChkInstallDemo = nullptr;
    QRadioButton* ChkInstallTools = nullptr;
    QRadioButton* ChkRemoveTools = nullptr;
    QRadioButton* ChkSkipTools = nullptr;
    QLineEdit* EditExplorerPath = nullptr;
    QLabel* LblQueryBuilder = nullptr;
    QLineEdit* EditQueryBuilderPath = nullptr;
    QPlainTextEdit* MemoProgress = nullptr;
    QLabel* LblBusy = nullptr;
};

} // namespace kvt
