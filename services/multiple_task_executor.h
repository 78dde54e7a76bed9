#pragma once
#include "services/async_task.h"

#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

// Runs a batch of tasks in parallel from a thread of its own and waits for
// them in the order they were added.
//
// An executor runs its batch once: execute() on an executor that has been
// started before does nothing. To run the batch again, build a new executor
// with new tasks once the previous one has finished (isFinished()).
//
// To stop a run, call requestInterruption(): every task still running when
// the executor comes to wait for it gets its interrupt function called (in
// the executor's thread), and allDone() is not emitted.
class MultipleTaskExecutor : public QThread {
    Q_OBJECT
public:
    explicit MultipleTaskExecutor(QObject *parent = nullptr);
    // Waits for a run still in progress (a QThread destroyed while running
    // ends the process); request interruption first to make that short.
    ~MultipleTaskExecutor() override;

    // Tasks are added before execute().
    void addTask(std::unique_ptr<AsyncTask> task);
    void execute();

signals:
    void started();
    void allDone();

protected:
    void run() override;

private:
    std::vector<std::unique_ptr<AsyncTask>> tasks_;
    std::atomic<bool> executed_{false};
    // Set last thing in run(); see the destructor.
    std::atomic<bool> runDone_{false};
};
