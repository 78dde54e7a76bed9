#include "services/multiple_task_executor.h"

MultipleTaskExecutor::MultipleTaskExecutor(QObject *parent) : QThread(parent) {}

MultipleTaskExecutor::~MultipleTaskExecutor()
{
    wait();
    // QThread::wait() hands over through Qt's own futex-based mutex, which
    // race detectors cannot see; reading the flag run() sets last makes the
    // ordering of its accesses before the tasks are destroyed explicit.
    (void)runDone_.load(std::memory_order_acquire);
}

void MultipleTaskExecutor::addTask(std::unique_ptr<AsyncTask> task)
{
    if (task)
        tasks_.push_back(std::move(task));
}

void MultipleTaskExecutor::execute()
{
    if (executed_.exchange(true))
        return;
    start(QThread::InheritPriority);
}

void MultipleTaskExecutor::run()
{
    emit started();
    for (auto &task : tasks_)
        task->start();
    for (auto &task : tasks_) {
        if (isInterruptionRequested() && task->isRunning())
            task->interrupt();
        task->wait();
    }
    if (!isInterruptionRequested())
        emit allDone();
    runDone_.store(true, std::memory_order_release);
}
