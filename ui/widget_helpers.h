#pragma once
// Two helpers every view uses.
#include <QVariant>
#include <QWidget>

// Sets a dynamic property and re-polishes the widget, so that style-sheet
// selectors on the property (such as [result="true"]) take effect.
void setPropertyAndRepolish(QWidget *widget, const char *name, const QVariant &value);

// The native handle of the widget's window (its own, else its nearest native
// parent's); 0 when there is none or it has no platform window yet. Dialogs
// of other components take it as their owner.
WId nativeWindowHandle(const QWidget *widget);
