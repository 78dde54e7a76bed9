/*
 * Runs the INSERT, then whichever SELECT applies, and takes the key from the last statement
 * executed. A key conflict swaps thenSelect for selectOnConflict.
 */
#include "services/insert_or_find.h"

#include "services/sql_statement.h"

#include <optional>

QVariant insertOrFind(const QSqlDatabase &database, const InsertOrFind &step,
                      const std::function<void(SqlStatement &)> &bindRow,
                      const std::function<void(SqlStatement &)> &bindKey,
                      const std::function<bool(const QVariant &)> &isKey)
{
    SqlStatement insert(database, step.statement);
    bindRow(insert);
    QString select = step.thenSelect;
    if (step.selectOnConflict.isEmpty())
        insert.exec();
    else if (!insert.execUnlessKeyConflict())
        select = step.selectOnConflict;  // another workstation has just recorded the row
    std::optional<SqlStatement> selected;
    if (!select.isEmpty()) {
        selected.emplace(database, select);
        bindKey(*selected);
        selected->exec();
    }
    // With no SELECT to run, the INSERT itself must yield the key. A rejected key is reported
    // through this same statement.
    SqlStatement &last = selected ? *selected : insert;
    const QVariant key = last.nextValue();
    if (!isKey(key))
        last.fail();
    return key;
}
