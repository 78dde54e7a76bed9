#pragma once
// Shows a FirmawareTableModel: the path column takes nine tenths of the
// width, the remove buttons the rest.
#include "ui/highlight_hover_row_table_view.h"

class FirmwareTableView : public HighlightHoverRowTableView {
    Q_OBJECT
public:
    explicit FirmwareTableView(QWidget *parent = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;
    // Read-only: every cell is drawn disabled as well.
    QStyleOptionViewItem viewOptions() const override;
};
