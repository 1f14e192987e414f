// The compiler setup wizard.
#pragma once

#include <QWidget>

namespace kvt {

class TFormSetup : public QWidget {
    Q_OBJECT
  public:
    explicit TFormSetup(QWidget* parent = nullptr);
};

} // namespace kvt
