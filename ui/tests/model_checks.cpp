#include "ui/tests/model_checks.h"

#include <QModelIndex>

namespace uitest {

namespace {

// QSignalSpy needs the argument types of layoutChanged registered.
const QAbstractItemModel &registered(const QAbstractItemModel &model)
{
    qRegisterMetaType<QList<QPersistentModelIndex>>();
    qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
    return model;
}

}  // namespace

StructureSpies::StructureSpies(const QAbstractItemModel &model)
    : inserted_(&model, &QAbstractItemModel::rowsInserted),
      removed_(&model, &QAbstractItemModel::rowsRemoved),
      changed_(&model, &QAbstractItemModel::dataChanged),
      layouts_(&registered(model), &QAbstractItemModel::layoutChanged)
{
}

std::vector<std::pair<int, int>> StructureSpies::changedRows() const
{
    std::vector<std::pair<int, int>> rows;
    for (const QList<QVariant> &arguments : changed_)
        rows.emplace_back(arguments[0].toModelIndex().row(), arguments[1].toModelIndex().row());
    return rows;
}

std::vector<std::pair<int, int>> StructureSpies::changedColumns() const
{
    std::vector<std::pair<int, int>> columns;
    for (const QList<QVariant> &arguments : changed_)
        columns.emplace_back(arguments[0].toModelIndex().column(), arguments[1].toModelIndex().column());
    return columns;
}

}  // namespace uitest
