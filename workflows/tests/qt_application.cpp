/*
 * Creates the process's Qt application object on the first call and keeps one that already exists.
 */
#include "workflows/tests/qt_application.h"

#include <QGuiApplication>

namespace workflowstest {

void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    // QGuiApplication keeps references to argc and argv, so both must live as long as it does.
    static int argc = 1;
    static char name[] = "workflows_test";
    static char *argv[] = {name, nullptr};
    static QGuiApplication *app = new QGuiApplication(argc, argv);
    (void)app;
}

}  // namespace workflowstest
