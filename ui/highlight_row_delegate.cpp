/*
 * Keeps the hover state of a table and paints it behind the cells. The view's signals set either
 * hoverRow_ or leftRow_ and reset the other to -1; the repaint requested by the view then brings
 * paint() to read them. Only row numbers are compared, so the highlight spans the columns this
 * delegate draws.
 */
#include "ui/highlight_row_delegate.h"

#include "ui/highlight_hover_row_table_view.h"

#include <QPainter>

namespace {

const QColor kHoverBackground(240, 239, 235);

}  // namespace

HighlightRowDelegate::HighlightRowDelegate(HighlightHoverRowTableView *view, QObject *parent)
    : QStyledItemDelegate(parent)
{
    if (view) {
        connect(view, &HighlightHoverRowTableView::mouseOverCell, this, &HighlightRowDelegate::onMouseOverCell);
        connect(view, &HighlightHoverRowTableView::mouseLeaveCell, this, &HighlightRowDelegate::onMouseLeaveCell);
    }
}

void HighlightRowDelegate::onMouseOverCell(const QModelIndex &index)
{
    // Over empty space the index is invalid and its row is -1, which matches no cell, so nothing
    // is highlighted.
    hoverRow_ = index.row();
    left_ = false;
    leftRow_ = -1;
}

void HighlightRowDelegate::onMouseLeaveCell(const QModelIndex &index)
{
    leftRow_ = index.row();
    left_ = true;
    hoverRow_ = -1;
}

void HighlightRowDelegate::paintHoverBackground(QPainter *painter, const QStyleOptionViewItem &option,
                                                const QModelIndex &index) const
{
    if (index.row() == hoverRow_ && !left_)
        painter->fillRect(option.rect, kHoverBackground);
    else if (index.row() == leftRow_ && left_)
        painter->fillRect(option.rect, option.backgroundBrush);
}

void HighlightRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const
{
    // The fill goes first; afterwards it would cover the text drawn by the base class.
    paintHoverBackground(painter, option, index);
    QStyledItemDelegate::paint(painter, option, index);
}

void HighlightRowDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // Qt::AlignLeft alone has no vertical bits and becomes left and vertically centred; an
    // alignment with AlignTop stays as it is.
    if (!(option->displayAlignment & Qt::AlignVertical_Mask))
        option->displayAlignment |= Qt::AlignVCenter;
}

QWidget *HighlightRowDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                            const QModelIndex &index) const
{
    if (option.state & QStyle::State_ReadOnly)
        return nullptr;
    return QStyledItemDelegate::createEditor(parent, option, index);
}
