/*
 * Shows the findings of a check of the current prefix in a table, with a one-line summary above
 * it. The constructor builds the controls and then runs BtnRefreshClick, which the Check Again
 * button runs too, so the first and later checks take the same path. Each run empties the table,
 * asks ExaminePrefix for the findings and rebuilds both table and summary; no findings are kept
 * between runs.
 */
#include "config/doctor_report.h"

#include "admin/doctor.h"
#include "platform/prefix.h"
#include "tools/event_guard.h"
#include "tools/form_tools.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kvt {

namespace {

// The order has to match the header labels in the constructor and the `texts` array in
// BtnRefreshClick, which is indexed by these values.
enum Column { ColCheck, ColSubject, ColProblem, ColFix };

} // namespace

TFormDoctorReport::TFormDoctorReport(QWidget* parent) : QDialog(parent) {
    setObjectName("FormDoctorReport");
    setWindowTitle("Prefix Health Check");

    LblSummary = new QLabel(this);
    LblSummary->setObjectName("LblSummary");
    LblSummary->setWordWrap(true);
    LblSummary->setTextFormat(Qt::PlainText);

    auto* caption = new QLabel("&Findings, each with its fix:", this);
    LstFindings = new QTreeWidget(this);
    LstFindings->setObjectName("LstFindings");
    LstFindings->setHeaderLabels({"Check", "Subject", "Problem", "Fix"});
    LstFindings->setRootIsDecorated(false);
    LstFindings->setAllColumnsShowFocus(true);
    LstFindings->setWordWrap(true);
    LstFindings->setSelectionMode(QAbstractItemView::SingleSelection);
    LstFindings->setColumnWidth(ColCheck, 100);
    LstFindings->setColumnWidth(ColSubject, 180);
    LstFindings->setColumnWidth(ColProblem, 300);
    NameAfterCaption(LstFindings, caption);

    auto* buttons = new QDialogButtonBox(this);
    BtnRefresh = buttons->addButton("&Check Again", QDialogButtonBox::ActionRole);
    BtnRefresh->setObjectName("BtnRefresh");
    BtnRefresh->setAccessibleName("Check Again");
    BtnClose = buttons->addButton(QDialogButtonBox::Close);
    BtnClose->setObjectName("BtnClose");
    BtnClose->setAccessibleName("Close");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LblSummary);
    layout->addWidget(caption);
    layout->addWidget(LstFindings, 1);
    layout->addWidget(buttons);

    connect(BtnRefresh, &QPushButton::clicked, this, Guarded([this] { BtnRefreshClick(); }));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(780, 360);
    // Comes last because it fills the label and the table created above; the dialog thus has its
    // content before it is first shown.
    RunGuarded([this] { BtnRefreshClick(); });
}

void TFormDoctorReport::BtnRefreshClick() {
    // Cleared before the check, so findings of an earlier run cannot remain if the check throws.
    LstFindings->clear();
    const std::string prefix = currentPrefix().root().string();
    const BusyCursor busy;
    const std::vector<DoctorFinding> findings = ExaminePrefix();
    for (const DoctorFinding& finding : findings) {
        auto* row = new QTreeWidgetItem(LstFindings);
        // The doctor's texts are UTF-8 already.
        const QString texts[] = {
            QString::fromStdString(finding.Check), QString::fromStdString(finding.Subject),
            QString::fromStdString(finding.Problem), QString::fromStdString(finding.Fix)};
        for (int column = ColCheck; column <= ColFix; ++column) {
            row->setText(column, texts[column]);
            row->setToolTip(column, texts[column]);
        }
    }
    // One finding reads "1 problem found in ...", two read "2 problems found in ...".
    LblSummary->setText(QString::fromStdString(
        findings.empty()
            ? "No problems found in " + prefix + "."
            : std::to_string(findings.size()) + (findings.size() == 1 ? " problem" : " problems") +
                  " found in " + prefix + "."));
}

} // namespace kvt
