// Wakes when a change to the bus is committed, in any process: it watches
// the file that announces commits, not the database's own files, which SQLite
// writes before a commit can be read.
#pragma once

namespace tokenbus {

class Bus;

class BusWatcher {
public:
    // Watches the bus's folder as it was checked (Bus::folder()); BusError,
    // with the system's reason, when it cannot be watched.
    explicit BusWatcher(const Bus &bus);
    ~BusWatcher();
    BusWatcher(const BusWatcher &) = delete;
    BusWatcher &operator=(const BusWatcher &) = delete;

    enum class Wake { Changed, Timeout, Woken };
    // Blocks until a change, wake() or the time-out (ms; negative waits for ever).
    Wake wait(int timeoutMs);
    // Makes the current or next wait return Woken; safe from any thread.
    void wake();

private:
    int inotifyFd_ = -1;
    int eventFd_ = -1;
};

}  // namespace tokenbus
