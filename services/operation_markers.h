#pragma once
// Marker entries that bracket one operation in an action log's buffer.
#include <QString>
#include <QStringList>

inline constexpr char kOperationStartMarker[] = "<!-- operation-start-marker -->";
inline constexpr char kOperationEndMarker[] = "<!-- operation-end-marker -->";

bool isOperationMarker(const QString &entry);

// Removes the entries from the first start marker to the first end marker,
// both included, when both exist and the start marker comes first; entries
// before the first start marker are never removed.
void dropOldestOperation(QStringList &entries);
