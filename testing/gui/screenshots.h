#pragma once
// Pictures of widgets for a human reviewer (never compared by tests).
#include <QString>

class QWidget;

namespace guitest {

// Grabs the widget (shown or not) and writes it as
// <build tree>/screenshots/<area>/<name>.png; under a platform other than
// offscreen (xcb under xvfb-run) the name gets "-<platform>" appended, so the
// two runs of the GUI tests keep their pictures side by side. Returns the
// path written, or an empty string when the file could not be written.
QString saveScreenshot(QWidget *widget, const QString &area, const QString &name);

// The folder <build tree>/screenshots/<area>, made if missing.
QString screenshotDir(const QString &area);

}  // namespace guitest
