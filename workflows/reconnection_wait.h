#pragma once
// The wait for one token to come back after its restart, in the thread that
// waits (a task of the initialisation run): it ends when the monitor
// reports the token, when the run stops every reconnection (stopReset), or
// when the token's own time-out passes.
//
// The wait is itself the receiver, in the waiting thread, of connections
// made by signature: a queued call then reaches a slot of this object, and
// no functor object of ours is shared with the reporting threads. (A
// connection to a lambda owns such a functor; after the wait disconnects,
// the monitor's thread, still emitting, may delete it, ordered after the
// functor's last run only by Qt's own reference count, which the thread
// sanitizer cannot see.) The connections go with the object, in this thread.
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QTimer>

class ReconnectionWait : public QObject {
    Q_OBJECT
public:
    // stopper: the object whose stopReset() ends every wait (the model).
    // Connects to the monitor's tokenConnected and to stopper's stopReset,
    // queued into this thread: a report that comes before wait() is called
    // waits in the queue and ends the wait at once. Throws std::logic_error
    // when a connection fails.
    ReconnectionWait(const QString &serial, const QObject *stopper);

    // Starts the token's own time-out (before the restart it waits for).
    void startTimer(int timeoutMs);
    // Handles this thread's events until the wait ends; true when the
    // token's own time-out ended it.
    bool wait();

private slots:
    void onTokenConnected(const QString &serial);
    void onTimeout();

private:
    const QString serial_;
    QEventLoop loop_;
    QTimer timer_;
    bool timedOut_ = false;
};
