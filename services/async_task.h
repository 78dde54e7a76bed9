#pragma once
#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

// One piece of background work on a thread of its own. The work runs once
// per start of the task's thread; `interrupt` is called from another thread
// to ask the work to finish early, so the two must share their state safely.
class AsyncTask : public QObject {
    Q_OBJECT
public:
    AsyncTask(std::function<void()> work, std::function<void()> interrupt);
    // Waits for the work: a QThread destroyed while running ends the process.
    ~AsyncTask() override;

    AsyncTask(const AsyncTask &) = delete;
    AsyncTask &operator=(const AsyncTask &) = delete;

    void start();
    void interrupt();
    bool isRunning() const;
    bool isFinished() const;
    void wait();

private:
    void runWork();

    // QThread::wait() learns of the thread's end through Qt's futex-based
    // mutex, which race detectors cannot see; the work's last store here,
    // read after every wait, makes the hand-over of its state visible to them.
    void acknowledgeFinishedWork() const;

    QThread thread_;
    std::function<void()> work_;
    std::function<void()> interrupt_;
    std::atomic<bool> workDone_{false};
};

std::unique_ptr<AsyncTask> makeAsyncTask(std::function<void()> work, std::function<void()> interrupt);
