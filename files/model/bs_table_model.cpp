/*
 * Keeps the business systems as a vector of rows and presents them as a flat table with one
 * editable column per text field. Column numbers are turned into struct members in one place,
 * field(), and isField() guards it in reading, checking and editing alike. The warning picture,
 * the tooltip and the pink background are worked out from the row on each request, so an edit
 * needs only a notification to refresh them. Inserting and removing rows go through Qt's begin and
 * end calls, while reading a list file changes the rows silently.
 */
#include "files/model/bs_table_model.h"

#include "files/business_system_list.h"
#include "files/business_system_list_file.h"

#include <QColor>
#include <QPixmap>

#include <algorithm>

namespace {

const char kThinClient[] = "1";

// A range test, so it holds only while the four field columns stay next to each other in the
// Column enum.
bool isField(int column)
{
    return column >= BsTableModel::NameColumn && column <= BsTableModel::ClientTypeColumn;
}

// Every column other than the first three falls through to the client type, so callers check
// isField() first; otherwise the status column would read or overwrite clientType.
QString &field(BusinessSystem &system, int column)
{
    switch (column) {
    case BsTableModel::NameColumn:
        return system.name;
    case BsTableModel::InternetAddressColumn:
        return system.internetAddress;
    case BsTableModel::TlsServerColumn:
        return system.tlsServer;
    default:
        return system.clientType;
    }
}

const QString &field(const BusinessSystem &system, int column)
{
    // Casting const away lets both overloads share one switch; the other overload only picks a
    // member, and the result is const again on return.
    return field(const_cast<BusinessSystem &>(system), column);
}

}  // namespace

BsTableModel::BsTableModel(QObject *parent) : QAbstractTableModel(parent) {}

QByteArray BsTableModel::toListBytes() const
{
    return businessSystemListText(rows_);
}

void BsTableModel::readFile(const QString &path)
{
    appendBusinessSystemListFile(path, rows_);
    // The path is stored after the append, so an exception leaves sourceFile_ as it was. A second
    // call adds its rows after the earlier ones and replaces the path.
    sourceFile_ = path;
}

BusinessSystem BsTableModel::parseLine(const QString &line)
{
    return parseBusinessSystemLine(line);
}

// Sends no dataChanged, as no column shows the thumbprint. A later setData() leaves the stored
// value behind the edited fields until this is called again.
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

BsTableModel::FieldCheck BsTableModel::checkField(int row, int column) const
{
    // The column is tested first, so the row number matters only for field columns, where at()
    // throws std::out_of_range for a row that does not exist.
    if (!isField(column) || !field(rows_.at(static_cast<size_t>(row)), column).isEmpty())
        return {true, QString()};
    QString word;
    switch (column) {
    case NameColumn:
        word = tr("название");
        break;
    case InternetAddressColumn:
        word = tr("интернет-адрес");
        break;
    case TlsServerColumn:
        word = tr("TLS-сервер");
        break;
    default:
        word = tr("тип клиента");
    }
    return {false, tr("Поле не заполнено. Необходимо задать ") + word};
}

QModelIndex BsTableModel::firstEmptyCell() const
{
    for (int row = 0; row < rowCount(); ++row) {
        if (rows_[static_cast<size_t>(row)].hasAllFields())
            continue;
        // Starting at the status column is harmless: checkField() reports it ok, so the first hit
        // is a field.
        for (int column = StatusColumn; column <= ClientTypeColumn; ++column)
            if (!checkField(row, column).ok)
                return index(row, column);
    }
    return QModelIndex();
}

int BsTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int BsTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant BsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case NameColumn:
        return tr("НАЗВАНИЕ");
    case InternetAddressColumn:
        return tr("ИНТЕРНЕТ-АДРЕС");
    case TlsServerColumn:
        return tr("TLS-СЕРВЕР");
    case ClientTypeColumn:
        return tr("ТИП КЛИЕНТА");
    default:
        return QVariant();
    }
}

QVariant BsTableModel::data(const QModelIndex &index, int role) const
{
    // checkIndex() accepts the invalid root index, so isValid() has to be asked as well before the
    // row is used to index rows_.
    if (!(index.isValid() && checkIndex(index)))
        return QVariant();
    const BusinessSystem &system = rows_[static_cast<size_t>(index.row())];
    const int column = index.column();
    if (column == StatusColumn && role == Qt::DecorationRole)
        return system.hasAllFields() ? QVariant() : QPixmap(":/icons/warning.png");
    // From here on the column is one of the four fields, as field() and the checkField() message
    // need.
    if (!isField(column))
        return QVariant();
    const QString &text = field(system, column);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return text;
    case Qt::ToolTipRole:
        return text.isEmpty() ? QVariant(checkField(index.row(), column).message) : QVariant();
    case Qt::BackgroundRole:
        return text.isEmpty() ? QVariant(QColor("#fde7e7")) : QVariant();
    case Qt::TextAlignmentRole:
        return int(Qt::AlignLeft);
    default:
        return QVariant();
    }
}

Qt::ItemFlags BsTableModel::flags(const QModelIndex &index) const
{
    // The root index of a table has no flags (Qt's model contract).
    if (!(index.isValid() && checkIndex(index)))
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (isField(index.column()))
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool BsTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !isField(index.column()) || !(index.isValid() && checkIndex(index)))
        return false;
    field(rows_[static_cast<size_t>(index.row())], index.column()) = value.toString();
    // An empty role list tells views that any role may have changed: text, tooltip and background
    // all depend on the new value.
    emit dataChanged(index, index, {});
    // The row's warning picture may come or go with the field.
    const QModelIndex status = this->index(index.row(), StatusColumn);
    emit dataChanged(status, status, {Qt::DecorationRole});
    return true;
}

bool BsTableModel::insertRows(int row, int count, const QModelIndex &parent)
{
    // A row equal to rowCount() is allowed and appends.
    if (parent.isValid() || row < 0 || row > rowCount() || count < 1)
        return false;
    // Qt takes the first and last new row, both inclusive: two rows inserted at 1 are announced as
    // 1 to 2.
    beginInsertRows(QModelIndex(), row, row + count - 1);
    BusinessSystem empty;
    empty.clientType = kThinClient;
    rows_.insert(rows_.begin() + row, static_cast<size_t>(count), empty);
    sourceFile_.clear();
    endInsertRows();
    return true;
}

bool BsTableModel::removeRows(int row, int count, const QModelIndex &parent)
{
    // The source path survives a removal, unlike an insertion.
    if (parent.isValid() || row < 0 || count < 1 || row + count > rowCount())
        return false;
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    rows_.erase(rows_.begin() + row, rows_.begin() + row + count);
    endRemoveRows();
    return true;
}
