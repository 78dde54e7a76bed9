#include "services/action_log.h"

#include "services/action_log_file.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <mutex>
#include <stdexcept>

namespace {

std::runtime_error fileError(const char *what, const QString &path)
{
    return std::runtime_error((QString::fromUtf8(what) + path).toUtf8().toStdString());
}

}  // namespace

ActionLog &ActionLog::instance()
{
    // A function-local static is initialised exactly once, even when several
    // threads ask first; the log lives until the process ends.
    static ActionLog *const global = new ActionLog();
    return *global;
}

ActionLog::ActionLog(const QString &suffix) : suffix_(suffix) {}

ActionLog &ActionLog::append(const QString &text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Stamped under the mutex, so the buffer's order is the time order.
    lines_.append(timestamp() + text);
    return *this;
}

ActionLog &ActionLog::append(const char *utf8Text)
{
    return append(QString::fromUtf8(utf8Text));
}

ActionLog &ActionLog::append(const QByteArray &utf8Text)
{
    return append(QString::fromUtf8(utf8Text));
}

QString ActionLog::timestamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("[HH:mm:ss:zzz] "));
}

void ActionLog::beginOperation()
{
    std::lock_guard<std::mutex> lock(mutex_);
    dropOldestOperation(lines_);
    lines_.append(QLatin1String(kOperationStartMarker));
}

void ActionLog::endOperation()
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.append(QLatin1String(kOperationEndMarker));
}

void ActionLog::write()
{
    // Asked before taking the log's mutex, which stays the innermost lock.
    const QString appDir = actionLogApplicationDir();
    std::lock_guard<std::mutex> lock(mutex_);
    const QDateTime now = QDateTime::currentDateTime();
    const QString folder = ensureActionLogFolder(appDir);
    const QString path = folder + QDir::separator()
                         + actionLogFileName(QCoreApplication::applicationName(), now, suffix_);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw fileError("Невозможно создать файл с журналом действий по пути:", folder);
    const QByteArray content = actionLogFileContent(now, lines_);
    // A full disk must not pass for a written log.
    const bool written = file.write(content) == content.size() && file.flush();
    file.close();
    if (!written || file.error() != QFileDevice::NoError)
        throw fileError("Невозможно записать файл с журналом действий по пути:", path);
}

QStringList ActionLog::lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void logException(const std::exception &e, ActionLog &log)
{
    log.append(QStringLiteral("[Ошибка] ") + QString::fromUtf8(e.what()));
    log.endOperation();
    log.write();
    ActionLog::instance().write();
}
