// A Qt program that does nothing but take its platform as Qt takes it from
// the environment and the arguments, for tests that compare what Qt loads
// with what the workstation refuses. It ends before any event runs, so a
// platform it loaded never serves anything. Without a platform that starts
// it ends with status 2 instead of aborting (and leaving a core).
#include <QGuiApplication>

#include <unistd.h>

int main(int argc, char **argv)
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &) {
        if (type == QtFatalMsg)
            ::_exit(2);
    });
    QGuiApplication application(argc, argv);
    return 0;
}
