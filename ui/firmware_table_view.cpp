/*
 * Splits the whole width 90:10 between the path and the remove button, and greys the cells while
 * the view is read-only.
 */
#include "ui/firmware_table_view.h"

#include "ui/firmware_table_model.h"
#include "ui/table_view_layout.h"

#include <QResizeEvent>

FirmwareTableView::FirmwareTableView(QWidget *parent) : HighlightHoverRowTableView(parent)
{
    setFixedRowsAndStretchLastColumn(this);
}

void FirmwareTableView::resizeEvent(QResizeEvent *event)
{
    setWeightedColumnWidths(this, event->size().width(),
                            {{FirmawareTableModel::FileColumn, 90}, {FirmawareTableModel::RemoveColumn, 10}});
    HighlightHoverRowTableView::resizeEvent(event);
}

QStyleOptionViewItem FirmwareTableView::viewOptions() const
{
    QStyleOptionViewItem options = HighlightHoverRowTableView::viewOptions();
    // The base class only adds State_ReadOnly; clearing State_Enabled is what makes the style draw
    // the cells as disabled.
    if (isReadOnly())
        options.state &= ~QStyle::State_Enabled;
    return options;
}
