/*
 * Looks for a sign of a display or a chosen platform, first in the environment and then in the
 * arguments, and holds the advice printed when there is none.
 */
#include "ui/no_display_refusal.h"

#include "ui/qt_platform_arguments.h"

#include <cstdio>

bool lacksDisplay(const QProcessEnvironment &environment, int argc, const char *const *argv)
{
    // A variable set to an empty string counts as unset, so an empty DISPLAY alone does not let
    // the start go on.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!environment.value(QLatin1String(name)).isEmpty())
            return false;
    for (const QByteArray &platform : qtPlatformArguments(QByteArray(), argc, argv))
        if (!platform.isEmpty())
            return false;
    return true;
}

void reportNoDisplay()
{
    // Plain stdio, since this must work without an application object.
    std::fputs("There is no display to show the workstation's window on. Either serve the\n"
               "window over VNC to yourself alone (the VNC server listens on a private\n"
               "socket that you reach through SSH; the script says how):\n"
               "    ./scripts/run-vnc.sh\n"
               "or run it on a virtual X server nobody sees (package xvfb):\n"
               "    xvfb-run -a -s \"-screen 0 1280x1024x24\" ./scripts/run.sh\n",
               stderr);
}
