#pragma once
// Draws a remove button in each cell of its column and removes the row when
// the button is pressed. A button is disabled while the model answers true
// for RemoveDisabledRole (a check runs) or the view is read-only.
#include "ui/highlight_row_delegate.h"

#include <QAbstractItemModel>

class RemoveButtonColumnDelegate : public HighlightRowDelegate {
    Q_OBJECT
public:
    // Models answer true for this role while their rows must not be removed.
    static constexpr int RemoveDisabledRole = Qt::UserRole + 1;

    explicit RemoveButtonColumnDelegate(HighlightHoverRowTableView *view = nullptr, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

signals:
    void clicked(QAbstractItemModel *model, const QModelIndex &index);
    void rowRemoved();

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    void removeRow(QAbstractItemModel *model, const QModelIndex &index);
};
