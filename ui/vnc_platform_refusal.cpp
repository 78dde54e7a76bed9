/*
 * Recognises Qt's VNC platform by name and prints the refusal. One check reads request strings
 * before start-up, the other compares the single platform name Qt reports. Both ignore letter
 * case.
 */
#include "ui/vnc_platform_refusal.h"

#include "ui/qt_platform_arguments.h"

#include <QStringList>

#include <cstdio>

namespace {

constexpr char kVncPlatform[] = "vnc";

// Options are cut off before comparing: "xcb;VNC:size=800x600" matches on its second entry, "vncx"
// does not.
bool namesVncPlatform(const QByteArray &request)
{
    // Qt does not trim: " vnc" is no plugin it finds.
    for (const QString &entry : QString::fromLocal8Bit(request).split(QLatin1Char(';')))
        if (entry.section(QLatin1Char(':'), 0, 0).toLower() == QLatin1String(kVncPlatform))
            return true;
    return false;
}

}  // namespace

bool requestsVncPlatform(const QByteArray &environment, int argc, const char *const *argv)
{
    // Tested by itself, so a VNC entry here counts whatever the arguments say.
    if (namesVncPlatform(environment))
        return true;
    for (const QByteArray &value : qtPlatformArguments(environment, argc, argv))
        if (namesVncPlatform(value))
            return true;
    return false;
}

bool isVncPlatform(const QString &platformName)
{
    return platformName.compare(QLatin1String(kVncPlatform), Qt::CaseInsensitive) == 0;
}

void reportVncPlatformRefused()
{
    std::fputs("Qt's VNC platform serves the window, without a password, to anyone who\n"
               "reaches its TCP port on any address of this machine. Serve it to yourself\n"
               "alone:\n"
               "    ./scripts/run-vnc.sh\n",
               stderr);
}
