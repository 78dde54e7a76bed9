#pragma once
// The lines of an action log as the tests compare them.
#include <QString>
#include <QStringList>

class ActionLog;

namespace workflowstest {

// The log's entries from its last start marker on (beginning an operation
// drops older ones), each without its time stamp; the markers as they are.
QStringList lastOperationTexts(const ActionLog &log);

// Whether `expected` appears in `texts` in this order (other lines, from
// other threads, may stand between).
bool containsInOrder(const QStringList &texts, const QStringList &expected);

}  // namespace workflowstest
