/*
 * Judges a path by its file metadata alone, without opening it, and returns silently when a table
 * may go on to read it.
 */
#include "ui/input_file_check.h"

#include <QFileInfo>

#include <stdexcept>

void checkInputFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return;  // the table's own read reports a missing file
    if (!info.isFile())
        throw std::runtime_error(("Не является обычным файлом: " + path).toStdString());
    if (info.size() > kMaxInputFileSize)
        throw std::runtime_error(("Файл больше 64 МиБ: " + path).toStdString());
}
