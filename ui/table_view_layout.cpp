#include "ui/table_view_layout.h"

#include <QEvent>
#include <QHeaderView>
#include <QTableView>

#include <algorithm>

namespace {

constexpr int kRowHeight = 23;

// Stretches a view's last column while the title fits, else gives it the
// title's width. Acts when the view is resized and whenever a column
// changes its width (columns sized to their contents do as rows come, and
// the certificate view shares its width out on every resize).
class LastTitleKeeper : public QObject {
public:
    explicit LastTitleKeeper(QTableView *view) : QObject(view), view_(view)
    {
        view->viewport()->installEventFilter(this);
        connect(view->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { apply(); });
    }

protected:
    bool eventFilter(QObject * /*watched*/, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            apply();
        return false;
    }

private:
    void apply()
    {
        // Its own changes resize sections again.
        if (applying_)
            return;
        applying_ = true;
        fit();
        applying_ = false;
    }

    void fit()
    {
        QHeaderView *header = view_->horizontalHeader();
        const int last = header->count() - 1;
        if (last < 0)
            return;
        const int others = header->length() - header->sectionSize(last);
        const int title = header->sectionSizeHint(last);
        const bool room = view_->viewport()->width() - others >= title;
        if (header->stretchLastSection() != room)
            header->setStretchLastSection(room);
        if (!room && header->sectionSize(last) != title)
            header->resizeSection(last, title);
    }

    QTableView *view_;
    bool applying_ = false;
};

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

void keepLastColumnTitleWhole(QTableView *view)
{
    new LastTitleKeeper(view);
}
