/*
 * Draws a boolean cell as a check box and writes the flipped value straight to the model, so no
 * editor is ever opened. paint() and editorEvent() both take the box size from indicatorSize(),
 * which keeps the area that accepts presses in step with the drawn box under the active style.
 * Both also require Qt::ItemIsUserCheckable and refuse read-only cells, so a change to one test
 * belongs in the other as well.
 */
#include "ui/check_box_column_delegate.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionButton>

namespace {

QSize indicatorSize()
{
    QStyleOptionButton button;
    return QApplication::style()->subElementRect(QStyle::SE_CheckBoxIndicator, &button).size();
}

}  // namespace

CheckBoxColumnDelegate::CheckBoxColumnDelegate(HighlightHoverRowTableView *view, QObject *parent)
    : HighlightRowDelegate(view, parent)
{
}

void CheckBoxColumnDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    paintHoverBackground(painter, option, index);

    QStyle *style = QApplication::style();
    const QSize indicator = indicatorSize();
    QStyleOptionButton button;
    button.rect = option.rect;
    // The style places the indicator at the left end of the button's rectangle, so moving the left
    // edge alone centres it: a 100 pixel cell with a 14 pixel indicator starts 43 pixels in.
    button.rect.setLeft(option.rect.left() + (option.rect.width() - indicator.width()) / 2);
    button.state = option.state | (index.data().toBool() ? QStyle::State_On : QStyle::State_Off);

    // Some styles (Fusion) draw the box from the palette alone, whatever the
    // enabled state: a box that ignores presses gets the disabled colours.
    button.palette = option.palette;
    const bool checkable = index.flags() & Qt::ItemIsUserCheckable;
    if (!checkable || !(option.state & QStyle::State_Enabled) || (option.state & QStyle::State_ReadOnly)) {
        button.state &= ~QStyle::State_Enabled;
        button.state |= QStyle::State_ReadOnly;
        button.palette.setCurrentColorGroup(QPalette::Disabled);
    } else {
        button.state |= QStyle::State_Enabled;
    }

    if (button.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        // The qualified call assigns just the common QStyleOption part, such as state, rectangle
        // and palette; an item option cannot be assigned to a focus option as a whole.
        focus.QStyleOption::operator=(option);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter);
    }
    style->drawControl(QStyle::CE_CheckBox, &button, painter);
}

bool CheckBoxColumnDelegate::editorEvent(QEvent *event, QAbstractItemModel *model,
                                         const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event->type() != QEvent::MouseButtonPress)
        return false;
    if (!(model->flags(index) & Qt::ItemIsUserCheckable) || (option.state & QStyle::State_ReadOnly))
        return false;
    // Presses beside the box return false and stay with the view's own handling.
    const QRect box = QStyle::alignedRect(option.direction, Qt::AlignCenter, indicatorSize(), option.rect);
    if (!box.contains(static_cast<QMouseEvent *>(event)->pos()))
        return false;
    model->setData(index, !index.data().toBool(), Qt::EditRole);
    return true;
}
