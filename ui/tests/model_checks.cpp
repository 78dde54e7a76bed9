/*
 * Checks a table model from outside, as a view would use it: by reading its cells, by spying on
 * its change signals and by feeding it bad files. The spies count from the moment a StructureSpies
 * is constructed, so it has to exist before the change under test is made. None of the helpers
 * needs a concrete model type: they take the abstract model or a callable that adds a path.
 */
#include "ui/tests/model_checks.h"

#include "testing/temp_dir.h"

#include <QModelIndex>

#include <gtest/gtest.h>

#include <exception>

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

// The members are initialised in declaration order, so registered() runs just before layouts_ is
// built, the one spy that needs the types.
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
    // Arguments 0 and 1 of dataChanged are the top-left and bottom-right index: a change of rows 2
    // to 4 gives (2, 4).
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

void readEveryCell(const QAbstractItemModel &model)
{
    // The values are dropped, as running data() is the point. rowCount() without a parent covers
    // top-level rows.
    for (int row = 0; row < model.rowCount(); ++row)
        for (int column = 0; column < model.columnCount(); ++column)
            for (int role : {int(Qt::DisplayRole), int(Qt::DecorationRole), int(Qt::ToolTipRole),
                             int(Qt::ForegroundRole), int(Qt::UserRole) + 1})
                model.index(row, column).data(role);
}

void expectFileFailures(const std::function<void(const QString &)> &add, const QString &unreadable,
                        const QString &empty)
{
    vltest::TempDir dir;
    const QString missing = QString::fromStdString(dir.file("missing"));
    const QString emptyFile = QString::fromStdString(dir.file("empty"));
    const QString garbage = QString::fromStdString(dir.file("garbage"));
    vltest::writeFile(emptyFile.toStdString(), "");
    vltest::writeFile(garbage.toStdString(), "-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n");
    struct Case {
        QString path;
        QString text;  // empty: any text
    };
    // The missing path is never written above, which makes it the unreadable case.
    for (const Case &c : {Case{missing, unreadable + missing}, Case{emptyFile, empty + emptyFile}, Case{garbage, QString()}}) {
        try {
            add(c.path);
            ADD_FAILURE() << "no exception for " << c.path.toStdString();
        } catch (const std::exception &e) {
            if (!c.text.isEmpty()) {
                EXPECT_EQ(QString::fromUtf8(e.what()), c.text);
            }
        }
    }
}

}  // namespace uitest
