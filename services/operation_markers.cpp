/*
 * Recognises the marker entries and cuts the first bracketed operation out of a buffer.
 */
#include "services/operation_markers.h"

bool isOperationMarker(const QString &entry)
{
    return entry == QLatin1String(kOperationStartMarker) || entry == QLatin1String(kOperationEndMarker);
}

void dropOldestOperation(QStringList &entries)
{
    const int start = entries.indexOf(QLatin1String(kOperationStartMarker));
    const int end = entries.indexOf(QLatin1String(kOperationEndMarker));
    // With markers at 2 and 5, entries 2 to 5 go; a missing marker is -1 and nothing changes.
    if (start >= 0 && end > start)
        entries.erase(entries.begin() + start, entries.begin() + end + 1);
}
