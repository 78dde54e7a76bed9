#include "ui/vnc_platform_refusal.h"

#include <QStringList>

#include <cstdio>
#include <cstring>

namespace {

constexpr char kVncPlatform[] = "vnc";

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
    if (namesVncPlatform(environment))
        return true;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
            // The value is taken whatever it looks like, as Qt takes it.
            if (namesVncPlatform(QByteArray(argv[++i])))
                return true;
        }
    }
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
