#include "ui/validation_runner.h"

#include "services/multiple_task_executor.h"
#include "ui/cert_table_model.h"
#include "ui/crl_table_model.h"

ValidationRunner::ValidationRunner(CertTableModel &caModel, CertTableModel &rootModel, CrlTableModel &crlModel,
                                   QObject *parent)
    : QObject(parent), caModel_(caModel), rootModel_(rootModel), crlModel_(crlModel)
{
    makeRelay();
}

ValidationRunner::~ValidationRunner()
{
    stop();
}

void ValidationRunner::makeRelay()
{
    relay_ = std::make_unique<QObject>();
}

bool ValidationRunner::isRunning() const
{
    return executor_ && !executor_->isFinished();
}

void ValidationRunner::request()
{
    if (stopped_)
        return;
    if (isRunning()) {
        pending_ = true;
        return;
    }
    startPass();
}

void ValidationRunner::startPass()
{
    // The previous executor's thread has ended: destroying it waits for nothing.
    executor_.reset();
    pending_ = false;
    const quint64 generation = ++generation_;
    executor_ = std::make_unique<MultipleTaskExecutor>();
    executor_->addTask(makeAsyncTask([this] { caModel_.checkAll(); }, [this] { caModel_.interruptChecking(); }));
    executor_->addTask(makeAsyncTask([this] { rootModel_.checkAll(); }, [this] { rootModel_.interruptChecking(); }));
    executor_->addTask(makeAsyncTask([this] { crlModel_.checkAll(); }, [this] { crlModel_.interruptChecking(); }));
    connect(executor_.get(), &MultipleTaskExecutor::started, relay_.get(), [this] { onStarted(); },
            Qt::BlockingQueuedConnection);
    connect(executor_.get(), &MultipleTaskExecutor::allDone, relay_.get(), [this] { onAllDone(); },
            Qt::BlockingQueuedConnection);
    connect(executor_.get(), &QThread::finished, relay_.get(), [this, generation] { onThreadFinished(generation); },
            Qt::QueuedConnection);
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

void ValidationRunner::onThreadFinished(quint64 generation)
{
    // A finish report of an executor that a later pass has replaced.
    if (generation != generation_ || stopped_)
        return;
    emit passEnded();
    if (pending_)
        startPass();
}

void ValidationRunner::stop()
{
    stopped_ = true;
    pending_ = false;
    if (!executor_)
        return;
    executor_->requestInterruption();
    QObject::disconnect(executor_.get(), nullptr, relay_.get(), nullptr);
    // Deleting the receiver drops the calls queued to it, which frees an
    // executor blocked in one of them.
    relay_.reset();
    executor_->wait();
    executor_.reset();
}
