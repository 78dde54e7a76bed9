#pragma once
// How an action log becomes a file: the folder, the file name and the bytes.
#include <QDateTime>
#include <QString>
#include <QStringList>

// QCoreApplication::applicationDirPath(), asked by one log at a time: Qt fills
// its cache of the program's path unguarded, so first calls from several
// threads at once race (a leaked or torn path).
QString actionLogApplicationDir();

// appDir + separator + "logs"; created (one level) when missing. Throws
// std::runtime_error naming the folder when it cannot be created.
QString ensureActionLogFolder(const QString &appDir);

// "Лог " + appName + " от " + d-M-yy H.m.s.<ms> (nothing zero-padded but the
// year) + ("_" + suffix unless empty) + ".log".
QString actionLogFileName(const QString &appName, const QDateTime &when, const QString &suffix);

// "<system name> <interface language> <bitness>-бита", the system line of
// every file's header.
QString actionLogSystemLine();

// The whole file: the header (rule with the time, system line, version line,
// an empty line) and every entry except the markers, UTF-8, each line ended
// by CR LF (a line break inside an entry too).
QByteArray actionLogFileContent(const QDateTime &when, const QStringList &entries);
