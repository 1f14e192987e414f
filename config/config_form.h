// The alias configuration window.
#pragma once

#include <QWidget>

namespace kvt {

class TFormConfig : public QWidget {
    Q_OBJECT
  public:
    explicit TFormConfig(QWidget* parent = nullptr);
};

} // namespace kvt
