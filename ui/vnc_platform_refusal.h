#pragma once
// Qt's VNC platform serves the window, without a password, to anyone who
// reaches its TCP port on any address of the machine, and its plugin opens
// that port while the application object is built. So the request is read
// before that object exists, as Qt reads it: QT_QPA_PLATFORM and the value
// after a "-platform" or "--platform" argument ("-platform=vnc" is not
// Qt's), each a ';'-separated list of plugin names that Qt tries in turn,
// a name's options after ':', the name in any case. Every request counts,
// also one that Qt would leave for a later one: which one Qt takes depends
// on how it pairs each option with its value, and a refusal too many costs
// nothing. The platform Qt loaded is checked once more after start, in case
// Qt reached it some other way.
#include <QByteArray>
#include <QString>

// `environment` is QT_QPA_PLATFORM's value; argv[0] is the program.
bool requestsVncPlatform(const QByteArray &environment, int argc, const char *const *argv);

// The platform QGuiApplication::platformName() names is Qt's VNC one.
bool isVncPlatform(const QString &platformName);

// Tells the operator on standard error how to see the window from elsewhere
// instead, as scripts/run.sh does.
void reportVncPlatformRefused();
