#pragma once
// What a table's validation pass shares between the GUI thread, which alone
// owns and writes the rows, and the worker thread that runs the checks.
//
// The GUI thread calls begin() and hands the worker a copy of what it needs
// (row ids and bytes). The worker runs each check through runCheck(), under
// the check mutex, so that interrupt() (from any thread) waits for a running
// check and every later check sees the request. Results go back by row id
// through post(); the GUI thread takes them with take() and skips rows that
// were removed meanwhile. The locks are std::mutex, which ThreadSanitizer
// understands (Qt's mutexes are raw futexes to it).
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

class CheckPass {
public:
    struct Result {
        quint64 rowId;
        bool checked;     // false: the row was skipped; only its message is cleared
        int status;
        QString message;
    };

    // GUI thread, before the worker starts: clears an earlier interrupt and
    // runs `handOver` (which stores the worker's copy) under the check mutex.
    void begin(const std::function<void()> &handOver);
    // GUI thread, after the worker has ended.
    void end();
    bool isChecking() const { return checking_; }

    // Any thread: no check starts once this has been called; returns when
    // a running check has ended.
    void interrupt();
    // Worker: runs `check` under the check mutex; false (and nothing run)
    // once the pass was interrupted.
    bool runCheck(const std::function<void()> &check);

    // Worker: queues a result (or the request to sort the rows once all
    // results are in). `wake` is called for the first item of a batch, to
    // have the GUI thread take them.
    void post(Result result, const std::function<void()> &wake);
    void requestSort(const std::function<void()> &wake);
    // GUI thread: the queued results, in order; sets *sort when a sort was
    // requested since the last call.
    std::vector<Result> take(bool *sort);

private:
    void queued(const std::function<void()> &wake);

    std::mutex checkMutex_;
    bool interrupted_ = false;  // under checkMutex_
    // Set before interrupt() waits for the lock, so that the worker, which
    // may take the lock again first, starts no further check.
    std::atomic<bool> interruptRequested_{false};
    std::atomic<bool> checking_{false};

    std::mutex resultsMutex_;
    std::vector<Result> results_;  // under resultsMutex_
    bool sortRequested_ = false;   // under resultsMutex_
    bool woken_ = false;           // under resultsMutex_
};
