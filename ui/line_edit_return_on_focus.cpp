/*
 * Filters the line edit's own events and, on each focus gain, queues a move of the cursor to
 * position 0.
 */
#include "ui/line_edit_return_on_focus.h"

#include <QEvent>

LineEditReturnOnFocus::LineEditReturnOnFocus(QWidget *parent) : QLineEdit(parent)
{
    installEventFilter(this);
}

bool LineEditReturnOnFocus::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn) {
        if (auto *edit = qobject_cast<QLineEdit *>(watched)) {
            // Queued: it must run after the line edit's own focus handling.
            QMetaObject::invokeMethod(this, "resetCursor", Qt::QueuedConnection,
                                      Q_ARG(QWidget *, edit));
        }
    }
    return QLineEdit::eventFilter(watched, event);
}

// Called by its name as a string, so a rename or another parameter type fails at run time, not at
// compile time.
void LineEditReturnOnFocus::resetCursor(QWidget *edit)
{
    if (auto *lineEdit = qobject_cast<QLineEdit *>(edit))
        lineEdit->setCursorPosition(0);
}
