/*
 * Lays out the columns of the certificate table in one of two ways and opens a certificate on a
 * double click. By default each resize shares the width out by weight; after
 * sizeColumnsToTheirTexts() the header sizes the columns, and resizeEvent() recognises this by the
 * name column's resize mode.
 */
#include "ui/cert_table_view.h"

#include "token/pem_der.h"
#include "ui/cert_table_model.h"
#include "ui/context_viewer.h"
#include "ui/table_view_layout.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QResizeEvent>

CertTableView::CertTableView(QWidget *parent) : HighlightHoverRowTableView(parent)
{
    setFixedRowsAndStretchLastColumn(this);
    setAutoScroll(false);
    // Without tracking, Qt sends mouse moves only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    connect(this, &QAbstractItemView::doubleClicked, this, &CertTableView::showCertPropertiesDlg);
}

void CertTableView::resizeEvent(QResizeEvent *event)
{
    // Columns sized to their texts (sizeColumnsToTheirTexts) take no share:
    // the header would undo it at once, and fit the last title again.
    if (horizontalHeader()->sectionResizeMode(CertTableModel::CommonNameColumn) == QHeaderView::Interactive) {
        const int space = event->size().width() - columnWidth(CertTableModel::StatusColumn);
        // The weights add up to 100, so each reads as a percentage of the space beside the status
        // column.
        setWeightedColumnWidths(this, space,
                                {{CertTableModel::CommonNameColumn, 55},
                                 {CertTableModel::ExpiresColumn, 15},
                                 {CertTableModel::ArchivedColumn, 15},
                                 {CertTableModel::InstallColumn, 15}});
    }
    HighlightHoverRowTableView::resizeEvent(event);
}

void CertTableView::sizeColumnsToTheirTexts()
{
    QHeaderView *header = horizontalHeader();
    header->setSectionResizeMode(CertTableModel::StatusColumn, QHeaderView::Fixed);
    header->resizeSection(CertTableModel::StatusColumn, kStatusColumnWidth);
    // Changing the name column's mode also switches off the weighted widths in resizeEvent().
    for (int column : {CertTableModel::CommonNameColumn, CertTableModel::ExpiresColumn, CertTableModel::ArchivedColumn})
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    keepLastColumnTitleWhole(this);
}

void CertTableView::showCertPropertiesDlg(const QModelIndex &index)
{
    // The cast gives null when no model or another kind of model is set, and the double click then
    // does nothing.
    auto *certificates = qobject_cast<CertTableModel *>(model());
    if (!certificates || !index.isValid() ||
        (index.column() != CertTableModel::CommonNameColumn && index.column() != CertTableModel::ExpiresColumn))
        return;
    const QByteArray der = certificateToDer(certificates->row(index.row()).certificate.rawData.toUtf8());
    // The warning box is the only sign to the user that the certificate could not be shown.
    if (!showCertificateContext(this, der))
        QMessageBox::warning(this, window()->windowTitle(), tr("Не удаётся просмотреть сертификат"), QMessageBox::Ok);
}
