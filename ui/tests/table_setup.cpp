/*
 * Joins each table view to its model and installs the delegates for its cells, so that tests see
 * tables set up alike. Three of the set-up functions return the remove-button delegate.
 */
#include "ui/tests/table_setup.h"

#include "ui/client_type_combo_box_column_delegate.h"
#include "ui/completer_column_delegate.h"
#include "ui/highlight_row_delegate.h"
#include "ui/table_delegates.h"

namespace uitest {

RemoveButtonColumnDelegate *setUpBsTable(BsTableView *view, BsTableModel *model, const QStringList &completions)
{
    view->setModel(model);
    // Qt prefers a column's own delegate, so this one serves just the columns that get none below;
    // without completions that includes the three text columns.
    view->setItemDelegate(new HighlightRowDelegate(view, view));
    view->setItemDelegateForColumn(BsTableModel::ClientTypeColumn, new ClientTypeComboBoxColumnDelegate(view, view));
    auto *remove = new RemoveButtonColumnDelegate(view, view);
    view->setItemDelegateForColumn(BsTableModel::RemoveColumn, remove);
    if (!completions.isEmpty())
        for (int column : {BsTableModel::NameColumn, BsTableModel::InternetAddressColumn, BsTableModel::TlsServerColumn})
            view->setItemDelegateForColumn(column, new CompleterColumnDelegate(completions, view, view));
    return remove;
}

void setUpCertTable(CertTableView *view, CertTableModel *model)
{
    showCertTable(view, model);
    view->sizeColumnsToTheirTexts();
}

RemoveButtonColumnDelegate *setUpCrlTable(CrlTableView *view, CrlTableModel *model)
{
    return showWithRemoveButtons(view, model, CrlTableModel::RemoveColumn);
}

RemoveButtonColumnDelegate *setUpFirmwareTable(FirmwareTableView *view, FirmawareTableModel *model)
{
    return showWithRemoveButtons(view, model, FirmawareTableModel::RemoveColumn);
}

QPoint removeButtonCentre(const QTableView *view, const QModelIndex &index)
{
    const QRect cell = view->visualRect(index);
    // Half of the 16-pixel picture lies beyond the 10-pixel margin: a cell whose right edge is 539
    // gives x = 521.
    return QPoint(cell.right() - 10 - 8, cell.center().y());
}

}  // namespace uitest
