#pragma once
// Shows a CertTableModel; a double click on the name or the end date opens
// the certificate in the system's certificate dialog.
#include "ui/highlight_hover_row_table_view.h"

class CertTableView : public HighlightHoverRowTableView {
    Q_OBJECT
public:
    explicit CertTableView(QWidget *parent = nullptr);

    // The columns as the initialisation page shows them: the status column
    // kStatusColumnWidth pixels wide; the name, the end date and the archive mark
    // as wide as their texts and titles (a date cut loses its time or its
    // year); the install column taking the rest but never less than its
    // title, so that a narrow table scrolls sideways instead of cutting.
    void sizeColumnsToTheirTexts();

public slots:
    void showCertPropertiesDlg(const QModelIndex &index);

protected:
    void resizeEvent(QResizeEvent *event) override;
};
