/*
 * Starts Xvfb as a child process, reads the display number from its standard output and turns it
 * into the name display() returns. A failed start does not throw: the name stays empty, so callers
 * check running().
 */
#include "testing/program/x_server.h"

#include <QElapsedTimer>

namespace vlprogramtest {

namespace {

constexpr int kStartMs = 30000;

}  // namespace

XServer::XServer()
{
    server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                          QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                          QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
                                          QStringLiteral("tcp")});
    // Xvfb writes the display's number, a line, once it listens.
    QElapsedTimer waited;
    waited.start();
    std::string written;
    server_.waitForStarted(kStartMs);
    // The number may arrive in pieces: "9" and then "9\n" gives ":99". Waiting a second at a time
    // lets the loop notice the overall limit.
    while (server_.state() == QProcess::Running && written.find('\n') == std::string::npos &&
           waited.elapsed() < kStartMs) {
        server_.waitForReadyRead(1000);
        written += server_.readAllStandardOutput().toStdString();
    }
    const std::size_t end = written.find('\n');
    if (end != std::string::npos)
        display_ = ":" + written.substr(0, end);
}

XServer::~XServer()
{
    server_.terminate();
    // kill() follows when terminate() has not worked within five seconds; the last wait keeps the
    // QProcess from being destroyed with its child still running.
    if (!server_.waitForFinished(5000))
        server_.kill();
    server_.waitForFinished();
}

}  // namespace vlprogramtest
