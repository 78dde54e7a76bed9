#pragma once
// Paints the row under the mouse pointer with the hover background; the
// base of every delegate of the workstation's tables.
#include <QStyledItemDelegate>

class HighlightHoverRowTableView;

class HighlightRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit HighlightRowDelegate(HighlightHoverRowTableView *view = nullptr, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // No editor in a read-only view.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;

    int hoverRow() const { return hoverRow_; }

public slots:
    void onMouseOverCell(const QModelIndex &index);
    void onMouseLeaveCell(const QModelIndex &index);

protected:
    // Text cells whose alignment names no vertical position (the models give
    // only a horizontal one) are centred vertically, as cells without an
    // alignment are, instead of sticking to the top of the row.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
    void paintHoverBackground(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;

private:
    int hoverRow_ = -1;
    int leftRow_ = -1;
    bool left_ = false;
};
