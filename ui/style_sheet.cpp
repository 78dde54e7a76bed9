/*
 * Reads a style sheet file in one go and decodes it.
 */
#include "ui/style_sheet.h"

#include <QFile>

QString readStyleSheet(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll().constData());
}
