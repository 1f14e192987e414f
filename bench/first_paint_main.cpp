// A program that shows one window and ends right after its first paint, for the benchmarks
// that time whole processes (start, load, build, paint):
//
//   kvt_first_paint --aliases PREFIX   the alias window on the prefix, its registry read
//   kvt_first_paint --tree ROWS        a bare two-column QTreeWidget of ROWS rows, filled
//                                      with rows as the alias window shows them
//
// It ends with _exit once the list's rows have been painted: tearing the window down is no
// part of what the user waits for.
#include "config/config_form.h"
#include "platform/prefix.h"

#include <QApplication>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Ends the process after the first paint of `list`'s rows, once that paint has finished.
class EndAfterFirstPaint : public QObject {
  public:
    explicit EndAfterFirstPaint(QTreeWidget* list) : FViewport(list->viewport()) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == FViewport && event->type() == QEvent::Paint) {
            // The rest of the window is painted in the same pass; the process ends after it.
            QTimer::singleShot(0, [] {
                std::fflush(nullptr);
                ::_exit(0);
            });
        }
        return false;
    }

  private:
    QObject* FViewport;
};

int usage() {
    std::fprintf(stderr, "usage: kvt_first_paint --aliases PREFIX | --tree ROWS\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return usage();
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QWidget* window = nullptr;
    QTreeWidget* list = nullptr;
    if (std::strcmp(argv[1], "--aliases") == 0) {
        kvt::setCurrentPrefix(kvt::WinePrefix::open(argv[2]));
        auto* form = new kvt::TFormConfig;
        window = form;
        list = form->findChild<QTreeWidget*>();
    } else if (std::strcmp(argv[1], "--tree") == 0) {
        const int count = std::atoi(argv[2]);
        list = new QTreeWidget;
        list->setColumnCount(2);
        QList<QTreeWidgetItem*> rows;
        rows.reserve(count);
        for (int i = 0; i < count; ++i) {
            auto* row =
                new QTreeWidgetItem({QString("Alias %1").arg(i, 6, 10, QChar('0')),
                                     QString("C:\\Data\\db%1.mdb").arg(i, 6, 10, QChar('0'))});
            row->setFlags(row->flags() | Qt::ItemIsEditable);
            rows.append(row);
        }
        list->addTopLevelItems(rows);
        list->resize(688, 460);
        window = list;
    } else {
        return usage();
    }
    if (!list) {
        std::fprintf(stderr, "the window has no list\n");
        return 1;
    }
    EndAfterFirstPaint end(list);
    list->viewport()->installEventFilter(&end);
    window->show();
    app.exec();
    std::fprintf(stderr, "the list was never painted\n");
    return 1;
}
