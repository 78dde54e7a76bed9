/*
 * Renders a widget into a PNG under the build tree, making the area's folder on the way, so that a
 * picture needs no set-up call first.
 */
#include "testing/gui/screenshots.h"

#include "testing/paths.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QWidget>

namespace guitest {

QString screenshotDir(const QString &area)
{
    const QString dir = QString::fromStdString(vltest::buildDir()) + "/screenshots/" + area;
    QDir().mkpath(dir);
    return dir;
}

QString saveScreenshot(QWidget *widget, const QString &area, const QString &name)
{
    const QString platform = QGuiApplication::platformName();
    const QString suffix = platform == "offscreen" ? QString() : "-" + platform;
    const QString path = screenshotDir(area) + "/" + name + suffix + ".png";
    // A widget that was never shown may not have had its style applied yet.
    widget->ensurePolished();
    return widget->grab().save(path, "PNG") ? path : QString();
}

}  // namespace guitest
