#pragma once
// Shows a CertTableModel; a double click on the name or the end date opens
// the certificate in the system's certificate dialog.
#include "ui/highlight_hover_row_table_view.h"

class CertTableView : public HighlightHoverRowTableView {
    Q_OBJECT
public:
    explicit CertTableView(QWidget *parent = nullptr);

public slots:
    void showCertPropertiesDlg(const QModelIndex &index);

protected:
    void resizeEvent(QResizeEvent *event) override;
};
