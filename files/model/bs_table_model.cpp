#include "files/model/bs_table_model.h"

#include "files/business_system_list.h"
#include "files/business_system_list_file.h"

#include <algorithm>

namespace {

// Status picture, the four fields, the remove button.
constexpr int kColumnCount = 6;

}  // namespace

BsTableModel::BsTableModel(QObject *parent) : QAbstractTableModel(parent) {}

QByteArray BsTableModel::toListBytes() const
{
    return businessSystemListText(rows_);
}

void BsTableModel::readFile(const QString &path)
{
    appendBusinessSystemListFile(path, rows_);
    sourceFile_ = path;
}

BusinessSystem BsTableModel::parseLine(const QString &line)
{
    return parseBusinessSystemLine(line);
}

std::vector<BusinessSystem> BsTableModel::rowsWithThumbprints()
{
    for (BusinessSystem &row : rows_)
        row.thumbprint = row.computeThumbprint();
    return rows_;
}

bool BsTableModel::allFieldsFilled() const
{
    return std::all_of(rows_.begin(), rows_.end(), [](const BusinessSystem &row) { return row.hasAllFields(); });
}

int BsTableModel::rowCount(const QModelIndex &) const
{
    return static_cast<int>(rows_.size());
}

int BsTableModel::columnCount(const QModelIndex &) const
{
    return kColumnCount;
}

// The table's roles (texts, marks of missing fields, editing) come with its
// view; until then the model shows nothing.
QVariant BsTableModel::data(const QModelIndex &, int) const
{
    return {};
}
