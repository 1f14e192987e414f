// The alias configuration window: the aliases of one registry root on the left, the
// settings of the selected alias on six pages on the right.
#pragma once

#include "config/alias_store.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPushButton;
class QStatusBar;
class QTabBar;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace kvt {

class AliasList;
class AliasNameDelegate;
class TFormDoctorReport;

class TFormConfig : public QWidget {
    Q_OBJECT
  public:
    explicit TFormConfig(QWidget* parent = nullptr);
    ~TFormConfig() override;

    bool dirty() const { return FDirty; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The layout (config_form_pages.cpp).
    void buildWindow();
    QWidget* buildConnectionPage();
    QWidget* buildCompatibilityPage();
    QWidget* buildSettingsPage();
    QWidget* buildSettings2Page();
    QWidget* buildTuningPage();
    QWidget* buildVersionPage();
    void bindHandlers();

    void FormCreate();
    void FormClose();
    void LoadAliases(HKEY root);
    void TabRootChange();
    void LstAliasesChange();
    // `unstorable` says why the typed name cannot be kept, when it holds characters code page
    // 1252 lacks (the name is then converted with '?' for them).
    void LstAliasesEdited(QTreeWidgetItem* row, std::string newName,
                          std::optional<std::string> unstorable = std::nullopt);
    void MenuPopup();
    void ItmNewClick();
    void ItmDeleteClick();
    void ItmRenameClick();
    void ItmRefreshClick();
    // Opens the health check's report of the prefix (or brings it up, checked again).
    void ItmHealthCheckClick();
    void MakeDirty();
    void EditPathChange();
    void EditConnectChange();
    void SetDirty(bool value);
    void BtnFindClick(QObject* sender);
    bool BtnApplyClick();
    void BtnOkClick();
    void BtnCancelClick();
    void DisplayHint(const QString& hint);
    void ShowEngineVersions();

    void reportWriteBlocker(bool always);
    void showRoute();
    void showSettings(const AliasSettings& s);
    void setDetailsEnabled(bool enabled);
    void trackDefaultButton(QWidget* focus);
    std::optional<std::string> unstorableText() const;

    QTreeWidgetItem* selectedRow() const;
    std::string rowName(const QTreeWidgetItem* row) const;
    void setRowName(QTreeWidgetItem* row, const std::string& name);
    void sortRows();
    void editRow(QTreeWidgetItem* row, const QString& text = {});
    HKEY selectedRoot() const;
    AliasSettings settingsFromControls() const;
    std::vector<QWidget*> detailControls() const;

    AliasStore FStore;
    HKEY FRoot = HKEY_LOCAL_MACHINE;
    bool FDirty = false;
    bool FClosing = false;
    // The alias whose values the controls hold; Apply writes nothing into any other.
    std::string FShownAlias;
    // What the controls showed when that alias was read (none: it had no key); Apply writes
    // only what differs from it.
    std::optional<AliasSettings> FShownSettings;
    // The last reason for not writing that a notice told; a tab change repeats no notice.
    std::optional<std::string> FReportedBlocker;

    QTabBar* TabRoot = nullptr;
    AliasList* LstAliases = nullptr;
    AliasNameDelegate* FNameDelegate = nullptr;
    QMenu* Menu = nullptr;
    QAction* ItmNew = nullptr;
    QAction* ItmDelete = nullptr;
    QAction* ItmRename = nullptr;
    QAction* ItmRefresh = nullptr;
    QAction* ItmHealthCheck = nullptr;
    QPointer<TFormDoctorReport> FDoctorReport;
    QTabWidget* Pages = nullptr;
    QPushButton* BtnOk = nullptr;
    QPushButton* BtnCancel = nullptr;
    QPushButton* BtnApply = nullptr;
    QStatusBar* Status = nullptr;
    QLabel* LblRoute = nullptr; // which way the registry went: always shown in the status bar

    QLineEdit* EditPath = nullptr;
    QPushButton* BtnFindPath = nullptr;
    QCheckBox* ChkExclusive = nullptr;
    QCheckBox* ChkReadOnly = nullptr;
    QCheckBox* ChkLockEdits = nullptr;
    QCheckBox* ChkSeparateWS = nullptr;
    QLineEdit* EditSystemDb = nullptr;
    QPushButton* BtnFindSystemDb = nullptr;
    QLineEdit* EditUsername = nullptr;
    QLineEdit* EditConnect = nullptr;
    QPushButton* BtnFindConnect = nullptr;
    QCheckBox* ChkDisableRefresh = nullptr;
    QCheckBox* ChkRenamePrimary = nullptr;
    QCheckBox* ChkShowGUID = nullptr;
    QCheckBox* ChkUseDefault = nullptr;
    QCheckBox* ChkUseConstraint = nullptr;
    QCheckBox* ChkUseAllowZero = nullptr;
    QCheckBox* ChkSeeChanges = nullptr;
    QCheckBox* ChkIndexesCaseSensitive = nullptr;
    QLineEdit* EditPreThreshold = nullptr;
    QLineEdit* EditPreReset = nullptr;
    QLabel* LblVersion30 = nullptr;
    QLabel* LblVersion35 = nullptr;
    QLabel* LblVersion3x = nullptr;
};

} // namespace kvt
