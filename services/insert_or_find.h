#pragma once
// One "insert unless present, then give the row's key" step of a catalogue
// (services/sql_catalogue.h) on the accessor's connection.
#include "services/sql_catalogue.h"

#include <QSqlDatabase>
#include <QVariant>

#include <functional>

class SqlStatement;

// Runs the step: the key of the row (the first column of the first row the
// last statement gives), which `isKey` must accept, else throws the failure
// text of that statement. `bindRow` binds the row's values, `bindKey` those
// of the SELECTs.
QVariant insertOrFind(const QSqlDatabase &database, const InsertOrFind &step,
                      const std::function<void(SqlStatement &)> &bindRow,
                      const std::function<void(SqlStatement &)> &bindKey,
                      const std::function<bool(const QVariant &)> &isKey);
