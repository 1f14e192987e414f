/*
 * Lets the user edit alias names in place without the delegate writing to the row itself.
 * AliasList decides which cell may open an editor, and the delegate fills that editor and hands
 * the typed text to the Edited callback. A preset text moves from InitialText to FUseInitial as
 * the editor is created, so it has to be set before editing starts.
 */
#include "config/alias_name_editor.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>

#include <utility>

namespace kvt {

QWidget* AliasNameDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    // Taking the text out of InitialText makes it serve one editor only; the const_cast is needed
    // because Qt declares this method const.
    FUseInitial = std::exchange(const_cast<AliasNameDelegate*>(this)->InitialText, QString());
    return QStyledItemDelegate::createEditor(parent, option, index);
}

void AliasNameDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    // The test is isNull, not isEmpty, so a preset empty text still replaces the caption.
    if (auto* edit = qobject_cast<QLineEdit*>(editor); edit && !FUseInitial.isNull()) {
        edit->setText(FUseInitial);
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void AliasNameDelegate::setModelData(QWidget* editor, QAbstractItemModel*,
                                     const QModelIndex& index) const {
    auto* edit = qobject_cast<QLineEdit*>(editor);
    // The model is never written here.
    if (edit && Edited && !(Dropping && Dropping())) {
        Edited(index, edit->text());
    }
}

bool AliasNameDelegate::eventFilter(QObject* object, QEvent* event) {
    // The widget that takes the focus is known by the time the editor loses it.
    auto* editor = qobject_cast<QWidget*>(object);
    // Without the null test on DropOnFocusTo, focus leaving the application (focusWidget() is then
    // null) would match an unset pointer and drop the edit.
    if (editor && event->type() == QEvent::FocusOut && DropOnFocusTo &&
        QApplication::focusWidget() == DropOnFocusTo) {
        emit closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
        // Returning here keeps the base filter from committing the text on the same event.
        return false;
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

QWidget* AliasList::nameEditor() const {
    // The state is tested first because a closed editor can remain a child of the viewport until
    // Qt deletes it.
    return state() == EditingState ? viewport()->findChild<QLineEdit*>() : nullptr;
}

void AliasList::dropNameEdit() {
    if (QWidget* editor = nameEditor()) {
        closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
    }
}

bool AliasList::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // Only names are edited in place: F2 on a row edits its name, a click on its path does
    // nothing.
    if (index.isValid() && index.column() != 0) {
        if (trigger != EditKeyPressed) {
            return false;
        }
        return QTreeWidget::edit(index.siblingAtColumn(0), trigger, event);
    }
    return QTreeWidget::edit(index, trigger, event);
}

} // namespace kvt
