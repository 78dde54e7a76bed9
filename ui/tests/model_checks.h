#pragma once
// Helpers shared by the table-model tests.
#include <QAbstractItemModel>
#include <QSignalSpy>
#include <QString>

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

// Readable QStrings (and lists of them) in GoogleTest's messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace uitest {

// What the views do while a pass runs: read every role of every cell.
void readEveryCell(const QAbstractItemModel &model);

// Adding an unreadable, an empty and a malformed file throws; the first two
// with `unreadable` or `empty` followed by the path. `add` adds a file.
void expectFileFailures(const std::function<void(const QString &)> &add, const QString &unreadable,
                        const QString &empty);

// Counts the structural notifications a view acts on.
class StructureSpies {
public:
    explicit StructureSpies(const QAbstractItemModel &model);
    int inserted() const { return inserted_.count(); }
    int removed() const { return removed_.count(); }
    int changed() const { return changed_.count(); }
    int layouts() const { return layouts_.count(); }
    int total() const { return inserted() + removed() + changed() + layouts(); }
    // The rows each dataChanged covered, as (first, last).
    std::vector<std::pair<int, int>> changedRows() const;
    std::vector<std::pair<int, int>> changedColumns() const;

private:
    QSignalSpy inserted_;
    QSignalSpy removed_;
    QSignalSpy changed_;
    QSignalSpy layouts_;
};

}  // namespace uitest
