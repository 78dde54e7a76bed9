#pragma once
// The text a run shows over the main window: a caption, then one line
// "Токен <serial>: <step>" per token in ascending serial order. The run
// reports from its worker threads (queued to the GUI thread); a mutex keeps
// the caption and the lines consistent for any caller all the same.
#include <QMap>
#include <QString>

#include <mutex>

class ProgressText {
public:
    // Each returns the whole text as it now reads.
    QString setCaption(const QString &caption);
    QString setTokenLine(const QString &serial, const QString &step);
    QString dropTokenLines();

private:
    QString textLocked() const;

    mutable std::mutex mutex_;
    QString caption_;
    QMap<QString, QString> lines_;  // serial -> step; the map's order is the serials' order
};
