#pragma once
// Runs the initialisation page's certificate and CRL checks: in each pass the
// CA, root and CRL tables are checked at once, one task per table, by a
// MultipleTaskExecutor. The tables' beginChecking and endChecking run in the
// GUI thread while the executor waits for them, framed by passStarted and
// passFinished for the page's own part.
//
// An executor runs its batch once, so every pass gets a new one. A request
// that arrives while a pass runs (its end included) is not lost: however
// many arrive, one fresh pass follows once the running one has ended.
//
// The executor hands its start and end to the GUI thread and waits for them
// itself (a queued call and a condition variable), instead of through
// blocking-queued signals: stop() cancels a hand-over the GUI thread has not
// taken yet, so the executor never waits for a GUI thread that waits for it,
// and every hand-over goes through a mutex race detectors can follow.
#include <QObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class CertTableModel;
class CrlTableModel;
class MultipleTaskExecutor;

class ValidationRunner : public QObject {
    Q_OBJECT
public:
    // The tables outlive the runner (or stop() is called first).
    ValidationRunner(CertTableModel &caModel, CertTableModel &rootModel, CrlTableModel &crlModel,
                     QObject *parent = nullptr);
    ~ValidationRunner() override;

    // Starts a pass now, or one fresh pass once the running one has ended.
    void request();
    // A pass has been started and has not yet ended.
    bool isRunning() const { return executor_ != nullptr; }
    bool hasPendingRequest() const { return pending_; }
    // Interrupts a running pass (it ends without passFinished) and waits for
    // its threads; later requests are ignored.
    void stop();

signals:
    // GUI thread, the pass's threads waiting: before the tables'
    // beginChecking, and after their endChecking when the pass ran to its end.
    void passStarted();
    void passFinished();
    // GUI thread, once a pass has ended and its threads with it.
    void passEnded();

private:
    void startPass();
    void onStarted();
    void onAllDone();
    // Executor thread: runs `call` in the GUI thread and waits for it; false
    // when the runner was stopped first.
    bool callInGuiThread(std::function<void()> call);
    // Queued from the executor's thread by name, so that the queued call is
    // made inside Qt (see cmake/tsan.supp).
    Q_INVOKABLE void runHandedOverCall();
    Q_INVOKABLE void onPassOver();

    CertTableModel &caModel_;
    CertTableModel &rootModel_;
    CrlTableModel &crlModel_;
    std::unique_ptr<MultipleTaskExecutor> executor_;
    bool pending_ = false;

    // The executor's hand-over, under handOverMutex_.
    std::mutex handOverMutex_;
    std::condition_variable handOverDone_;
    std::function<void()> handedOver_;
    bool callDone_ = false;
    bool stopped_ = false;
};
