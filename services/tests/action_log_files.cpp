/*
 * Gives log tests an application object, a suffix for their file names, and the means to find such
 * files and check their line ends. A suffix from uniqueSuffix can be handed to logFileNames as its
 * filter, and the bytes from readAll can go straight to splitLogFile.
 */
#include "action_log_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <unistd.h>

#include <atomic>

namespace actionlogtest {

const char kAppName[] = "Ruvuzu Viredevezaziz";

void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    // QCoreApplication keeps references to argc and argv, so they must live as long as the
    // application object.
    static int argc = 1;
    static char arg0[] = "action_log_test";
    static char *argv[] = {arg0, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    app->setApplicationName(QString::fromUtf8(kAppName));
}

QString uniqueSuffix(const char *tag)
{
    static std::atomic<int> counter{0};
    // Tag "t" in process 41 gives "t41x1", then "t41x2".
    return QStringLiteral("%1%2x%3").arg(QLatin1String(tag)).arg(getpid()).arg(++counter);
}

QStringList logFileNames(const QString &folder, const QString &suffix)
{
    QStringList names;
    for (const QString &name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
        const bool matches = suffix.isEmpty() ? !name.contains(QLatin1Char('_'))
                                              : name.endsWith(QLatin1Char('_') + suffix + QStringLiteral(".log"));
        if (matches)
            names << name;
    }
    return names;
}

LogFileLines splitLogFile(const QByteArray &bytes)
{
    LogFileLines result;
    const QString text = QString::fromUtf8(bytes);
    QStringList parts = text.split(QStringLiteral("\r\n"));
    // "a\r\nb\r\n" splits into "a", "b" and an empty piece, dropped here. Empty input yields no
    // lines and stays ok.
    if (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();
    else
        result.lineEndsOk = false;  // the last line has no line end
    for (const QString &part : parts)
        if (part.contains(QLatin1Char('\r')) || part.contains(QLatin1Char('\n')))
            result.lineEndsOk = false;
    result.lines = parts;
    return result;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // An unopened file looks the same as an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

}  // namespace actionlogtest
