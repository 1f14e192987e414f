#include "config/config_form.h"

namespace kvt {

TFormConfig::TFormConfig(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FormConfig"));
    setWindowTitle(QStringLiteral("Vorn TrevantLinks 3 Alias Configuration Utility"));
    resize(688, 460);
}

} // namespace kvt
