/*
 * Waits for exposure before asking for activation, so a window that never appears is given up
 * early.
 */
#include "testing/gui/show.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace guitest {

bool showActive(QWidget *window)
{
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    window->activateWindow();
    QApplication::setActiveWindow(window);
    return QTest::qWaitForWindowActive(window);
}

}  // namespace guitest
