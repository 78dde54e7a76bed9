#pragma once
// Shows a business system's client type ("2" thick, anything else thin) as
// a combo-box label and edits it with a combo box of the two types.
#include "ui/highlight_row_delegate.h"

class ClientTypeComboBoxColumnDelegate : public HighlightRowDelegate {
    Q_OBJECT
public:
    explicit ClientTypeComboBoxColumnDelegate(HighlightHoverRowTableView *view = nullptr, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
};
