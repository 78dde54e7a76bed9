#pragma once
// Shows a CrlTableModel; a double click on the status or the path opens the
// CRL in the system's CRL dialog.
#include "ui/highlight_hover_row_table_view.h"

class CrlTableView : public HighlightHoverRowTableView {
    Q_OBJECT
public:
    explicit CrlTableView(QWidget *parent = nullptr);

public slots:
    void showCrlPropertiesDlg(const QModelIndex &index);

protected:
    void resizeEvent(QResizeEvent *event) override;
};
