/*
 * Runs the stored function as the whole body of the thread.
 */
#include "token/classes/worker_thread.h"

WorkerThread::WorkerThread(std::function<void()> work, QObject *parent) : QThread(parent), work_(std::move(work))
{
}

void WorkerThread::run()
{
    work_();
}
