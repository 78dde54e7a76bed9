#pragma once
// Draws a cell's boolean as a centred check box and toggles it on a press
// inside the box. A cell that is not user-checkable, or a disabled or
// read-only one, is drawn disabled and ignores presses. No editor widget.
#include "ui/highlight_row_delegate.h"

class CheckBoxColumnDelegate : public HighlightRowDelegate {
    Q_OBJECT
public:
    explicit CheckBoxColumnDelegate(HighlightHoverRowTableView *view = nullptr, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
};
