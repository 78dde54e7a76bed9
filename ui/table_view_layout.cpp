#include "ui/table_view_layout.h"

#include <QHeaderView>
#include <QTableView>

void setFixedRowsAndStretchLastColumn(QTableView *view)
{
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(23);
    view->horizontalHeader()->setStretchLastSection(true);
}

void setWeightedColumnWidths(QTableView *view, int space, std::initializer_list<std::pair<int, int>> weights)
{
    for (const auto &[column, weight] : weights)
        view->setColumnWidth(column, static_cast<int>(space / 100.0 * weight));
}
