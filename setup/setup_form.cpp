#include "setup/setup_form.h"

namespace kvt {

TFormSetup::TFormSetup(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FormSetup"));
    setWindowTitle(QStringLiteral("Vorn TrevantLinks 3 Setup Utility"));
}

} // namespace kvt
