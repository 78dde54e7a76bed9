#pragma once
// The model and delegates the workstation's tables are shown with: the
// hover highlight on every column, check boxes in a certificate table's
// archived and install columns, remove buttons in the last column of the
// other tables.
class CertTableModel;
class CertTableView;
class HighlightHoverRowTableView;
class QAbstractItemModel;
class RemoveButtonColumnDelegate;

void showCertTable(CertTableView *view, CertTableModel *model);
// The remove buttons' delegate, whose rowRemoved the owner connects.
RemoveButtonColumnDelegate *showWithRemoveButtons(HighlightHoverRowTableView *view, QAbstractItemModel *model,
                                                  int removeColumn);
