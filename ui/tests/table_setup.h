#pragma once
// The tables as the pages set them up: each view with its model and the
// delegates the pages install (remove buttons, check boxes, client types,
// completion).
#include "files/model/bs_table_model.h"
#include "ui/bs_table_view.h"
#include "ui/cert_table_model.h"
#include "ui/cert_table_view.h"
#include "ui/crl_table_model.h"
#include "ui/crl_table_view.h"
#include "ui/firmware_table_model.h"
#include "ui/firmware_table_view.h"
#include "ui/remove_button_column_delegate.h"

#include <QStringList>

namespace uitest {

RemoveButtonColumnDelegate *setUpBsTable(BsTableView *view, BsTableModel *model,
                                         const QStringList &completions = QStringList());
void setUpCertTable(CertTableView *view, CertTableModel *model);
RemoveButtonColumnDelegate *setUpCrlTable(CrlTableView *view, CrlTableModel *model);
RemoveButtonColumnDelegate *setUpFirmwareTable(FirmwareTableView *view, FirmawareTableModel *model);

// The centre of a cell's remove button picture (16 pixels, 10 from the
// cell's right edge).
QPoint removeButtonCentre(const QTableView *view, const QModelIndex &index);

}  // namespace uitest
