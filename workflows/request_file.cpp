/*
 * Streams text into a QSaveFile, in the order open(), write(), commit().
 */
#include "workflows/request_file.h"

#include <QTextStream>

RequestFile::RequestFile(const QString &path) : file_(path) {}

bool RequestFile::open()
{
    return file_.open(QIODevice::WriteOnly | QIODevice::Text);
}

bool RequestFile::write(const QString &pem)
{
    QTextStream stream(&file_);
    stream.setCodec("UTF-8");
    stream << pem;
    // Without it, text still in the stream's buffer would escape the check below.
    stream.flush();
    return stream.status() == QTextStream::Ok && file_.error() == QFileDevice::NoError;
}

bool RequestFile::commit()
{
    return file_.commit();
}
