#include "ui/tests/table_setup.h"

#include "ui/check_box_column_delegate.h"
#include "ui/client_type_combo_box_column_delegate.h"
#include "ui/completer_column_delegate.h"
#include "ui/highlight_row_delegate.h"

namespace uitest {

RemoveButtonColumnDelegate *setUpBsTable(BsTableView *view, BsTableModel *model, const QStringList &completions)
{
    view->setModel(model);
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
    view->setModel(model);
    view->setItemDelegate(new HighlightRowDelegate(view, view));
    view->setItemDelegateForColumn(CertTableModel::ArchivedColumn, new CheckBoxColumnDelegate(view, view));
    view->setItemDelegateForColumn(CertTableModel::InstallColumn, new CheckBoxColumnDelegate(view, view));
}

namespace {

// Hover rows everywhere, remove buttons in one column.
RemoveButtonColumnDelegate *setUpWithRemoveButtons(HighlightHoverRowTableView *view, QAbstractItemModel *model,
                                                   int removeColumn)
{
    view->setModel(model);
    view->setItemDelegate(new HighlightRowDelegate(view, view));
    auto *remove = new RemoveButtonColumnDelegate(view, view);
    view->setItemDelegateForColumn(removeColumn, remove);
    return remove;
}

}  // namespace

RemoveButtonColumnDelegate *setUpCrlTable(CrlTableView *view, CrlTableModel *model)
{
    return setUpWithRemoveButtons(view, model, CrlTableModel::RemoveColumn);
}

RemoveButtonColumnDelegate *setUpFirmwareTable(FirmwareTableView *view, FirmawareTableModel *model)
{
    return setUpWithRemoveButtons(view, model, FirmawareTableModel::RemoveColumn);
}

QPoint removeButtonCentre(const QTableView *view, const QModelIndex &index)
{
    const QRect cell = view->visualRect(index);
    return QPoint(cell.right() - 10 - 8, cell.center().y());
}

}  // namespace uitest
