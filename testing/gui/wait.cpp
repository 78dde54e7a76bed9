/*
 * Polls a condition while Qt events keep being processed, so the timers and queued signals it
 * depends on can still arrive.
 */
#include "testing/gui/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace guitest {

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        // The final check catches a condition that came true after the loop's test.
        if (elapsed.elapsed() > timeoutMs)
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace guitest
