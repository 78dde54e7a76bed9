/*
 * Keeps two parallel lists, paths_ and images_, where entry i of both belongs to row i. addFile()
 * appends to both and removeRows() erases the same range from both, each between the model's begin
 * and end calls so that attached views follow. data() serves only the paths; a run reads the
 * images through images().
 */
#include "ui/firmware_table_model.h"

#include <QFile>

#include <algorithm>
#include <stdexcept>

FirmawareTableModel::FirmawareTableModel(QObject *parent) : QAbstractTableModel(parent)
{
}

int FirmawareTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(images_.size());
}

int FirmawareTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FirmawareTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == FileColumn)
        return tr("ФАЙЛ");
    return QVariant();
}

QVariant FirmawareTableModel::data(const QModelIndex &index, int role) const
{
    // checkIndex() accepts an invalid index by default, hence the separate isValid() test.
    if (!(index.isValid() && checkIndex(index)) || index.column() != FileColumn)
        return QVariant();
    if (role == Qt::DisplayRole)
        return paths_.at(index.row());
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignLeft);
    return QVariant();
}

bool FirmawareTableModel::removeRows(int row, int count, const QModelIndex &parent)
{
    if (parent.isValid() || row < 0 || count < 1 || row + count > rowCount())
        return false;
    // The last row is inclusive: removing 2 rows from row 1 announces rows 1 to 2.
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    images_.erase(images_.begin() + row, images_.begin() + row + count);
    paths_.erase(paths_.begin() + row, paths_.begin() + row + count);
    endRemoveRows();
    return true;
}

void FirmawareTableModel::addFile(const QString &path)
{
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(("Не удалось прочитать файл c прошивкой: " + path).toStdString());
    // Parsed before anything changes, so a throw here leaves both lists as they were.
    FirmwareImage image = readFirmwareImage(file.readAll());
    // A duplicate returns without an error and its path is not added either, which keeps the lists
    // aligned.
    if (std::any_of(images_.begin(), images_.end(),
                    [&image](const FirmwareImage &held) { return held.sha256 == image.sha256; }))
        return;
    const int position = rowCount();
    beginInsertRows(QModelIndex(), position, position);
    images_.push_back(std::move(image));
    paths_.append(path);
    endInsertRows();
    emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}
