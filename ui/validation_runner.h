#pragma once
// Runs the initialisation page's certificate and CRL checks: in each pass the
// CA, root and CRL tables are checked at once, one task per table, by a
// MultipleTaskExecutor. The tables' beginChecking and endChecking run in the
// GUI thread while the executor waits for them (blocking queued), framed by
// passStarted and passFinished for the page's own part.
//
// An executor runs its batch once, so every pass gets a new one. A request
// that arrives while a pass runs (its end included) is not lost: however
// many arrive, one fresh pass follows once the running one's threads have
// ended.
//
// Stopping interrupts a running pass and waits for its threads. The
// blocking-queued calls go to a receiver of their own, which is deleted
// before the wait: a call still queued to it would otherwise keep the
// executor waiting for the GUI thread, which waits for the executor.
#include <QObject>

#include <memory>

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
    // A pass has been started and its threads have not all ended.
    bool isRunning() const;
    bool hasPendingRequest() const { return pending_; }
    // Interrupts a running pass (it ends without passFinished) and waits for
    // its threads; later requests are ignored.
    void stop();

signals:
    // GUI thread, the pass's threads waiting: before the tables'
    // beginChecking, and after their endChecking when the pass ran to its end.
    void passStarted();
    void passFinished();
    // GUI thread, once every thread of a pass has ended, finished or not.
    void passEnded();

private:
    void startPass();
    void onStarted();
    void onAllDone();
    void onThreadFinished(quint64 generation);
    void makeRelay();

    CertTableModel &caModel_;
    CertTableModel &rootModel_;
    CrlTableModel &crlModel_;
    std::unique_ptr<MultipleTaskExecutor> executor_;
    // Receives the executor's calls; see above.
    std::unique_ptr<QObject> relay_;
    quint64 generation_ = 0;
    bool pending_ = false;
    bool stopped_ = false;
};
