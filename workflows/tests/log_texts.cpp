/*
 * Cuts the last operation out of an action log and checks the order of its lines.
 */
#include "workflows/tests/log_texts.h"

#include "services/action_log.h"
#include "services/operation_markers.h"

namespace workflowstest {

QStringList lastOperationTexts(const ActionLog &log)
{
    const QStringList lines = log.lines();
    QStringList texts;
    // Without a start marker lastIndexOf gives -1, and mid then returns the whole log.
    for (const QString &line : lines.mid(lines.lastIndexOf(kOperationStartMarker)))
        texts << (isOperationMarker(line) ? line : line.mid(ActionLog::timestamp().size()));
    return texts;
}

bool containsInOrder(const QStringList &texts, const QStringList &expected)
{
    int from = 0;
    for (const QString &text : expected) {
        from = texts.indexOf(text, from);
        if (from < 0)
            return false;
        // Steps past the match, so one line cannot serve two expected texts.
        ++from;
    }
    return true;
}

}  // namespace workflowstest
