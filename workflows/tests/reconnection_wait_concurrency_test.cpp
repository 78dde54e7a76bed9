// Waits for reconnections, one after another in a task's thread, while the
// monitor's thread reports tokens without a pause: each wait's connections
// go while reports are still being delivered. Nothing of a finished wait
// may then be touched by the reporting thread without an order the thread
// sanitizer can see (this program also runs under it).
#include "token/classes/token_monitor.h"
#include "workflows/reconnection_wait.h"
#include "workflows/tests/qt_application.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QObject>

#include <atomic>
#include <future>
#include <thread>

namespace {

// The run's side: stopReset() ends every wait.
class Stopper : public QObject {
    Q_OBJECT
signals:
    void stopReset();
};

TEST(ReconnectionWait, EndsOnItsTokensReportWhileReportsKeepComing)
{
    workflowstest::ensureApplication();
    TokenMonitor &monitor = TokenMonitor::instance();  // never started: the test reports for it
    const QString serial = QStringLiteral("0000000101");
    Stopper stopper;
    std::atomic<bool> done{false};
    // The task's thread makes its event dispatcher before anything reports
    // (a pool thread of the run has had its own since its first task), and
    // ends while reports still come (as the run's pool ends while the
    // monitor goes on).
    std::promise<void> dispatcherMade;
    int timedOut = 0;
    std::thread task([&] {
        { QEventLoop first; }
        dispatcherMade.set_value();
        for (int i = 0; i < 1000; ++i) {
            ReconnectionWait wait(serial, &stopper);
            wait.startTimer(60000);
            timedOut += wait.wait() ? 1 : 0;
        }
        done = true;
    });
    dispatcherMade.get_future().wait();
    std::thread reporter([&] {
        for (int round = 0; !done; ++round) {
            emit monitor.tokenConnected(QStringLiteral("0000000102"));
            emit monitor.tokenConnected(serial);
            if (round % 16 == 0)
                emit stopper.stopReset();
            std::this_thread::yield();
        }
    });
    task.join();
    reporter.join();
    EXPECT_EQ(timedOut, 0);
}

}  // namespace

#include "reconnection_wait_concurrency_test.moc"
