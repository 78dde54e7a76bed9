#include "services/async_task.h"

AsyncTask::AsyncTask(std::function<void()> work, std::function<void()> interrupt)
    : work_(std::move(work)), interrupt_(std::move(interrupt))
{
    moveToThread(&thread_);
    // Direct: the work runs in the new thread right after it starts, and the
    // exit request makes the thread end without entering an event loop.
    connect(&thread_, &QThread::started, this, &AsyncTask::runWork, Qt::DirectConnection);
}

AsyncTask::~AsyncTask()
{
    thread_.wait();
    acknowledgeFinishedWork();
}

void AsyncTask::start()
{
    thread_.start(QThread::InheritPriority);
}

void AsyncTask::interrupt()
{
    if (interrupt_)
        interrupt_();
}

bool AsyncTask::isRunning() const
{
    return thread_.isRunning();
}

bool AsyncTask::isFinished() const
{
    return thread_.isFinished();
}

void AsyncTask::wait()
{
    thread_.wait();
    acknowledgeFinishedWork();
}

void AsyncTask::acknowledgeFinishedWork() const
{
    (void)workDone_.load(std::memory_order_acquire);
}

void AsyncTask::runWork()
{
    if (work_)
        work_();
    workDone_.store(true, std::memory_order_release);
    thread_.exit(0);
}

std::unique_ptr<AsyncTask> makeAsyncTask(std::function<void()> work, std::function<void()> interrupt)
{
    return std::make_unique<AsyncTask>(std::move(work), std::move(interrupt));
}
