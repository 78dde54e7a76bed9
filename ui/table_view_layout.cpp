#include "ui/table_view_layout.h"

#include <QHeaderView>
#include <QTableView>

#include <algorithm>

namespace {

constexpr int kRowHeight = 23;

}  // namespace

void setFixedRowsAndStretchLastColumn(QTableView *view)
{
    QHeaderView *rows = view->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    // Qt keeps the default size at or above the minimum it derives from the
    // font, which some fonts (DejaVu Sans standing in for Segoe UI) put above
    // 23 pixels.
    rows->setMinimumSectionSize(std::min(rows->minimumSectionSize(), kRowHeight));
    rows->setDefaultSectionSize(kRowHeight);
    // A row holds one line: a wrapped second line would only show cut off.
    view->setWordWrap(false);
    view->horizontalHeader()->setStretchLastSection(true);
}

void setWeightedColumnWidths(QTableView *view, int space, std::initializer_list<std::pair<int, int>> weights)
{
    for (const auto &[column, weight] : weights)
        view->setColumnWidth(column, static_cast<int>(space / 100.0 * weight));
}
