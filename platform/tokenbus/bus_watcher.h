// Wakes when a change to the bus is committed, in any process: it watches
// the file that announces commits, not the database's own files, which SQLite
// writes before a commit can be read.
#pragma once

#include <string>

namespace tokenbus {

class BusWatcher {
public:
    explicit BusWatcher(const std::string &dir);  // BusError when the folder cannot be watched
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
