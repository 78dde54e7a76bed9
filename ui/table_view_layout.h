#pragma once
// Layout shared by the workstation's table views.
#include <initializer_list>
#include <utility>

class QTableView;

// The width of the status picture's column in the pages' tables (the
// picture is 16 pixels wide).
inline constexpr int kStatusColumnWidth = 28;

// Rows of one line fixed at 23 pixels; the last column takes the width that
// is left.
void setFixedRowsAndStretchLastColumn(QTableView *view);

// Gives each (column, weight) pair int(space / 100 * weight) pixels; the
// weights of a view add up to 100.
void setWeightedColumnWidths(QTableView *view, int space, std::initializer_list<std::pair<int, int>> weights);

// The stretched last column takes the width that is left, but not less than
// its title needs: a view too narrow for that scrolls sideways instead of
// cutting the title.
void keepLastColumnTitleWhole(QTableView *view);
