#pragma once
// Shows a BsTableModel: a single click on a client-type cell opens its
// choice at once, the four text columns fit their contents, and a read-only
// view draws every cell disabled.
#include "ui/highlight_hover_row_table_view.h"

class BsTableView : public HighlightHoverRowTableView {
    Q_OBJECT
public:
    explicit BsTableView(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    QStyleOptionViewItem viewOptions() const override;
};

// Fits columns 1 to 4 (name, internet address, TLS server, client type) to
// their contents; for a view that got a newly loaded list.
void resizeBsTableColumns(QTableView *view);
