/*
 * Paints a picture button into table cells and turns a press on it into a row removal. paint() and
 * editorEvent() share buttonDisabled() and buttonRect(), so the state and place that are drawn
 * also decide what reacts. An accepted press emits clicked, which the constructor connects to
 * removeRow(); that changes the model and then emits rowRemoved.
 */
#include "ui/remove_button_column_delegate.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QStyle>

namespace {

const char kRemovePicture[] = ":/buttons/remove.png";
const char kRemoveDisabledPicture[] = ":/buttons/remove-disabled.png";
constexpr int kRightGap = 10;

bool buttonDisabled(const QStyleOptionViewItem &option, const QModelIndex &index)
{
    return index.data(RemoveButtonColumnDelegate::RemoveDisabledRole).toBool() ||
           (option.state & QStyle::State_ReadOnly);
}

// Leaves kRightGap free at the right when the picture fits beside it. With a picture 16 wide, a
// cell 100 wide from x = 0 has its right edge moved from 99 to 89, so the picture covers 74 to 89;
// a cell 26 wide or less is used whole.
QRect buttonRect(const QStyleOptionViewItem &option, const QPixmap &picture)
{
    QRect rect = option.rect;
    if (picture.width() + kRightGap < rect.width())
        rect.setRight(rect.right() - kRightGap);
    return rect;
}

}  // namespace

RemoveButtonColumnDelegate::RemoveButtonColumnDelegate(HighlightHoverRowTableView *view, QObject *parent)
    : HighlightRowDelegate(view, parent)
{
    qRegisterMetaType<QAbstractItemModel *>("QAbstractItemModel*");
    connect(this, &RemoveButtonColumnDelegate::clicked, this, &RemoveButtonColumnDelegate::removeRow);
}

void RemoveButtonColumnDelegate::removeRow(QAbstractItemModel *model, const QModelIndex &index)
{
    model->removeRows(index.row(), 1, QModelIndex());
    emit rowRemoved();
}

void RemoveButtonColumnDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                       const QModelIndex &index) const
{
    paintHoverBackground(painter, option, index);
    const QPixmap picture(buttonDisabled(option, index) ? kRemoveDisabledPicture : kRemovePicture);
    QApplication::style()->drawItemPixmap(painter, buttonRect(option, picture), Qt::AlignRight | Qt::AlignVCenter,
                                          picture);
}

bool RemoveButtonColumnDelegate::editorEvent(QEvent *event, QAbstractItemModel *model,
                                             const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // The type check has to come first: it is what makes the cast to QMouseEvent below valid.
    if (event->type() != QEvent::MouseButtonPress || buttonDisabled(option, index))
        return false;
    const QPixmap picture(kRemovePicture);
    const QRect pictureRect = QStyle::alignedRect(option.direction, Qt::AlignRight | Qt::AlignVCenter,
                                                  picture.size(), buttonRect(option, picture));
    if (!pictureRect.contains(static_cast<QMouseEvent *>(event)->pos()))
        return false;
    // removeRow() runs inside this emit, so the row may be gone when it returns and index must not
    // be used afterwards.
    emit clicked(model, index);
    return true;
}
