/*
 * One event loop carries the whole wait: the awaited serial and the stop just quit it, while the
 * time-out also sets the flag that wait() returns.
 */
#include "workflows/reconnection_wait.h"

#include "token/classes/token_monitor.h"
#include "workflows/connect_checked.h"

ReconnectionWait::ReconnectionWait(const QString &serial, const QObject *stopper) : serial_(serial)
{
    timer_.setSingleShot(true);
    connectChecked(&timer_, SIGNAL(timeout()), this, SLOT(onTimeout()));
    // Queued because quit() does nothing on a loop that is not running yet: a stop emitted before
    // exec() stays pending.
    connectChecked(stopper, SIGNAL(stopReset()), &loop_, SLOT(quit()), Qt::QueuedConnection);
    connectChecked(&TokenMonitor::instance(), SIGNAL(tokenConnected(QString)), this,
                   SLOT(onTokenConnected(QString)), Qt::QueuedConnection);
}

void ReconnectionWait::onTokenConnected(const QString &serial)
{
    if (serial == serial_)
        loop_.quit();
}

void ReconnectionWait::onTimeout()
{
    timedOut_ = true;
    loop_.quit();
}

void ReconnectionWait::startTimer(int timeoutMs)
{
    timer_.start(timeoutMs);
}

bool ReconnectionWait::wait()
{
    loop_.exec();
    return timedOut_;
}
