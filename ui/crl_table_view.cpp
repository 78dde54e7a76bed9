/*
 * Divides the CRL table's width among its columns and shows a double-clicked CRL from the bytes
 * held in the model.
 */
#include "ui/crl_table_view.h"

#include "token/pem_der.h"
#include "ui/context_viewer.h"
#include "ui/crl_table_model.h"
#include "ui/table_view_layout.h"

#include <QMessageBox>
#include <QResizeEvent>

CrlTableView::CrlTableView(QWidget *parent) : HighlightHoverRowTableView(parent)
{
    setFixedRowsAndStretchLastColumn(this);
    connect(this, &QAbstractItemView::doubleClicked, this, &CrlTableView::showCrlPropertiesDlg);
}

void CrlTableView::resizeEvent(QResizeEvent *event)
{
    // The status column keeps its width: of 1000 pixels with a 40 pixel status column, 960 remain,
    // 864 for the path and 96 for the remove button.
    const int space = event->size().width() - columnWidth(CrlTableModel::StatusColumn);
    setWeightedColumnWidths(this, space, {{CrlTableModel::FileColumn, 90}, {CrlTableModel::RemoveColumn, 10}});
    HighlightHoverRowTableView::resizeEvent(event);
}

void CrlTableView::showCrlPropertiesDlg(const QModelIndex &index)
{
    auto *crls = qobject_cast<CrlTableModel *>(model());
    // The cast gives null without a model; a double click in the remove column opens nothing.
    if (!crls || !index.isValid() ||
        (index.column() != CrlTableModel::StatusColumn && index.column() != CrlTableModel::FileColumn))
        return;
    const QByteArray der = crlToDer(crls->row(index.row()).record.fileData);
    if (!showCrlContext(this, der))
        QMessageBox::warning(this, window()->windowTitle(), tr("Не удаётся просмотреть CRL-файл"), QMessageBox::Ok);
}
