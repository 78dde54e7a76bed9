/*
 * Takes each pass back and forth between two threads: startPass() launches the executor, whose
 * thread hands onStarted() and later onAllDone() to the GUI thread through callInGuiThread(), and
 * a queued onPassOver() then frees the executor and starts a pending pass. The mutex guards
 * handedOver_, callDone_ and stopped_. executor_ and pending_ have no lock, so request() and
 * stop() must be called in the GUI thread.
 */
#include "ui/validation_runner.h"

#include "services/multiple_task_executor.h"
#include "ui/cert_table_model.h"
#include "ui/crl_table_model.h"

ValidationRunner::ValidationRunner(CertTableModel &caModel, CertTableModel &rootModel, CrlTableModel &crlModel,
                                   QObject *parent)
    : QObject(parent), caModel_(caModel), rootModel_(rootModel), crlModel_(crlModel)
{
}

ValidationRunner::~ValidationRunner()
{
    // The tasks and connections capture this, so their threads must have ended before the members
    // go.
    stop();
}

void ValidationRunner::request()
{
    {
        std::lock_guard<std::mutex> lock(handOverMutex_);
        if (stopped_)
            return;
    }
    if (isRunning()) {
        pending_ = true;
        return;
    }
    startPass();
}

void ValidationRunner::startPass()
{
    pending_ = false;
    auto executor = std::make_unique<MultipleTaskExecutor>();
    executor->addTask(makeAsyncTask([this] { caModel_.checkAll(); }, [this] { caModel_.interruptChecking(); }));
    executor->addTask(makeAsyncTask([this] { rootModel_.checkAll(); }, [this] { rootModel_.interruptChecking(); }));
    executor->addTask(makeAsyncTask([this] { crlModel_.checkAll(); }, [this] { crlModel_.interruptChecking(); }));
    // Both run in the executor's thread, which waits in them.
    connect(
        executor.get(), &MultipleTaskExecutor::started, executor.get(),
        [this] { callInGuiThread([this] { onStarted(); }); }, Qt::DirectConnection);
    connect(
        executor.get(), &MultipleTaskExecutor::allDone, executor.get(),
        [this] {
            // False means stop() came first; it waits for the executor and frees it itself, so
            // onPassOver() is not needed.
            if (callInGuiThread([this] { onAllDone(); }))
                QMetaObject::invokeMethod(this, "onPassOver", Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    executor_ = std::move(executor);
    executor_->execute();
}

void ValidationRunner::onStarted()
{
    emit passStarted();
    caModel_.beginChecking();
    rootModel_.beginChecking();
    crlModel_.beginChecking();
}

void ValidationRunner::onAllDone()
{
    caModel_.endChecking();
    rootModel_.endChecking();
    crlModel_.endChecking();
    emit passFinished();
}

void ValidationRunner::onPassOver()
{
    // Stopped meanwhile: stop() has waited for the executor already.
    if (!executor_)
        return;
    // Its thread is leaving run() now.
    executor_->wait();
    executor_.reset();
    emit passEnded();
    // Read after the signal: a request() from a passEnded slot has already started a pass and
    // cleared pending_, so no second one starts here.
    if (pending_)
        startPass();
}

bool ValidationRunner::callInGuiThread(std::function<void()> call)
{
    {
        std::lock_guard<std::mutex> lock(handOverMutex_);
        if (stopped_)
            return false;
        handedOver_ = std::move(call);
        callDone_ = false;
    }
    QMetaObject::invokeMethod(this, "runHandedOverCall", Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(handOverMutex_);
    handOverDone_.wait(lock, [this] { return callDone_ || stopped_; });
    // True even if stop() came right after the call; the queued onPassOver() then finds no
    // executor_.
    return callDone_;
}

void ValidationRunner::runHandedOverCall()
{
    std::function<void()> call;
    {
        std::lock_guard<std::mutex> lock(handOverMutex_);
        if (stopped_ || !handedOver_)
            return;
        call = std::move(handedOver_);
        handedOver_ = nullptr;
    }
    // Called with the mutex released: a passStarted or passFinished slot may call request(), which
    // locks it too.
    call();
    {
        std::lock_guard<std::mutex> lock(handOverMutex_);
        callDone_ = true;
    }
    handOverDone_.notify_all();
}

void ValidationRunner::stop()
{
    {
        std::lock_guard<std::mutex> lock(handOverMutex_);
        stopped_ = true;
        // A hand-over the GUI thread has not taken stays undone: the
        // executor goes on without it.
        handedOver_ = nullptr;
    }
    // Wakes an executor thread waiting in callInGuiThread(); without this the wait() below could
    // block forever.
    handOverDone_.notify_all();
    pending_ = false;
    if (!executor_)
        return;
    executor_->requestInterruption();
    executor_->wait();
    executor_.reset();
}
