/*
 * Shows a model in a table view and sets its delegates: one for the view as a whole, then one for
 * particular columns, which Qt uses in place of the view's own there.
 */
#include "ui/table_delegates.h"

#include "ui/cert_table_model.h"
#include "ui/cert_table_view.h"
#include "ui/check_box_column_delegate.h"
#include "ui/highlight_row_delegate.h"
#include "ui/remove_button_column_delegate.h"

void showCertTable(CertTableView *view, CertTableModel *model)
{
    view->setModel(model);
    view->setItemDelegate(new HighlightRowDelegate(view, view));
    view->setItemDelegateForColumn(CertTableModel::ArchivedColumn, new CheckBoxColumnDelegate(view, view));
    view->setItemDelegateForColumn(CertTableModel::InstallColumn, new CheckBoxColumnDelegate(view, view));
}

RemoveButtonColumnDelegate *showWithRemoveButtons(HighlightHoverRowTableView *view, QAbstractItemModel *model,
                                                  int removeColumn)
{
    view->setModel(model);
    view->setItemDelegate(new HighlightRowDelegate(view, view));
    // Kept in a variable because the caller gets it back to connect to.
    auto *remove = new RemoveButtonColumnDelegate(view, view);
    view->setItemDelegateForColumn(removeColumn, remove);
    return remove;
}
