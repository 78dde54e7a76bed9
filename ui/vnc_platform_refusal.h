#pragma once
// Qt's VNC platform serves the window, without a password, to anyone who
// reaches its TCP port on any address of the machine. Its plugin opens the
// port once the event loop runs; the request is refused before the
// application object exists, so that Qt does not even load the plugin.
// QT_QPA_PLATFORM and every value Qt may take from a "-platform" argument
// count (qt_platform_arguments.h says how Qt pairs options with values), each
// a ';'-separated list of plugin names that Qt tries in turn, a name's
// options after ':', the name in any case. A request that Qt would leave
// for a later one counts too: a refusal too many costs nothing. The
// platform Qt loaded is checked once more after start, in case Qt reached
// it some other way; the port is not open yet then.
#include <QByteArray>
#include <QString>

// `environment` is QT_QPA_PLATFORM's value; argv[0] is the program.
bool requestsVncPlatform(const QByteArray &environment, int argc, const char *const *argv);

// The platform QGuiApplication::platformName() names is Qt's VNC one.
bool isVncPlatform(const QString &platformName);

// Tells the operator on standard error how to see the window from elsewhere
// instead.
void reportVncPlatformRefused();
