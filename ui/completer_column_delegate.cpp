/*
 * Supplies a line edit with a suggestion popup as the cell's editor; creating that editor is the
 * one step this class overrides.
 */
#include "ui/completer_column_delegate.h"

#include <QCompleter>
#include <QLineEdit>

CompleterColumnDelegate::CompleterColumnDelegate(const QStringList &words, HighlightHoverRowTableView *view,
                                                 QObject *parent)
    : HighlightRowDelegate(view, parent), words_(words)
{
}

QWidget *CompleterColumnDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                               const QModelIndex & /*index*/) const
{
    // Without an editor a read-only cell cannot be opened.
    if (option.state & QStyle::State_ReadOnly)
        return nullptr;
    auto *edit = new QLineEdit(parent);
    // The line edit is the completer's parent, so the two are destroyed together.
    auto *completer = new QCompleter(words_, edit);
    completer->setCompletionRole(Qt::EditRole);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    // The popup lists all the words, not just those matching what was typed.
    completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    edit->setCompleter(completer);
    return edit;
}
