/*
 * Turns mouse events of the viewport into mouseOverCell and mouseLeaveCell signals and repaints
 * the rows they affect. Delegates connected to the signals change their highlight state, and the
 * repaint scheduled by repaintRow() then draws it. The read-only flag reaches the delegates
 * through the style options.
 */
#include "ui/highlight_hover_row_table_view.h"

#include <QAbstractItemModel>
#include <QEnterEvent>
#include <QEvent>
#include <QMouseEvent>

HighlightHoverRowTableView::HighlightHoverRowTableView(QWidget *parent) : QTableView(parent)
{
    // Without tracking, Qt sends move events only while a button is held.
    viewport()->setMouseTracking(true);
    viewport()->installEventFilter(this);
}

void HighlightHoverRowTableView::setReadOnly(bool readOnly)
{
    readOnly_ = readOnly;
    viewport()->update();
}

QStyleOptionViewItem HighlightHoverRowTableView::viewOptions() const
{
    QStyleOptionViewItem options = QTableView::viewOptions();
    if (readOnly_)
        options.state |= QStyle::State_ReadOnly;
    return options;
}

void HighlightHoverRowTableView::repaintRow(int row)
{
    const QAbstractItemModel *itemModel = model();
    // An invalid index has row -1, so calls for empty space or a removed row end here.
    if (!itemModel || row < 0 || row >= itemModel->rowCount())
        return;
    for (int column = 0; column < itemModel->columnCount(); ++column)
        update(itemModel->index(row, column));
}

bool HighlightHoverRowTableView::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    // The viewport's parent is the view itself; a cell editor, whose parent is the viewport, fails
    // this test.
    const bool onViewport = widget && qobject_cast<QAbstractItemView *>(widget->parentWidget());
    if (onViewport && isEnabled()) {
        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::Enter: {
            const QPoint pos = event->type() == QEvent::MouseMove
                                   ? static_cast<QMouseEvent *>(event)->localPos().toPoint()
                                   : static_cast<QEnterEvent *>(event)->localPos().toPoint();
            const QModelIndex index = indexAt(pos);
            const int previousRow = hovered_.row();
            // Moving from row 2 to row 5 reports row 5, then repaints 5 and 2. Below the last row
            // the index is invalid and only row 2 is repainted.
            emit mouseOverCell(index);
            repaintRow(index.row());
            // Moving straight to another row leaves the previous one drawn
            // with the highlight unless it is repainted as well.
            if (previousRow != index.row())
                repaintRow(previousRow);
            hovered_ = index;
            break;
        }
        case QEvent::Leave:
            emit mouseLeaveCell(hovered_);
            repaintRow(hovered_.row());
            break;
        default:
            break;
        }
    }
    return QTableView::eventFilter(watched, event);
}
