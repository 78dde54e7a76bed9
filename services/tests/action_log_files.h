#pragma once
// Helpers for tests that write action logs to files beside the test program.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace actionlogtest {

extern const char kAppName[];  // "Ruvuzu Viredevezaziz"

// The process's application object (created on first call, never destroyed),
// named like the workstation so that file names come out as in production.
void ensureApplication();

// A suffix no other test process uses, for telling our files apart.
QString uniqueSuffix(const char *tag);

// Files of the logs folder beside the program whose names end "_<suffix>.log",
// sorted by name; or, with an empty suffix, every file without "_" in its name.
QStringList logFileNames(const QString &folder, const QString &suffix);

// A log file split at its CR LF line ends. lineEndsOk is false when a lone CR
// or LF appears anywhere.
struct LogFileLines {
    QStringList lines;
    bool lineEndsOk = true;
};
LogFileLines splitLogFile(const QByteArray &bytes);

QByteArray readAll(const QString &path);

}  // namespace actionlogtest
