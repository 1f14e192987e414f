// In-place editing of alias names in the list: only the name column, started by F2, by a
// click on the selected row's name, or by the window; the typed name goes to the window,
// never straight into the row, so that a name can be refused.
#pragma once

#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <functional>

namespace kvt {

class AliasNameDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Called with the typed name when editing ends with a text (Enter, or the focus leaving
    // the editor); Esc ends it without a call.
    std::function<void(const QModelIndex&, QString)> Edited;
    // While true, an ending edit is dropped without a call (the window is closing).
    std::function<bool()> Dropping;
    // Focus moving to this widget drops the edit instead of ending it with the text: pressing
    // Cancel must never rename first.
    QWidget* DropOnFocusTo = nullptr;
    // Replaces the caption in the next editor once, when set.
    QString InitialText;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;

  protected:
    bool eventFilter(QObject* object, QEvent* event) override;

  private:
    mutable QString FUseInitial;
};

class AliasList : public QTreeWidget {
  public:
    using QTreeWidget::edit;
    using QTreeWidget::QTreeWidget;

    // Closes an open name editor without ending the edit.
    void dropNameEdit();
    QWidget* nameEditor() const;

  protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
};

} // namespace kvt
