/*
 * Keeps a caption and the latest step per token under one mutex. Each change rebuilds the whole
 * text before the lock is released, so the returned text matches that change.
 */
#include "ui/progress_text.h"

#include <QCoreApplication>
#include <QStringList>

QString ProgressText::setCaption(const QString &caption)
{
    std::lock_guard<std::mutex> lock(mutex_);
    caption_ = caption;
    return textLocked();
}

QString ProgressText::setTokenLine(const QString &serial, const QString &step)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_[serial] = step;
    return textLocked();
}

QString ProgressText::dropTokenLines()
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    return textLocked();
}

// The caller must hold the mutex; it is not recursive, so locking here would deadlock.
QString ProgressText::textLocked() const
{
    QStringList lines{caption_};
    for (auto line = lines_.constBegin(); line != lines_.constEnd(); ++line)
        lines << QCoreApplication::translate("InitTokensView", "Токен %1: %2").arg(line.key(), line.value());
    return lines.join('\n');
}
