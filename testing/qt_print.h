#pragma once
// GoogleTest prints Qt strings as text (UTF-8) instead of byte dumps.
#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

inline void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << '{';
    for (int i = 0; i < list.size(); ++i) {
        *out << (i ? ", " : "");
        PrintTo(list[i], out);
    }
    *out << '}';
}
