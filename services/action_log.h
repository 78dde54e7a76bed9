#pragma once
// The workstation's operation journal: timestamped lines kept in memory and
// written to a file in the folder "logs" beside the program when a caller
// asks for it (the workflows do on their failure paths).
//
// Operations are bracketed by marker lines; beginning an operation drops the
// oldest complete one, so a long-running workstation does not keep every
// finished operation in memory. Lines before the first operation stay.
//
// Every operation takes the log's own mutex for its whole duration. That
// mutex is always the innermost lock: callers may hold their own locks while
// logging, and nothing else is locked while it is held.
#include "services/operation_markers.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>
#include <mutex>

class ActionLog {
public:
    // The process-wide log (empty suffix); created on first use, never destroyed.
    static ActionLog &instance();

    // suffix: empty for the global log, the token's serial number for a
    // per-token log; it only shapes the file name.
    explicit ActionLog(const QString &suffix = QString());
    ActionLog(const ActionLog &) = delete;
    ActionLog &operator=(const ActionLog &) = delete;

    // Appends timestamp() + text as one entry (line breaks inside the text
    // stay inside the entry). The char and byte-array forms take UTF-8.
    ActionLog &append(const QString &text);
    ActionLog &append(const char *utf8Text);
    ActionLog &append(const QByteArray &utf8Text);

    // "[HH:mm:ss:zzz] " of the current local time: the prefix of every line.
    static QString timestamp();

    // Drops the oldest complete operation, then appends the start marker.
    void beginOperation();
    // Appends the end marker.
    void endOperation();

    // Writes the whole buffer (markers left out) to a new file
    // "logs/Лог <application name> от <d-M-yy H.m.s.ms>[_<suffix>].log",
    // truncating a file of the same name. The buffer is kept.
    // Throws std::runtime_error when the folder or the file cannot be
    // created or the file cannot be written completely.
    void write();

    QStringList lines() const;  // a copy of the buffer, markers included
    QString suffix() const { return suffix_; }

private:
    // A plain non-recursive mutex; std::mutex rather than QMutex so that the
    // thread sanitizer sees every hand-over (QMutex's contended path lives in
    // the uninstrumented Qt library).
    mutable std::mutex mutex_;
    QStringList lines_;
    const QString suffix_;
};

// Appends "[Ошибка] " + e.what() to log, ends its operation, writes it, then
// writes the global log. A failure of the first write propagates (the global
// log is then not written).
void logException(const std::exception &e, ActionLog &log);
