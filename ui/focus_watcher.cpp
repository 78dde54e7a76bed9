/*
 * Turns the parent's FocusIn and FocusOut events into one boolean signal.
 */
#include "ui/focus_watcher.h"

#include <QEvent>

FocusWatcher::FocusWatcher(QObject *parent) : QObject(parent)
{
    if (parent)
        parent->installEventFilter(this);
}

bool FocusWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent()) {
        if (event->type() == QEvent::FocusIn)
            emit focusChanged(true);
        else if (event->type() == QEvent::FocusOut)
            emit focusChanged(false);
    }
    // False lets the event go on to the parent.
    return false;
}
