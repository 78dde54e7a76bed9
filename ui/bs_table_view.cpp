/*
 * Adapts the base table view's mouse, resize and drawing hooks for the list of business systems,
 * recognising a client-type column by its delegate's class rather than by a fixed number.
 */
#include "ui/bs_table_view.h"

#include "ui/client_type_combo_box_column_delegate.h"

#include <QMouseEvent>

BsTableView::BsTableView(QWidget *parent) : HighlightHoverRowTableView(parent)
{
}

void BsTableView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const QModelIndex index = indexAt(event->pos());
        // A column without its own delegate yields null, which the cast passes on, so it gets just
        // the base handling.
        if (index.isValid() && qobject_cast<ClientTypeComboBoxColumnDelegate *>(itemDelegateForColumn(index.column())))
            edit(index);
    }
    HighlightHoverRowTableView::mousePressEvent(event);
}

void BsTableView::resizeEvent(QResizeEvent *event)
{
    HighlightHoverRowTableView::resizeEvent(event);
    resizeBsTableColumns(this);
}

QStyleOptionViewItem BsTableView::viewOptions() const
{
    QStyleOptionViewItem options = HighlightHoverRowTableView::viewOptions();
    // This changes the drawing options alone; the model's item flags stay as they are.
    if (isReadOnly())
        options.state &= ~QStyle::State_Enabled;
    return options;
}

void resizeBsTableColumns(QTableView *view)
{
    for (int column = 1; column <= 4; ++column)
        view->resizeColumnToContents(column);
}
