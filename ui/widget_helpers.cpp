#include "ui/widget_helpers.h"

#include <QStyle>
#include <QWindow>

void setPropertyAndRepolish(QWidget *widget, const char *name, const QVariant &value)
{
    widget->setProperty(name, value);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

WId nativeWindowHandle(const QWidget *widget)
{
    if (!widget)
        return 0;
    const QWidget *native = widget->windowHandle() ? widget : widget->nativeParentWidget();
    if (!native)
        return 0;
    QWindow *window = native->windowHandle();
    // winId() would create the platform window; an owner that has none yet
    // is reported as none.
    if (!window || !window->handle())
        return 0;
    return window->winId();
}
