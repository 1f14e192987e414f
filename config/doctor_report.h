// The health check of the current prefix as a read-only report beside the alias window: what
// would hurt a user there, each with its fix, as "kvtconfig doctor" lists it.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace kvt {

class TFormDoctorReport : public QDialog {
    Q_OBJECT
  public:
    explicit TFormDoctorReport(QWidget* parent = nullptr);

    // Examines the prefix again; changes nothing in it.
    void BtnRefreshClick();

  private:
    QLabel* LblSummary = nullptr;
    QTreeWidget* LstFindings = nullptr;
    QPushButton* BtnRefresh = nullptr;
    QPushButton* BtnClose = nullptr;
};

} // namespace kvt
