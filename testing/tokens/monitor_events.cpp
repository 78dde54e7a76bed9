/*
 * Turns the signals of a token monitor into texts and keeps them in one list that tests copy,
 * count or wait on. The constructor connects one lambda per signal, each appending to the shared
 * Record; its mutex guards the list, and its condition variable wakes waitFor() after every
 * append.
 */
#include "testing/tokens/monitor_events.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace vltokentest {

struct MonitorEvents::Record {
    mutable std::mutex mutex;
    mutable std::condition_variable added;
    std::vector<std::string> events;

    void add(std::string event)
    {
        {
            // The inner scope releases the mutex before the notification, so a woken waiter does
            // not run straight into a lock still held here.
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(std::move(event));
        }
        added.notify_all();
    }
};

MonitorEvents::MonitorEvents(TokenMonitor &monitor) : record_(std::make_shared<Record>())
{
    // The lambdas own the record, so an emission racing the destructor
    // still finds it.
    auto record = record_;
    // Without a receiver object Qt runs the lambdas in the emitting thread, and no receiver's
    // destruction would end the connections, so their handles are kept for the destructor.
    connections_ = {
        QObject::connect(&monitor, &TokenMonitor::adminTokenConnected,
                         [record](bool connected, const QString &serial) {
                             record->add(std::string("adminTokenConnected(") + (connected ? "true" : "false") + ", "
                                         + serial.toStdString() + ")");
                         }),
        QObject::connect(&monitor, &TokenMonitor::tokenConnected,
                         [record](const QString &serial) { record->add("tokenConnected(" + serial.toStdString() + ")"); }),
        QObject::connect(&monitor, &TokenMonitor::tokenCountChanged, [record] { record->add("tokenCountChanged()"); }),
        QObject::connect(&monitor, &TokenMonitor::error,
                         [record](const std::string &what) { record->add("error(" + what + ")"); }),
        QObject::connect(&monitor, &TokenMonitor::criticalError,
                         [record](const std::string &what) { record->add("criticalError(" + what + ")"); }),
    };
}

MonitorEvents::~MonitorEvents()
{
    for (const QMetaObject::Connection &connection : connections_)
        QObject::disconnect(connection);
}

std::vector<std::string> MonitorEvents::events() const
{
    std::lock_guard<std::mutex> lock(record_->mutex);
    return record_->events;
}

size_t MonitorEvents::count(const std::string &event) const
{
    std::lock_guard<std::mutex> lock(record_->mutex);
    return static_cast<size_t>(std::count(record_->events.begin(), record_->events.end(), event));
}

bool MonitorEvents::waitFor(const std::string &event, size_t times, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(record_->mutex);
    // The count covers everything since the last clear(), including events recorded before the
    // call: with one "tokenCountChanged()" already listed, times = 1 returns at once and waiting
    // for another takes times = 2.
    return record_->added.wait_for(lock, timeout, [&] {
        return static_cast<size_t>(std::count(record_->events.begin(), record_->events.end(), event)) >= times;
    });
}

void MonitorEvents::clear()
{
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->events.clear();
}

}  // namespace vltokentest
